// The slicing entry points of an arrangement: previews of manual and computed
// requests, and applying a held preview as one edit.
#include "reel/slicing/preview.hpp"

#include "reel/arrange.hpp"
#include "reel/overload.hpp"
#include "reel/slicing/build.hpp"
#include "reel/slicing/geo.hpp"
#include "reel/slicing/gesture.hpp"
#include "reel/slicing/grid.hpp"
#include "reel/slicing/round.hpp"

namespace tessal_reel::arrange {
namespace {

using geometry::i128;
using geometry::u128;
using slicing::Geometry;
using slicing::Wanted;
using Refusal = SliceRefusal;
template <class T>
using Result = std::expected<T, Refusal>;

using geometry::u64_max;

// Only a Cut is a new boundary; an Existing one is already a splice start and adds no splice.
std::size_t count_cuts(const std::vector<Wanted>& wanted) {
    std::size_t n = 0;
    for (const auto& w : wanted) n += std::holds_alternative<slicing::gesture::wanted::Cut>(w);
    return n;
}

// Saturates so a huge request is still compared with the limit as too many instead of wrapping
// small.
std::uint64_t saturating_add64(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

// What a preview is being made with.
struct Context {
    const Arrangement& arrangement;
    const Geometry& geometry;
    std::uint64_t total;
    std::uint32_t rate;
    std::uint64_t splices_before;
    std::uint32_t max_splices;
};

// Each new boundary adds one splice. With 3 splices, 2 new boundaries and a limit of 4, the
// refusal is TooManySplices{5, 4}.
Result<void> check_new(const Context& c, std::uint64_t new_boundaries) {
    if (new_boundaries == 0) return std::unexpected(Refusal::NothingNew{});
    const std::uint64_t count = saturating_add64(c.splices_before, new_boundaries);
    if (count > c.max_splices) return std::unexpected(Refusal::TooManySplices{count, c.max_splices});
    return {};
}

// Positions are placed in the order given, and the first failure is refused with its index.
// Sorting then refuses collisions before the counts are checked, so BoundariesCollide takes
// precedence over NothingNew and TooManySplices.
Result<std::vector<Wanted>> manual(const Context& c, const slicing::request::Manual& m) {
    if (m.positions.empty()) return std::unexpected(Refusal::NoPositions{});
    std::vector<Wanted> wanted;
    wanted.reserve(m.positions.size());
    for (std::uint64_t i = 0; i < m.positions.size(); ++i) {
        const auto& position = m.positions[i];
        if (const auto* s = std::get_if<slicing::position::SourceFrame>(&position)) {
            auto w = c.geometry.source_point(s->splice, s->span, s->frame);
            if (!w) return std::unexpected(w.error());
            const auto* existing = std::get_if<slicing::gesture::wanted::Existing>(&*w);
            const std::uint64_t frame = slicing::build::frame_of(c.geometry, *w);
            // Checked on the frame where the position renders; the reel's first frame, anything at
            // or past its end, and an Existing on splice 0 are refused.
            if (frame == 0 || frame >= c.total || (existing && existing->splice == 0))
                return std::unexpected(Refusal::PositionOutsideReel{i, frame});
            wanted.push_back(*w);
            continue;
        }
        std::uint64_t frame;
        if (const auto* o = std::get_if<slicing::position::OutputFrame>(&position)) {
            frame = o->frame;
        } else {
            const auto& seconds = std::get<slicing::position::Seconds>(position).seconds;
            // A zero denominator is no number at all; refused rather than divided by.
            if (seconds.denominator == 0) return std::unexpected(Refusal::InvalidNumber{"seconds"});
            // At rate 1000, 1/3 s gives 333. 1/2000 s is exactly 0.5, which rounds down to 0 and
            // is then refused as outside the reel.
            auto rounded = slicing::round::half_down(i128{seconds.numerator} * c.rate, seconds.denominator);
            frame = static_cast<std::uint64_t>(*rounded);  // below 2^64: a 32-bit by 32-bit product
        }
        if (frame == 0 || frame >= c.total) return std::unexpected(Refusal::PositionOutsideReel{i, frame});
        auto w = c.geometry.point(frame);
        if (!w) return std::unexpected(w.error());
        wanted.push_back(*w);
    }
    // Counted before the move, since ordered takes the vector.
    const std::size_t cuts = count_cuts(wanted);
    auto sorted = slicing::build::ordered(c.geometry, std::move(wanted));
    if (!sorted) return std::unexpected(sorted.error());
    if (auto ok = check_new(c, cuts); !ok) return std::unexpected(ok.error());
    return sorted;
}

// frames_region marks a region given in frames, whose edges become boundaries; a splice region's
// edges are splice starts already.
struct Span {
    std::uint64_t start, end;
    bool frames_region;
};

// A Frames region must be non-empty and end by the reel's end. A Splices region runs from the
// first splice's start to the last one's end, both inclusive in revision order, so last before
// first is RegionOrder.
Result<Span> region_of(const Context& c, const slicing::Region& region) {
    if (const auto* f = std::get_if<slicing::region::Frames>(&region)) {
        if (!(f->start < f->end && f->end <= c.total))
            return std::unexpected(Refusal::RegionOutsideReel{f->start, f->end, c.total});
        return Span{f->start, f->end, true};
    }
    const auto& s = std::get<slicing::region::Splices>(region);
    const auto& splices = c.arrangement.current().splices();
    auto index_of = [&](SpliceId id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < splices.size(); ++i)
            if (splices[i].id == id) return i;
        return std::nullopt;
    };
    auto first = index_of(s.first);
    if (!first) return std::unexpected(Refusal::UnknownSplice{s.first});
    auto last = index_of(s.last);
    if (!last) return std::unexpected(Refusal::UnknownSplice{s.last});
    if (*last < *first) return std::unexpected(Refusal::RegionOrder{s.first, s.last});
    return Span{c.geometry.splice_start(*first), c.geometry.splice_end(*last), false};
}

// The numbers of a computed request that must be positive; a zero
// denominator is refused under the same name rather than divided by.
Result<void> check_numbers(const slicing::SliceRequest& request) {
    return std::visit(
        Overload{
            [](const slicing::request::Manual&) -> Result<void> { return {}; },
            [](const slicing::request::Equal& e) -> Result<void> {
                if (e.parts < 2) return std::unexpected(Refusal::TooFewParts{e.parts});
                return {};
            },
            [](const slicing::request::FixedDuration& f) -> Result<void> {
                if (f.seconds.numerator == 0 || f.seconds.denominator == 0)
                    return std::unexpected(Refusal::InvalidNumber{"seconds"});
                return {};
            },
            [](const slicing::request::Tempo& t) -> Result<void> {
                if (t.bpm.numerator == 0 || t.bpm.denominator == 0)
                    return std::unexpected(Refusal::InvalidNumber{"bpm"});
                if (t.beats_per_slice.numerator == 0 || t.beats_per_slice.denominator == 0)
                    return std::unexpected(Refusal::InvalidNumber{"beats per slice"});
                if (t.offset.seconds.denominator == 0) return std::unexpected(Refusal::InvalidNumber{"seconds"});
                return {};
            },
        },
        request);
}

// A product of several factors, `TooPrecise` when it does not fit.
Result<i128> product(std::initializer_list<i128> factors) {
    i128 out = 1;
    for (i128 f : factors) {
        auto next = slicing::round::mul(out, f);
        if (!next) return std::unexpected(Refusal::TooPrecise{});
        out = *next;
    }
    return out;
}

// Equal: origin 0 and step L/parts, so frame k is k·L/parts. Fixed duration: step seconds·rate.
// Tempo puts everything over bpm_n·bps_d·off_d, so step is 60·rate·beats per slice/bpm and origin
// is offset seconds·rate. At 120 bpm, one beat per slice and rate 48000, step is 24000 frames.
// Before negates the origin.
Result<slicing::Grid> grid_of(const slicing::SliceRequest& request, std::uint64_t length, std::uint32_t rate) {
    const i128 r = rate;
    if (const auto* e = std::get_if<slicing::request::Equal>(&request))
        return slicing::Grid{0, static_cast<i128>(length), e->parts};
    if (const auto* f = std::get_if<slicing::request::FixedDuration>(&request))
        return slicing::Grid{0, i128{f->seconds.numerator} * r, f->seconds.denominator};
    const auto& t = std::get<slicing::request::Tempo>(request);
    auto origin = product({t.offset.seconds.numerator, r, t.bpm.numerator, t.beats_per_slice.denominator});
    auto step = product({60, r, t.beats_per_slice.numerator, t.bpm.denominator, t.offset.seconds.denominator});
    auto den = product({t.bpm.numerator, t.beats_per_slice.denominator, t.offset.seconds.denominator});
    if (!origin || !step || !den) return std::unexpected(Refusal::TooPrecise{});
    return slicing::Grid{t.offset.direction == slicing::TempoDirection::Before ? -*origin : *origin, *step, *den};
}

// floor((a·den − 2·origin) / (2·step)), `TooPrecise` when it does not fit.
Result<i128> grid_index(i128 a, const slicing::Grid& g) {
    auto scaled = slicing::round::mul(a, g.denominator);
    auto twice_origin = slicing::round::mul(g.origin, 2);
    auto twice_step = slicing::round::mul(g.step, 2);
    if (!scaled || !twice_origin || !twice_step) return std::unexpected(Refusal::TooPrecise{});
    auto num = slicing::round::sub(*scaled, *twice_origin);
    if (!num) return std::unexpected(Refusal::TooPrecise{});
    return slicing::round::floor_div(*num, *twice_step);
}

Result<std::vector<Wanted>> computed(const Context& c, const slicing::SliceRequest& request,
                                     const slicing::Region& region) {
    if (auto ok = check_numbers(request); !ok) return std::unexpected(ok.error());
    auto area = region_of(c, region);
    if (!area) return std::unexpected(area.error());
    const std::uint64_t start = area->start, end = area->end, length = end - start;
    if (const auto* e = std::get_if<slicing::request::Equal>(&request); e && length < e->parts)
        return std::unexpected(Refusal::RegionTooShort{length, e->parts});

    auto grid = grid_of(request, length, c.rate);
    if (!grid) return std::unexpected(grid.error());
    // A step of at least one frame keeps exact values a frame apart, so rounded frames strictly
    // increase and the counts below are exact. Equal passes whenever length ≥ parts.
    if (grid->step < grid->denominator) return std::unexpected(Refusal::StepShorterThanAFrame{});

    // The k whose frame lies strictly inside the region: 1 ≤ frame(k) ≤ L − 1.
    i128 k0 = 1, k1 = 0;
    if (length >= 2) {
        auto lo = grid_index(1, *grid);
        auto hi = grid_index(2 * i128{length} - 1, *grid);
        if (!lo || !hi) return std::unexpected(Refusal::TooPrecise{});
        // k0 is the first k with frame ≥ 1, and k1 the last with frame ≤ L − 1.
        k0 = *lo + 1;
        k1 = *hi;
    }
    u128 grid_count = k1 >= k0 ? static_cast<u128>(k1 - k0) + 1 : 0;

    // Grid frames that fall on existing boundaries inside the region add nothing.
    u128 on_existing = 0;
    for (std::size_t i = 1; i < c.geometry.splice_count(); ++i) {
        const std::uint64_t b = c.geometry.splice_start(i);
        if (b <= start || b >= end) continue;
        const i128 rel = 2 * i128{b - start};
        auto upper = grid_index(rel + 1, *grid);
        auto lower = grid_index(rel - 1, *grid);
        if (!upper || !lower) return std::unexpected(Refusal::TooPrecise{});
        // For a boundary d frames into the region, grid_index(2d+1) − grid_index(2d−1) counts the
        // k whose frame is exactly d, which is 0 or 1 as frames strictly increase.
        on_existing += static_cast<u128>(*upper - *lower);
    }
    u128 new_count = grid_count - std::min(grid_count, on_existing);
    // A frames region's edges are extra boundaries unless they are the reel's start or end or
    // already a splice start.
    const bool add_start = area->frames_region && start != 0 && !c.geometry.splice_starting_at(start);
    const bool add_end = area->frames_region && end < c.total && !c.geometry.splice_starting_at(end);
    new_count = geometry::saturating_add(new_count, u128{add_start} + u128{add_end});
    // The count is checked arithmetically before any point is placed, so a request for too many
    // slices is refused without building them.
    if (auto ok = check_new(c, geometry::clamp64(new_count)); !ok) return std::unexpected(ok.error());

    std::vector<Wanted> wanted;
    auto want = [&](std::uint64_t frame) -> Result<void> {
        auto w = c.geometry.point(frame);
        if (!w) return std::unexpected(w.error());
        wanted.push_back(*w);
        return {};
    };
    // Wanted even when start is a splice start: point then answers Existing, which adds nothing,
    // as the count assumed.
    if (area->frames_region && start != 0)
        if (auto ok = want(start); !ok) return std::unexpected(ok.error());
    for (i128 k = k0; k <= k1; ++k) {
        auto f = grid->frame(k);
        if (!f) return std::unexpected(f.error());
        // Grid frames are relative to the region's start and lie in 1..L−1, so none is an edge.
        // Neighbouring frames placed on one point collide in ordered.
        if (auto ok = want(start + static_cast<std::uint64_t>(*f)); !ok) return std::unexpected(ok.error());
    }
    if (area->frames_region && end < c.total)
        if (auto ok = want(end); !ok) return std::unexpected(ok.error());
    return slicing::build::ordered(c.geometry, std::move(wanted));
}

// Applies the cuts to a scratch copy of the reel, so that a preview never
// promises what the edit engine would refuse.
Result<void> try_cuts(const Arrangement& a, const std::vector<SliceBoundary>& boundaries) {
    const auto& log = a.log();
    // An identifier counter of 0 means none are left. The scratch copy gets the same counters, so
    // the ids it issues match those commands assigns.
    if (log.next_splice() == 0 || log.next_revision() == 0) return std::unexpected(Refusal(EditRefusal::IdsExhausted{}));
    auto scratch = Arrangement::with_watermarks(log.current(), log.next_splice(), log.next_revision(), a.profile());
    if (!scratch) return std::unexpected(Refusal(scratch.error()));
    auto commands = slicing::gesture::commands(boundaries, log.next_splice());
    if (!commands) return std::unexpected(commands.error());
    auto applied = scratch->apply_all(std::move(*commands));
    if (!applied) return std::unexpected(Refusal(applied.error()));
    return {};
}

}  // namespace

std::expected<SlicePreview, SliceRefusal> Arrangement::preview_slices(const SliceRequest& request) const {
    // Compiles the plan, builds the geometry, turns the request into ordered wanted boundaries,
    // and converts them into SliceBoundary records that try_cuts checks on a scratch copy.
    auto plan = slicing::build::plan_of(*this);
    if (!plan) return std::unexpected(plan.error());
    auto geometry = Geometry::make(current(), **plan);
    if (!geometry) return std::unexpected(geometry.error());
    const Context c{*this, *geometry, (*plan)->frames(), profile_.rate, current().splices().size(),
                    profile_.max_splices};

    Result<std::vector<Wanted>> wanted = std::visit(
        Overload{
            [&](const slicing::request::Manual& m) { return manual(c, m); },
            [&](const slicing::request::Equal& e) { return computed(c, request, e.region); },
            [&](const slicing::request::FixedDuration& f) { return computed(c, request, f.region); },
            [&](const slicing::request::Tempo& t) { return computed(c, request, t.region); },
        },
        request);
    if (!wanted) return std::unexpected(wanted.error());

    const auto& splices = current().splices();
    std::vector<SliceBoundary> boundaries;
    boundaries.reserve(wanted->size());
    std::uint64_t splits = 0;
    for (const auto& w : *wanted) {
        if (const auto* cut = std::get_if<slicing::gesture::wanted::Cut>(&w)) {
            if (cut->splice >= splices.size()) return std::unexpected(Refusal::Inconsistent{});
            // A Cut keeps its splice's id, span and offset so commands can make the split.
            boundaries.push_back(
                SliceBoundary{cut->source, cut->requested, cut->placed, splices[cut->splice].id, cut->span, cut->offset});
            ++splits;
            continue;
        }
        const auto& existing = std::get<slicing::gesture::wanted::Existing>(w);
        if (existing.splice >= splices.size()) return std::unexpected(Refusal::Inconsistent{});
        // An Existing boundary takes the first span's start as its source position when that span
        // is a source, sits on the splice start and needs no split.
        std::optional<slicing::SourcePoint> source;
        if (const auto* s = splices[existing.splice].spans.front().source())
            source = slicing::SourcePoint{s->version().id, s->start()};
        boundaries.push_back(SliceBoundary{source, existing.requested, geometry->splice_start(existing.splice),
                                           std::nullopt, 0, 0});
    }
    if (auto ok = try_cuts(*this, boundaries); !ok) return std::unexpected(ok.error());

    // Revision, plan digest, counts and limits are kept so apply_slices can compare the whole
    // preview.
    return SlicePreview{request,
                        std::move(boundaries),
                        current().reel(),
                        current().revision(),
                        (*plan)->plan_digest(),
                        c.splices_before,
                        c.splices_before + splits,
                        (*plan)->frames(),
                        profile_.max_frames,
                        profile_.max_splices};
}

std::expected<std::vector<SpliceId>, SliceRefusal> Arrangement::apply_slices(const SlicePreview& held) {
    // Recomputes the preview from the held request; any difference, such as another revision, plan
    // or limit, is StalePreview, so only what was previewed is applied.
    auto fresh = preview_slices(held.request);
    if (!fresh || *fresh != held) return std::unexpected(Refusal::StalePreview{});
    const std::uint64_t first = log_.next_splice();
    if (first == 0) return std::unexpected(Refusal(EditRefusal::IdsExhausted{}));
    auto commands = slicing::gesture::commands(held.boundaries, first);
    if (!commands) return std::unexpected(commands.error());
    const std::size_t count = commands->size();
    auto applied = apply_all(std::move(*commands));
    if (!applied) return std::unexpected(Refusal(applied.error()));
    std::vector<SpliceId> made;
    made.reserve(count);
    // These are the identifiers commands assigned to the right-hand parts: one per split, counting
    // up from first in boundary order.
    for (std::size_t i = 0; i < count; ++i) made.push_back(SpliceId::issued(first + i));
    return made;
}

}  // namespace tessal_reel::arrange
