/*
 * Maps each span of a revision onto output frames using the revision's compiled plan. It then
 * answers two questions: which point nearest an asked output frame can carry a boundary, and on
 * which output frame a source position renders. make walks the plan's runs in step with the
 * revision's spans, so both must list the same splices in the same order. point and source_point
 * only read what make stored, plus the revision pointer, which must still be alive.
 */
#include "reel/slicing/geo.hpp"

#include <algorithm>
#include <tuple>

#include "reel/geometry.hpp"
#include "reel/slicing/round.hpp"

namespace tessal_reel::slicing::geo {
namespace {

using geometry::i128;
using geometry::u128;

// Clamps at the largest u128 instead of wrapping, so an overflowing cross-product compares as the
// biggest value rather than a small one.
u128 saturating_mul(u128 a, u128 b) {
    u128 out;
    if (__builtin_mul_overflow(a, b, &out)) return geometry::u128_max;
    return out;
}

// Absolute value as an unsigned number; used for the numerator of an exact error.
u128 magnitude(i128 v) { return v < 0 ? static_cast<u128>(-v) : static_cast<u128>(v); }

// A point that can carry a boundary, with what decides between points.
struct Candidate {
    std::uint64_t frame;
    bool inner;        // a span boundary comes before an inner point
    u128 error;        // exact error error / error_den, in output frames
    u128 error_den;
    std::size_t order;  // the order candidates were offered in
    std::uint64_t span;
    std::uint64_t offset;
};

// Orders candidates for frame `a`; errors compared by cross-multiplication.
bool better(const Candidate& x, const Candidate& y, std::uint64_t a) {
    // Nearest frame to a wins. On equal distance the earlier frame wins, so for a = 10, frame 9
    // beats 11. On one frame, a span boundary beats an inner point, then the smaller exact error
    // wins, then the earlier offer, so the choice never depends on anything else.
    auto distance = [a](std::uint64_t f) { return f > a ? f - a : a - f; };
    auto dx = distance(x.frame), dy = distance(y.frame);
    if (dx != dy) return dx < dy;
    if (x.frame != y.frame) return x.frame < y.frame;
    if (x.inner != y.inner) return !x.inner;
    // x.error/x.den < y.error/y.den is tested as x.error·y.den < y.error·x.den, keeping both
    // fractions exact.
    u128 ex = saturating_mul(x.error, y.error_den), ey = saturating_mul(y.error, x.error_den);
    if (ex != ey) return ex < ey;
    return x.order < y.order;
}

// |x × up / down − rel| as a numerator over `down`.
u128 exact_error(std::uint64_t x, const SpanGeo& g, i128 rel) {
    // Scaling by down turns the distance between x·up/down and rel into an integer; g.down is
    // stored beside it as the denominator.
    i128 scaled = static_cast<i128>(u128{x} * g.up);
    return magnitude(scaled - rel * static_cast<i128>(g.down));
}

// Keeps an inner offset in 1..m−1: offset 0 is the span's own boundary and m would be the next
// span's. Callers only pass m ≥ 2.
std::uint64_t clamp_offset(i128 v, std::uint64_t m) {
    if (v < 1) return 1;
    if (v > static_cast<i128>(m - 1)) return m - 1;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<Geometry, SliceRefusal> Geometry::make(const ReelRevision& revision, const RenderPlan& plan) {
    Geometry g;
    g.revision_ = &revision;
    g.total_ = plan.frames();
    const auto& runs = plan.runs();
    const auto& splices = revision.splices();
    // Splice indices of plan and revision are matched one to one, so the counts must agree first.
    if (plan.splices().size() != splices.size()) return std::unexpected(SliceRefusal::Inconsistent{});

    // run is the plan run being filled; position is how much of it the spans so far have used, in
    // source frames for source runs and frames for silence.
    std::size_t run = 0;
    std::uint64_t position = 0;
    auto run_length = [&](std::size_t i) -> std::uint64_t {
        if (const auto* s = std::get_if<plan::SourceRun>(&runs[i].kind)) return s->end - s->start;
        return std::get<plan::SilenceRun>(runs[i].kind).frames;
    };
    for (std::size_t i = 0; i < splices.size(); ++i) {
        // first_span_[i] is where splice i's spans begin in spans_; the closing entry pushed after
        // the loop makes first_span_[i+1] − first_span_[i] the span count of every splice.
        g.first_span_.push_back(g.spans_.size());
        g.splice_starts_.push_back(plan.splices()[i].start);
        for (const auto& span : splices[i].spans) {
            // Runs already used up are skipped, so a span starting exactly at a run's end is
            // matched to the next run; a run of length zero is skipped as well.
            while (run < runs.size() && position >= run_length(run)) {
                ++run;
                position = 0;
            }
            // The revision has more spans than the plan's runs hold.
            if (run >= runs.size()) return std::unexpected(SliceRefusal::Inconsistent{});
            const PlannedRun& r = runs[run];
            SpanGeo sg{};
            sg.length = span.length();
            sg.run_offset = position;
            sg.run_start = r.start;
            // Silence renders frame for frame, so its output start is the run start plus what the
            // run has used, and up and down stay 1.
            if (const auto* silence = span.silent()) {
                if (!std::holds_alternative<plan::SilenceRun>(r.kind)) return std::unexpected(SliceRefusal::Inconsistent{});
                sg.first = silence->frames();
                if (__builtin_add_overflow(r.start, position, &sg.out_start))
                    return std::unexpected(SliceRefusal::Inconsistent{});
            } else {
                const auto* sr = std::get_if<plan::SourceRun>(&r.kind);
                const auto& s = *span.source();
                // The span's source start must fall within its run's source range; one run can be
                // shared by spans of several splices.
                if (!sr || s.start() < sr->start || s.start() > sr->end)
                    return std::unexpected(SliceRefusal::Inconsistent{});
                sg.version = s.version().id;
                sg.first = s.start();
                // run_offset is taken from the span's own source start, not from position. In a
                // run merged across splices, the second splice's span starting at source frame 100
                // gets run_offset 100.
                sg.run_offset = s.start() - sr->start;
                sg.up = sr->up;
                sg.down = sr->down;
                auto offset = geometry::output_offset(sg.run_offset, sg.up, sg.down);
                // A failed conversion or an output frame past 64 bits refuses the whole geometry.
                if (!offset || __builtin_add_overflow(r.start, *offset, &sg.out_start))
                    return std::unexpected(SliceRefusal::Inconsistent{});
            }
            g.spans_.push_back(sg);
            position += span.length();
        }
    }
    g.first_span_.push_back(g.spans_.size());
    return g;
}

std::uint64_t Geometry::splice_end(std::size_t i) const {
    return i + 1 < splice_starts_.size() ? splice_starts_[i + 1] : total_;
}

std::size_t Geometry::splice_holding(std::uint64_t frame) const {
    // With starts {0, 100}, frame 99 gives 0 and frame 100 gives 1; a frame before every start
    // gives 0.
    auto it = std::upper_bound(splice_starts_.begin(), splice_starts_.end(), frame);
    return it == splice_starts_.begin() ? 0 : static_cast<std::size_t>(it - splice_starts_.begin()) - 1;
}

std::optional<std::size_t> Geometry::splice_starting_at(std::uint64_t frame) const {
    auto it = std::lower_bound(splice_starts_.begin(), splice_starts_.end(), frame);
    if (it == splice_starts_.end() || *it != frame) return std::nullopt;
    return static_cast<std::size_t>(it - splice_starts_.begin());
}

std::expected<Wanted, SliceRefusal> Geometry::point(std::uint64_t a) const {
    if (splice_starts_.empty()) return std::unexpected(SliceRefusal::Inconsistent{});
    const std::size_t i = splice_holding(a);
    // Only splices after the first answer Existing. A frame equal to splice 0's start falls
    // through and is placed on the nearest inner candidate instead.
    if (i > 0 && splice_starts_[i] == a) return gesture::wanted::Existing{i, a};
    const std::uint64_t lo = splice_starts_[i], hi = splice_end(i);

    std::optional<Candidate> best;
    std::size_t order = 0;
    bool broken = false;
    auto offer = [&](Candidate c) {
        // The order number is taken before the filter below, so dropped candidates still use one;
        // only the relative order matters.
        c.order = order++;
        // Frames on the splice's own edges are existing boundaries, so dropping them keeps every
        // Cut strictly inside the splice.
        if (c.frame <= lo || c.frame >= hi) return;
        if (!best || better(c, *best, a)) best = c;
    };
    // Where source offset x of span g lands, with its exact error.
    auto source_candidate = [&](const SpanGeo& g, std::uint64_t span, std::uint64_t offset, bool inner) {
        const std::uint64_t x = g.run_offset + offset;
        auto out = geometry::output_offset(x, g.up, g.down);
        std::uint64_t frame;
        if (!out || __builtin_add_overflow(g.run_start, *out, &frame)) {
            // Recorded rather than returned, so the refusal comes after all spans were tried and
            // takes precedence over CannotPlace.
            broken = true;
            return;
        }
        const i128 rel = static_cast<i128>(a) - static_cast<i128>(g.run_start);
        offer(Candidate{frame, inner, exact_error(x, g, rel), g.down, 0, span, offset});
    };

    const std::size_t count = first_span_[i + 1] - first_span_[i];
    for (std::size_t j = 0; j < count; ++j) {
        const SpanGeo& g = spans_[first_span_[i] + j];
        // In silence, candidates are the span's boundary and one inner point at a's own offset,
        // clamped. The first span's boundary is the splice start, so it is skipped. Errors are 0
        // because silence maps frame to frame.
        if (!g.version) {
            if (j > 0) offer(Candidate{g.out_start, false, 0, 1, 0, j, 0});
            if (g.length >= 2) {
                // When a lies at or before the span's start, e is 1 and the first inner point is
                // offered.
                const i128 e = a > g.out_start ? static_cast<i128>(a - g.out_start) : 1;
                const std::uint64_t offset = clamp_offset(e, g.length);
                offer(Candidate{g.out_start + offset, true, 0, 1, 0, j, offset});
            }
            continue;
        }
        if (j > 0) source_candidate(g, j, 0, false);
        if (g.length >= 2) {
            const i128 rel = static_cast<i128>(a) - static_cast<i128>(g.run_start);
            // rel·down/up is the source offset in the run that renders at a. Its floor and the
            // next offset bracket it, and both are offered so better picks the nearer output
            // frame. For rel 150 in the merged 44.1 kHz test, this gives 137.8, so offsets 137 and
            // 138, which are 37 and 38 in a span with run_offset 100.
            const i128 x_star = round::floor_div(rel * static_cast<i128>(g.down), static_cast<i128>(g.up));
            const i128 z = x_star - static_cast<i128>(g.run_offset);
            source_candidate(g, j, clamp_offset(z, g.length), true);
            source_candidate(g, j, clamp_offset(z + 1, g.length), true);
        }
    }
    if (broken) return std::unexpected(SliceRefusal::Inconsistent{});
    if (!best) return std::unexpected(SliceRefusal::CannotPlace{a});
    const SpanGeo& g = spans_[first_span_[i] + best->span];
    std::optional<SourcePoint> source;
    // Only source spans carry a source position: the span's first source frame plus the chosen
    // offset.
    if (g.version) source = SourcePoint{*g.version, g.first + best->offset};
    // placed is the chosen candidate's frame; requested keeps the asked frame a.
    return gesture::wanted::Cut{source, i, best->span, best->offset, best->frame, a};
}

std::expected<Wanted, SliceRefusal> Geometry::source_point(SpliceId splice, std::uint64_t span,
                                                           std::uint64_t frame) const {
    const auto& splices = revision_->splices();
    std::size_t i = 0;
    while (i < splices.size() && splices[i].id != splice) ++i;
    if (i == splices.size()) return std::unexpected(SliceRefusal::UnknownSplice{splice});
    const auto& spans = splices[i].spans;
    const SourceSpan* s = span < spans.size() ? spans[span].source() : nullptr;
    // The position must be in a source span and within [start, end); silence, a missing span or a
    // frame outside it is BadSourcePosition.
    if (!s || frame < s->start() || frame >= s->end())
        return std::unexpected(SliceRefusal::BadSourcePosition{splice, span, frame});
    // The first span's first frame is the splice's start, answered as Existing with that start
    // frame as requested.
    if (span == 0 && frame == s->start()) return gesture::wanted::Existing{i, splice_starts_[i]};
    if (first_span_[i] + span >= first_span_[i + 1]) return std::unexpected(SliceRefusal::Inconsistent{});
    const SpanGeo& g = spans_[first_span_[i] + span];
    const std::uint64_t offset = frame - s->start();
    auto out = geometry::output_offset(g.run_offset + offset, g.up, g.down);
    std::uint64_t placed;
    if (!out || __builtin_add_overflow(g.run_start, *out, &placed)) return std::unexpected(SliceRefusal::Inconsistent{});
    // Even inside the span, a source frame can render on a splice edge. At 96 kHz, source frame 1
    // is half an output frame in, lands on the splice's start and is refused with the rendered
    // frame.
    if (placed <= splice_starts_[i] || placed >= splice_end(i)) return std::unexpected(SliceRefusal::CannotPlace{placed});
    // Asked in source terms, so requested is the rendered frame itself.
    return gesture::wanted::Cut{SourcePoint{s->version().id, frame}, i, span, offset, placed, placed};
}

}  // namespace tessal_reel::slicing::geo
