#pragma once
// How one undo step changes a splice list, and its replay forwards (redo,
// fold) and backwards (undo). A step stores only what changed.
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "reel/error.hpp"
#include "reel/revision.hpp"

namespace tessal_reel::history {

// The splices `removed`, found at `index`, are replaced by `inserted`.
struct Swap {
    std::uint64_t index;
    std::vector<Splice> removed;
    std::vector<Splice> inserted;
    RevisionId before;
    RevisionId after;
    bool operator==(const Swap&) const = default;
};

// The run of `len` (>= 2) splices at `index` rotated by one place: with
// `left` its first splice moves to its end, otherwise its last to its front.
struct Rotate {
    std::uint64_t index;
    std::uint64_t len;
    bool left;
    RevisionId before;
    RevisionId after;
    bool operator==(const Rotate&) const = default;
};

using Patch = std::variant<Swap, Rotate>;

// Replaces `find` at `index` by `put` in a copy of `revision`, making
// revision `make`. `HistoryDiverged` unless the revision is `expected` and
// holds `find` there.
std::expected<ReelRevision, EditRefusal> swap(const ReelRevision& revision, RevisionId expected, std::uint64_t index,
                                              const std::vector<Splice>& find, const std::vector<Splice>& put,
                                              RevisionId make);

// Rotates the run of `len` splices at `index` of a copy by one place.
std::expected<ReelRevision, EditRefusal> rotate(const ReelRevision& revision, RevisionId expected,
                                                std::uint64_t index, std::uint64_t len, bool left, RevisionId make);

// A patch replayed from its `before` revision to its `after` one.
std::expected<ReelRevision, EditRefusal> forwards(const ReelRevision& revision, const Patch& patch);
// A patch replayed from its `after` revision back to its `before` one.
std::expected<ReelRevision, EditRefusal> backwards(const ReelRevision& revision, const Patch& patch);

}  // namespace tessal_reel::history

namespace tessal_reel {
using history::Patch;
}  // namespace tessal_reel
