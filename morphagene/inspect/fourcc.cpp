#include "morphagene/inspect/fourcc.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::inspect::report {

std::string debug_text(const FourCc& id) {
    return fmt::format("FourCc([{}, {}, {}, {}])", id.bytes[0], id.bytes[1], id.bytes[2],
                       id.bytes[3]);
}

}  // namespace tessal_morphagene::inspect::report
