/*
 * Answers a plan request. It finds the set at the revision the window saw, checks the card's sizes
 * and turns them into CardFacts, and has the store's planner plan the set against every reel of
 * the project. It then converts the plan's byte figures into whole clusters and 32- or 16-bit
 * values for the wire. Each refusal becomes a Reason: an unknown set or stale revision comes from
 * `find`, a bad card gives bad_card, and a reel identifier over 32 bits gives too_large.
 */
#include "host/protocol/cardset/planning.hpp"

#include "host/protocol/cardset/domain.hpp"
#include "host/protocol/cardset/state.hpp"
#include "reel/overload.hpp"

#include <algorithm>
#include <limits>

namespace tessal_host::protocol::cardset {

namespace planning {

namespace sp = tessal_store::card_sets::plan;
namespace wp = wire::plan;
using state::hold16;
using state::hold32;
using tessal_reel::Overload;

// Each nominal gigabyte counts as this many bytes before the capacity is rounded down to whole
// clusters.
constexpr std::uint64_t bytes_per_nominal_gb = 990'000'000;

// A card of 32 GB with 32768-byte clusters gives 31,680,000,000 bytes. The remainder 28,672 is
// dropped, leaving a capacity of 31,679,971,328 bytes, which is 966,796 clusters.
std::optional<CardFacts> card_facts(const wire::CardChoice& card) {
    const std::uint32_t c = card.cluster_bytes;
    // c & (c - 1) clears the lowest set bit, so it is zero only for powers of two. Zero also
    // passes that test, which is why c != 0 is checked first.
    const bool power_of_two = c != 0 && (c & (c - 1)) == 0;
    if (!power_of_two || c < 512 || c > 65536 || card.nominal_gb < 1 || card.nominal_gb > 2048) return std::nullopt;
    CardFacts facts;
    facts.cluster_bytes = c;
    // The product is widened before multiplying: 2048 × 990,000,000 is about 2.03e12, which would
    // overflow 32 bits.
    const std::uint64_t nominal = std::uint64_t{card.nominal_gb} * bytes_per_nominal_gb;
    facts.capacity_bytes = nominal - nominal % c;
    // The capacity is derived from the nominal size rather than measured from a card, so the plan
    // is marked estimated.
    facts.estimated = true;
    return facts;
}

Plan plan_of(const std::vector<tessal_store::projects::ProjectReel>& reels, const CardSetRevision& revision,
             const CardFacts& card) {
    // Facts are keyed by reel id and built for every project reel, assigned or not.
    sp::ReelFacts facts;
    for (const auto& reel : reels) facts.emplace(reel.id(), state::reel_fact(reel));
    return sp::plan(revision, facts, card);
}

std::optional<wp::PlanInfo> plan_info(const Plan& plan, std::uint32_t revision) {
    // The floor of 1 keeps a zero cluster size from dividing by zero. The clusters helper rounds
    // down by integer division and passes the result through hold32.
    const std::uint64_t c = std::max<std::uint64_t>(plan.cluster_bytes, 1);
    const auto clusters = [&](std::uint64_t bytes) { return hold32(bytes / c); };
    // An id above 4294967295 makes plan_info return nullopt, whether it sits in a row or a
    // problem; plan() then answers too_large.
    const auto reel32 = [](tessal_reel::ReelId id) -> std::optional<std::uint32_t> {
        if (id.get() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(id.get());
    };

    wp::PlanInfo info;
    info.revision = revision;
    for (const auto& row : plan.rows) {
        auto reel = reel32(row.reel);
        if (!reel) return std::nullopt;
        wp::RowInfo out{row.slot.number(), *reel, row.reserve_frames, std::nullopt};
        // ready is filled only for rows the planner could plan; other rows are sent with it empty.
        if (row.planned) {
            const auto& f = *row.planned;
            out.ready = wp::Ready{hold32(f.frames),          hold16(f.splices),
                                  hold32(f.file_bytes),      clusters(f.footprint_bytes),
                                  clusters(f.reserve_bytes), hold32(f.spare_frames)};
        }
        info.rows.push_back(out);
    }
    auto& fig = info.figures;
    fig.cluster_bytes = hold32(plan.cluster_bytes);
    fig.capacity = clusters(plan.capacity_bytes);
    fig.reels = clusters(plan.reels_bytes);
    fig.reserved = clusters(plan.reserve_bytes);
    fig.settings = clusters(plan.settings_bytes);
    fig.other = clusters(plan.other_bytes);
    // A Left remaining gives the clusters still free. A Short sets `over` and reports the
    // shortfall in `remaining`.
    std::visit(Overload{
                   [&](const sp::remaining::Left& l) { fig.remaining = clusters(l.bytes); },
                   [&](const sp::remaining::Short& s) {
                       fig.over = true;
                       fig.remaining = clusters(s.bytes);
                   },
               },
               plan.remaining);
    fig.estimated = plan.estimated;

    auto& t = info.temporary;
    t.peak = clusters(plan.peak_bytes);
    t.required_free = clusters(plan.required_free_bytes);
    t.free_now = clusters(plan.free_bytes);
    t.emptier = plan.change_bytes < 0;
    // Negating after the cast to unsigned stays defined even at the int64 minimum. For example,
    // -65536 bytes sets emptier and gives a change of 2 clusters at 32768.
    const std::uint64_t change = plan.change_bytes < 0 ? 0 - static_cast<std::uint64_t>(plan.change_bytes)
                                                       : static_cast<std::uint64_t>(plan.change_bytes);
    t.change = clusters(change);
    t.enough = plan.enough;

    // Only problems that carry a reel can fail to convert, and any such failure abandons the whole
    // answer.
    for (const auto& problem : plan.problems) {
        std::optional<wp::ProblemInfo> out = std::visit(
            Overload{
                [](const sp::problem::Nothing&) -> std::optional<wp::ProblemInfo> { return wp::problem::Nothing{}; },
                [](const sp::problem::NoClusterSize&) -> std::optional<wp::ProblemInfo> {
                    return wp::problem::NoClusterSize{};
                },
                [&](const sp::problem::ReelMissing& m) -> std::optional<wp::ProblemInfo> {
                    auto reel = reel32(m.reel);
                    if (!reel) return std::nullopt;
                    return wp::problem::ReelMissing{m.slot.number(), *reel};
                },
                [&](const sp::problem::ReelRefused& r) -> std::optional<wp::ProblemInfo> {
                    auto reel = reel32(r.reel);
                    if (!reel) return std::nullopt;
                    return wp::problem::ReelRefused{r.slot.number(), *reel, text::Detail::lossy(r.why)};
                },
                [&](const sp::problem::ReservationTooLarge& r) -> std::optional<wp::ProblemInfo> {
                    auto reel = reel32(r.reel);
                    if (!reel) return std::nullopt;
                    return wp::problem::ReservationTooLarge{r.slot.number(), *reel, hold32(r.frames),
                                                            r.reserve_frames};
                },
                [&](const sp::problem::OverCapacity& o) -> std::optional<wp::ProblemInfo> {
                    return wp::problem::OverCapacity{clusters(o.by_bytes)};
                },
                [&](const sp::problem::NotEnoughRoom& n) -> std::optional<wp::ProblemInfo> {
                    return wp::problem::NotEnoughRoom{clusters(n.needed_bytes), clusters(n.free_bytes)};
                },
            },
            problem);
        if (!out) return std::nullopt;
        info.problems.push_back(std::move(*out));
    }
    // Every warning that is not a Gap is sent as SettingsNotApplied.
    for (const auto& warning : plan.warnings) {
        if (const auto* gap = std::get_if<sp::warning::Gap>(&warning)) {
            wp::warning::Gap out;
            for (auto slot : gap->missing) out.missing.push_back(slot.number());
            for (const auto& [from, to] : gap->moves) out.moves.push_back({from.number(), to.number()});
            info.warnings.push_back(std::move(out));
        } else {
            info.warnings.push_back(wp::warning::SettingsNotApplied{});
        }
    }
    return info;
}

}  // namespace planning

// The set lookup runs first, and its refusal is returned unchanged. The card check runs second.
// The revision the window sent is echoed in the answer.
wire::plan::Planned plan(world::Context& context, const op::Plan& request) {
    auto found = find(context, request.set, request.revision);
    if (!found) return found.error();
    auto card = planning::card_facts(request.card);
    if (!card) return wire::Reason::with(wire::Code::invalid, planning::bad_card);
    const auto& [project, set] = *found;
    auto plan = planning::plan_of(project.reels(), set.revision(), *card);
    auto info = planning::plan_info(plan, request.revision);
    if (!info) return wire::Reason::with(wire::Code::invalid, planning::too_large);
    return std::move(*info);
}

}  // namespace tessal_host::protocol::cardset
