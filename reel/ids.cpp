/*
 * Out-of-line members of the identifier template, instantiated explicitly for the four tags.
 */
#include "reel/ids.hpp"

#include <fmt/format.h>

#include "reel/error.hpp"

namespace tessal_reel::ids {

template <class Tag>
std::expected<Id<Tag>, error::ModelError> Id<Tag>::make(std::uint64_t value) {
    if (value == 0) return std::unexpected(error::ModelError::ZeroId{});
    return Id(value);
}

template <class Tag>
std::string Id<Tag>::debug() const {
    return fmt::format("{}({})", Tag::name, value_);
}

template <class Tag>
std::string Id<Tag>::debug_pretty() const {
    return fmt::format("{}(\n    {},\n)", Tag::name, value_);
}

// Only these four tags get make and the debug texts.
template class Id<ReelTag>;
template class Id<SpliceTag>;
template class Id<SourceVersionTag>;
template class Id<RevisionTag>;


}  // namespace tessal_reel::ids
