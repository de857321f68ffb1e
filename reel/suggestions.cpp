/*
 * `Arrangement::place` sorts each distinct suggested source frame of one splice into a cut
 * position or a skipped entry with a reason. It first finds which spans of the splice play the
 * frame from the given version. Only when some frame is played by exactly one span does it build
 * the slicing plan and geometry of the current revision and place those candidates in output
 * frames. A placed candidate then becomes a position unless it is the splice start, the first
 * sound, or lands on an output frame already taken. Any slicing refusal other than `CannotPlace`
 * ends the call.
 */
#include "reel/suggestions.hpp"

#include <algorithm>
#include <set>

#include "reel/arrange.hpp"
#include "reel/slicing/build.hpp"
#include "reel/slicing/geo.hpp"

namespace tessal_reel::arrange {

std::expected<suggestions::SuggestedCuts, suggestions::PlaceRefusal> Arrangement::place(
    SpliceId splice, SourceVersionId source, const std::vector<std::uint64_t>& frames) const {
    using suggestions::PlaceRefusal;
    using suggestions::SkippedFrame;
    // The limit applies to the raw count before duplicates are removed, so 1025 copies of one
    // frame are refused.
    if (frames.size() > suggestions::max_frames)
        return std::unexpected(PlaceRefusal::TooManyFrames{suggestions::max_frames});
    const auto& splices = current().splices();
    auto found = std::find_if(splices.begin(), splices.end(), [&](const Splice& s) { return s.id == splice; });
    // The splice is looked up before any frame is examined, so an unknown splice is refused even
    // with an empty frame list.
    if (found == splices.end()) return std::unexpected(PlaceRefusal::UnknownSplice{splice});

    // Sorting and removing duplicates means each frame is handled once and candidates come in
    // ascending source frame order, which the positions keep.
    std::vector<std::uint64_t> distinct = frames;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    struct Candidate {
        std::uint64_t span;
        std::uint64_t frame;
    };
    suggestions::SuggestedCuts out;
    std::vector<Candidate> candidates;
    for (std::uint64_t f : distinct) {
        std::size_t playing = 0;
        std::uint64_t at = 0;
        // This counts every span that plays `f` from this version over its half-open [start, end)
        // and keeps the index of the first one; silences and other versions never match.
        for (std::uint64_t j = 0; j < found->spans.size(); ++j) {
            const auto* s = found->spans[j].source();
            if (s && s->version().id == source && s->start() <= f && f < s->end()) {
                if (playing++ == 0) at = j;
            }
        }
        if (playing == 0)
            out.skipped.push_back(SkippedFrame{f, SkipReason::NotInSplice});
        else if (playing > 1)
            out.skipped.push_back(SkippedFrame{f, SkipReason::InSeveralSpans});
        else
            candidates.push_back(Candidate{at, f});
    }
    // With no candidates, the plan and geometry are never built, so their refusals cannot surface.
    if (candidates.empty()) return out;

    auto plan = slicing::build::plan_of(*this);
    if (!plan) return std::unexpected(PlaceRefusal(plan.error()));
    auto geometry = slicing::Geometry::make(current(), **plan);
    if (!geometry) return std::unexpected(PlaceRefusal(geometry.error()));

    std::vector<std::expected<slicing::Wanted, SliceRefusal>> placed;
    placed.reserve(candidates.size());
    // `placed[i]` answers `candidates[i]`; the loops below rely on that pairing.
    for (const auto& c : candidates) placed.push_back(geometry->source_point(splice, c.span, c.frame));

    // The sound the splice plays first stays with it.
    std::size_t first_sound = 0;
    // The least candidate by span index, then by frame, is chosen: spans [500, 600) then [0, 100)
    // with frames 50 (span 1) and 550 (span 0) make 550 the first sound.
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const auto& best = candidates[first_sound];
        if (c.span < best.span || (c.span == best.span && c.frame < best.frame)) first_sound = i;
    }

    std::set<std::uint64_t> taken;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const auto& w = placed[i];
        if (!w) {
            // Any refusal other than `CannotPlace` returns that refusal and discards everything
            // gathered so far.
            if (!w.error().is<SliceRefusal::CannotPlace>()) return std::unexpected(PlaceRefusal(w.error()));
            out.skipped.push_back(SkippedFrame{c.frame, SkipReason::RendersOnSpliceEdge});
            continue;
        }
        const auto* cut = std::get_if<slicing::gesture::wanted::Cut>(&*w);
        if (!cut) {
            // A non-cut placement is tested before the first-sound case, so a frame that starts
            // the splice reports `AtSpliceStart` even when it is also the first sound.
            out.skipped.push_back(SkippedFrame{c.frame, SkipReason::AtSpliceStart});
        } else if (i == first_sound) {
            out.skipped.push_back(SkippedFrame{c.frame, SkipReason::FirstSound});
            // The first sound's output frame is reserved, so a later candidate rendering onto it
            // is skipped as `SameOutputFrame`.
            taken.insert(cut->placed);
        } else if (!taken.insert(cut->placed).second) {
            out.skipped.push_back(SkippedFrame{c.frame, SkipReason::SameOutputFrame});
        } else {
            out.positions.push_back(slicing::position::SourceFrame{splice, c.span, c.frame});
        }
    }
    // Skipped entries come from two passes, span matching and then placement, so they are sorted
    // again; frames are distinct, so the order is total.
    std::sort(out.skipped.begin(), out.skipped.end(),
              [](const SkippedFrame& a, const SkippedFrame& b) { return a.frame < b.frame; });
    return out;
}

}  // namespace tessal_reel::arrange
