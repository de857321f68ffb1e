/*
 * Replays undo steps on a splice list. Each edit first checks that the revision is the one
 * expected and that the positions exist. It then builds a new list from a copy and revalidates it
 * through ReelRevision::make, turning a model refusal into an EditRefusal. forwards and backwards
 * pick swap or rotate from the patch. backwards exchanges the found and put lists and the before
 * and after ids, and flips the rotation direction.
 */
#include "reel/history.hpp"

#include <algorithm>

namespace tessal_reel::history {

std::expected<ReelRevision, EditRefusal> swap(const ReelRevision& revision, RevisionId expected, std::uint64_t index,
                                              const std::vector<Splice>& find, const std::vector<Splice>& put,
                                              RevisionId make) {
    const auto& splices = revision.splices();
    // The test is written as size minus index against find's size, so it cannot overflow. An index
    // equal to the size is allowed, which is an insertion at the end when find is empty.
    if (index > splices.size() || splices.size() - index < find.size() || revision.revision() != expected)
        return std::unexpected(EditRefusal::HistoryDiverged{});
    const auto at = splices.begin() + static_cast<std::ptrdiff_t>(index);
    if (!std::equal(find.begin(), find.end(), at)) return std::unexpected(EditRefusal::HistoryDiverged{});

    std::vector<Splice> list;
    list.reserve(splices.size() - find.size() + put.size());
    list.insert(list.end(), splices.begin(), at);
    list.insert(list.end(), put.begin(), put.end());
    list.insert(list.end(), at + static_cast<std::ptrdiff_t>(find.size()), splices.end());
    auto made = ReelRevision::make(revision.reel(), make, std::move(list));
    if (!made) return std::unexpected(EditRefusal(made.error()));
    return std::move(*made);
}

std::expected<ReelRevision, EditRefusal> rotate(const ReelRevision& revision, RevisionId expected,
                                                std::uint64_t index, std::uint64_t len, bool left, RevisionId make) {
    const auto& splices = revision.splices();
    if (index > splices.size() || splices.size() - index < len || revision.revision() != expected)
        return std::unexpected(EditRefusal::HistoryDiverged{});
    std::vector<Splice> list = splices;
    // A run of 0 leaves the list as it is, and a run of 1 rotates onto itself.
    if (len >= 1) {
        auto first = list.begin() + static_cast<std::ptrdiff_t>(index);
        auto last = first + static_cast<std::ptrdiff_t>(len);
        // Left turns [a b c] into [b c a]; right turns [a b c] into [c a b].
        if (left)
            std::rotate(first, first + 1, last);
        else
            std::rotate(first, last - 1, last);
    }
    auto made = ReelRevision::make(revision.reel(), make, std::move(list));
    if (!made) return std::unexpected(EditRefusal(made.error()));
    return std::move(*made);
}

std::expected<ReelRevision, EditRefusal> forwards(const ReelRevision& revision, const Patch& patch) {
    if (const auto* s = std::get_if<Swap>(&patch))
        return swap(revision, s->before, s->index, s->removed, s->inserted, s->after);
    const auto& r = std::get<Rotate>(patch);
    return rotate(revision, r.before, r.index, r.len, r.left, r.after);
}

std::expected<ReelRevision, EditRefusal> backwards(const ReelRevision& revision, const Patch& patch) {
    if (const auto* s = std::get_if<Swap>(&patch))
        return swap(revision, s->after, s->index, s->inserted, s->removed, s->before);
    const auto& r = std::get<Rotate>(patch);
    return rotate(revision, r.after, r.index, r.len, !r.left, r.before);
}

}  // namespace tessal_reel::history
