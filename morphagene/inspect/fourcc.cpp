/*
 * Renders a FourCc as its four byte values in decimal, the form that findings' debug text embeds.
 */
#include "morphagene/inspect/fourcc.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::inspect::report {

std::string FourCc::debug() const {
    return fmt::format("FourCc([{}, {}, {}, {}])", bytes[0], bytes[1], bytes[2],
                       bytes[3]);
}

}  // namespace tessal_morphagene::inspect::report
