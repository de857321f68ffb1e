#include "reel/ids.hpp"

#include <fmt/format.h>

#include "reel/error.hpp"

namespace tessal_reel::ids {

template <class Tag>
std::expected<Id<Tag>, error::ModelError> Id<Tag>::make(std::uint64_t value) {
    if (value == 0) return std::unexpected(error::ModelError::ZeroId{});
    return Id(value);
}

template class Id<ReelTag>;
template class Id<SpliceTag>;
template class Id<SourceVersionTag>;
template class Id<RevisionTag>;

std::string debug(SpliceId id) { return fmt::format("SpliceId({})", id.get()); }
std::string debug(SourceVersionId id) { return fmt::format("SourceVersionId({})", id.get()); }
std::string debug_pretty(SpliceId id) { return fmt::format("SpliceId(\n    {},\n)", id.get()); }
std::string debug_pretty(SourceVersionId id) {
    return fmt::format("SourceVersionId(\n    {},\n)", id.get());
}

}  // namespace tessal_reel::ids
