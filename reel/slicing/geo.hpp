#pragma once
// The geometry of a revision and its compiled plan: where every span lies in
// output frames, so that an asked output frame can be placed on the nearest
// point that can carry a boundary, and a source position on the output frame
// where it renders.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "reel/plan.hpp"
#include "reel/revision.hpp"
#include "reel/slicing/gesture.hpp"
#include "reel/slicing/refusal.hpp"

namespace tessal_reel::slicing::geo {

struct SpanGeo {
    std::optional<SourceVersionId> version;  // none for silence
    std::uint64_t first;       // first source frame (silence: its length)
    std::uint64_t length;      // in source frames
    std::uint64_t run_offset;  // from the first source frame of its run
    std::uint64_t run_start;   // the run's first output frame
    std::uint32_t up = 1;      // target rate / gcd (1 for silence)
    std::uint32_t down = 1;    // source rate / gcd (1 for silence)
    std::uint64_t out_start;   // the span's own first output frame
};

class Geometry {
public:
    // `Inconsistent` when the plan does not match the revision. The revision
    // must outlive the geometry.
    static std::expected<Geometry, SliceRefusal> make(const ReelRevision& revision, const RenderPlan& plan);

    // The boundary nearest to output frame `frame`: `Existing` on a splice's
    // first frame (not the first splice's), otherwise a `Cut` strictly inside
    // the splice that holds it; `CannotPlace` when none can be.
    std::expected<Wanted, SliceRefusal> point(std::uint64_t frame) const;
    // Where a source position renders: `Existing` on the splice's own first
    // frame, otherwise a `Cut` that must lie strictly inside the splice.
    std::expected<Wanted, SliceRefusal> source_point(SpliceId splice, std::uint64_t span,
                                                     std::uint64_t frame) const;

    const ReelRevision& revision() const { return *revision_; }
    std::uint64_t total() const { return total_; }
    std::size_t splice_count() const { return splice_starts_.size(); }
    std::uint64_t splice_start(std::size_t i) const { return splice_starts_[i]; }
    // The end of splice i: the next splice's first frame, or the total.
    std::uint64_t splice_end(std::size_t i) const;
    const SpanGeo& span(std::size_t splice, std::size_t span) const { return spans_[first_span_[splice] + span]; }
    // The index of the splice whose first frame is `frame`, if any.
    std::optional<std::size_t> splice_starting_at(std::uint64_t frame) const;

private:
    // The last splice whose first output frame is at most `frame`.
    std::size_t splice_holding(std::uint64_t frame) const;

    const ReelRevision* revision_ = nullptr;
    std::vector<SpanGeo> spans_;
    std::vector<std::size_t> first_span_;  // per splice, then the total count
    std::vector<std::uint64_t> splice_starts_;
    std::uint64_t total_ = 0;
};

}  // namespace tessal_reel::slicing::geo

namespace tessal_reel::slicing {
using geo::Geometry;
}  // namespace tessal_reel::slicing
