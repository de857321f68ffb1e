// Normalise: the gain of each listed splice found by measuring its rendered
// sample peak, at most six times a splice, on a trial copy of the reel.
#include "host/protocol/card/act.hpp"
#include "host/protocol/reel/session.hpp"

#include "reel/compile.hpp"
#include "reel/level.hpp"
#include "render/meter.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessal_host::protocol::reel::session {

namespace {

using tessal_reel::CompileRefusal;
using tessal_reel::SpliceId;
using wire::cap32;
using wire::GestureCode;
using wire::GestureOutcome;
using wire::GestureRefusal;

// Hundredths of a dB: -6'000 is -60 dB, so the target peak lies between -60 dB and 0 dB.
constexpr std::int32_t lowest_peak = -6'000;
constexpr int most_measurements = 6;

// Both arguments are capped to 32 bits; the third slot is always 0.
GestureRefusal code(GestureCode c, std::uint64_t a = 0, std::uint64_t b = 0) { return {c, {cap32(a), cap32(b), 0}}; }

// The splice's sample peak with its source spans at `gain`, rendered as the
// device renders it, in the trial's reel.
std::expected<float, GestureRefusal> measure(const Arrangement& trial, std::size_t index, std::int32_t gain,
                                             const TargetProfile& device,
                                             tessal_render::sources::SourceProvider& provider) {
    // Only a copy of the trial's splices is changed, so the trial itself is never altered by a
    // measurement.
    const auto& current = trial.current();
    auto changed = tessal_reel::level::with_gain(current.splices()[index], gain);
    if (!changed) return std::unexpected(wire::gesture_refusal(changed.error()));
    std::vector<tessal_reel::Splice> splices = current.splices();
    splices[index] = std::move(*changed);
    // The changed splices keep the current reel and revision number, and this one revision is
    // compiled for the device.
    auto revision = tessal_reel::ReelRevision::make(current.reel(), current.revision(), std::move(splices));
    if (!revision) return std::unexpected(wire::gesture_refusal(tessal_reel::EditRefusal(revision.error())));
    auto plan = tessal_reel::compile::compile(*revision, device);
    if (!plan) {
        // A compile refusal maps to too_many_splices with its count and maximum, to too_long when
        // the frame limit is exceeded, and to other for the rest.
        if (const auto* many = plan.error().get<CompileRefusal::TooManySplices>())
            return std::unexpected(code(GestureCode::too_many_splices, many->count, many->max));
        if (plan.error().is<CompileRefusal::ExceedsFrameLimit>()) return std::unexpected(code(GestureCode::too_long));
        return std::unexpected(code(GestureCode::other));
    }
    auto peak = tessal_render::meter::splice_peak(**plan, provider, index);
    if (!peak) {
        // A render error from a source maps to source_unavailable; any other render error maps to
        // other.
        if (std::holds_alternative<tessal_render::error::render_error::Source>(peak.error().value))
            return std::unexpected(code(GestureCode::source_unavailable));
        return std::unexpected(code(GestureCode::other));
    }
    return *peak;
}

// The gain that brings the splice's peak to the target, or why there is none.
std::expected<std::int32_t, GestureRefusal> gain_for(const Arrangement& trial, std::size_t index, SpliceId id,
                                                     std::int32_t target, const TargetProfile& device,
                                                     tessal_render::sources::SourceProvider& provider) {
    // Starts at gain 0; `best` is the highest gain measured at or below the target, and each step
    // moves by the measured excess, in hundredths of a dB.
    std::int32_t g = 0;
    std::optional<std::int32_t> best;
    std::int32_t next = 0;
    for (int m = 0; m < most_measurements; ++m) {
        auto peak = measure(trial, index, g, device, provider);
        if (!peak) return std::unexpected(peak.error());
        // A zero, subnormal, infinite or NaN peak is refused as silent, with the splice's id.
        if (!(std::isnormal(*peak) && *peak > 0.0f)) return std::unexpected(code(GestureCode::silent, id.get()));
        // 2000 × log10(peak) is the peak in hundredths of a dB. For a target of -100 and a peak of
        // 0.5, that is -602.06, so over is -502.06.
        const double over = 2000.0 * std::log10(static_cast<double>(*peak)) - target;
        if (over <= 0.001) {
            best = best ? std::max(*best, g) : g;
            // Within one hundredth below the target counts as reached, so the best gain so far is
            // returned.
            if (over > -1.0) return *best;
        }
        // In the example the next gain is 0 - ceil(-502.06) = 502; if the gain moves the peak by
        // the same hundredths, the next measurement is -100.06, over is -0.06, and 502 is
        // returned.
        const double wanted = static_cast<double>(g) - std::ceil(over);
        next = static_cast<std::int32_t>(std::clamp(wanted, double{tessal_reel::span::min_gain},
                                                    double{tessal_reel::span::max_gain}));
        // The clamp at a gain limit can stop movement; then the best gain, or else the current
        // one, is the answer.
        if (next == g) return best ? *best : g;
        // A step down to or below a gain already known to fit ends the search at that gain.
        if (best && next <= *best) return *best;
        g = next;
    }
    // After six measurements this returns the best gain, or failing that the last computed step,
    // which was never measured.
    return best ? *best : next;
}

}  // namespace

// The checks run in this order: card act, a zero id, empty list, exhausted ids, trial arrangement,
// peak range; a failure at any one ends the call before the next. Each splice's gain is then found
// on the trial with the earlier splices' gains already applied, and all changes go in as one
// apply.
GestureOutcome ReelSession::normalise(const wire::SpliceIds& splices, std::int32_t peak_hundredths_db) {
    using wire::gesture_outcome::Refused;
    // A read lease, when a source lies on a card, is held until the answer is made.
    auto act = card::act::process::ACTS()->for_sources(factory->paths());
    if (std::holds_alternative<card::act::Busy>(act)) return Refused{code(GestureCode::card_busy)};
    if (std::find(splices.begin(), splices.end(), 0u) != splices.end())
        return Refused{code(GestureCode::unknown_splice)};
    auto provider = factory->provider();
    if (splices.empty()) return Refused{code(GestureCode::no_change)};
    const auto& log = arrangement.log();
    // A zero next-splice or next-revision watermark is refused as ids_exhausted before any trial
    // is built.
    if (log.next_splice() == 0 || log.next_revision() == 0) return Refused{code(GestureCode::ids_exhausted)};
    // The trial starts from the current revision with the log's own watermarks and profile, so
    // edits applied to it are checked as the real arrangement would check them.
    auto trial =
        Arrangement::with_watermarks(log.current(), log.next_splice(), log.next_revision(), arrangement.profile());
    if (!trial) return Refused{wire::gesture_refusal(trial.error())};
    if (peak_hundredths_db < lowest_peak || peak_hundredths_db > 0)
        return Refused{code(GestureCode::peak_out_of_range)};

    std::vector<EditCommand> commands;
    std::set<std::uint32_t> handled;
    for (const auto raw : splices) {
        // A repeated id is measured only once, at its first place in the list.
        if (!handled.insert(raw).second) continue;
        const SpliceId id = SpliceId::issued(raw);
        // The splices are read again on every pass, because applying the previous gain changed the
        // trial's revision.
        const auto& current = trial->current().splices();
        const auto found = std::find_if(current.begin(), current.end(),
                                        [&](const tessal_reel::Splice& s) { return s.id == id; });
        if (found == current.end()) return Refused{code(GestureCode::unknown_splice, raw)};
        const auto index = static_cast<std::size_t>(found - current.begin());
        auto gain = gain_for(*trial, index, id, peak_hundredths_db, trial->profile(), *provider);
        if (!gain) return Refused{gain.error()};
        EditCommand set = tessal_reel::edit::command::Gain{id, *gain};
        // Applying to the trial lets the next splice be measured against a reel that already has
        // this gain; a gain equal to the present one is skipped as NoChange.
        if (auto applied = trial->apply(set); !applied) {
            if (applied.error().is<tessal_reel::EditRefusal::NoChange>()) continue;
            return Refused{wire::gesture_refusal(applied.error())};
        }
        commands.push_back(std::move(set));
    }
    // When every listed splice already had its gain, the answer is no_change and nothing is
    // applied.
    if (commands.empty()) return Refused{code(GestureCode::no_change)};
    return apply(std::move(commands), false);
}

}  // namespace tessal_host::protocol::reel::session
