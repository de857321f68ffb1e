#pragma once
// Boundaries as placing leaves them, and the split commands that make the new
// ones.
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "reel/edit.hpp"
#include "reel/slicing/preview.hpp"
#include "reel/slicing/refusal.hpp"

namespace tessal_reel::slicing::gesture {

namespace wanted {
// The boundary at the start of a splice, which the reel already has.
struct Existing {
    std::size_t splice;  // index in the revision
    std::uint64_t requested;
    bool operator==(const Existing&) const = default;
};
// A new boundary inside a splice, before `offset` of span `span` (offset 0:
// between that span and the one before it).
struct Cut {
    std::optional<SourcePoint> source;  // none in silence
    std::size_t splice;
    std::uint64_t span;
    std::uint64_t offset;
    std::uint64_t placed;
    std::uint64_t requested;
    bool operator==(const Cut&) const = default;
};
}  // namespace wanted
using Wanted = std::variant<wanted::Existing, wanted::Cut>;

// One `Split` per boundary that has a split, in order, each right-hand part
// taking the next identifier from `next_splice`. Cuts that fall in a splice
// already cut are made in its new right-hand part.
std::expected<std::vector<EditCommand>, SliceRefusal> commands(const std::vector<SliceBoundary>& boundaries,
                                                               std::uint64_t next_splice);

}  // namespace tessal_reel::slicing::gesture

namespace tessal_reel::slicing {
using gesture::Wanted;
}  // namespace tessal_reel::slicing
