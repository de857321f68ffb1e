/*
 * Turns placed boundaries into Split commands, skipping boundaries that need no split. A split in
 * a splice already split in this batch is aimed at the right-hand part the previous split made,
 * with its span and offset moved to that part's start.
 */
#include "reel/slicing/gesture.hpp"

namespace tessal_reel::slicing::gesture {

std::expected<std::vector<EditCommand>, SliceRefusal> commands(const std::vector<SliceBoundary>& boundaries,
                                                               std::uint64_t next_splice) {
    struct Previous {
        SpliceId original;
        SpliceId made;
        std::uint64_t span;
        std::uint64_t offset;
    };
    std::optional<Previous> previous;
    std::vector<EditCommand> out;
    std::uint64_t n = next_splice;
    for (const auto& b : boundaries) {
        if (!b.split) continue;
        if (n == 0) return std::unexpected(SliceRefusal(EditRefusal::IdsExhausted{}));
        SpliceId target = *b.split;
        std::uint64_t span = b.span;
        std::uint64_t offset = b.offset;
        // Cuts at span 1, offset 5 and span 1, offset 9 of one splice become Within{1,5} on it and
        // Within{0,4} on the new part. A later cut at span 3, offset 2 becomes span 2, offset 2.
        // The input must ascend within a splice.
        if (previous && previous->original == *b.split) {
            if (b.span < previous->span) return std::unexpected(SliceRefusal::Inconsistent{});
            target = previous->made;
            span = b.span - previous->span;
            if (span == 0) {
                if (b.offset < previous->offset) return std::unexpected(SliceRefusal::Inconsistent{});
                offset = b.offset - previous->offset;
            }
        }
        edit::SplitPoint at = offset == 0 ? edit::SplitPoint(edit::SplitBoundary{span})
                                          : edit::SplitPoint(edit::SplitWithin{span, offset});
        out.push_back(EditCommand::Split{target, {}, at});
        previous = Previous{*b.split, SpliceId::issued(n), b.span, b.offset};
        if (n == ~std::uint64_t{0}) return std::unexpected(SliceRefusal(EditRefusal::IdsExhausted{}));
        ++n;
    }
    return out;
}

}  // namespace tessal_reel::slicing::gesture
