/*
 * Measures the sample peak of one splice on a single worker, with a mutex-guarded `State` shared
 * between the `SamplePeaks` object and the worker body. `request` finds the splice's position and
 * returns the stored outcome when that splice is already current. Otherwise it sets the old
 * measurement's cancel flag, records a new `Current` in `Building`, leaves a `Request` in
 * `pending`, and launches `work` if no worker is running. `work` takes one pending request at a
 * time and runs `measure` outside the lock. It writes the result back only while that request's
 * flag is clear and a `Current` exists. A cancel reaches a running render through `Interruptible`,
 * which fails every read once the flag is set.
 */
#include "host/protocol/reel/sample_peak.hpp"

#include "host/protocol/jobs.hpp"
#include "render/meter.hpp"

#include <mutex>
#include <variant>

namespace tessal_host::protocol::reel::sample_peak {

namespace {

// The worker found the card busy: the measurement is forgotten.
struct Forget {};
using Result = std::variant<Forget, wire::SamplePeakOutcome>;

// The measurement callers see. `cancel` is the same flag object carried by its `Request`, so
// setting it both stops the worker's reads and marks the worker's result as stale. `outcome` stays
// `Building` until `work` stores a result.
struct Current {
    Flag cancel;
    std::uint32_t splice = 0;
    wire::SamplePeakOutcome outcome = wire::sample_peak::Building{};
};

// Returns `Forget` without reading when the request is already cancelled or the card acts report
// `Busy` for the source paths. Otherwise the result is `Unavailable` unless the index is in range
// and `splice_peak` yields a value.
Result measure(const Request& r, card::act::CardActs& acts) {
    if (r.cancel->load()) return Forget{};
    const auto paths = r.sources->paths();
    auto act = acts.for_sources(paths);
    // `Forget` makes `work` drop the `Current`, so the next request for the same splice launches a
    // fresh attempt instead of reporting `Building` forever.
    if (std::holds_alternative<card::act::Busy>(act)) return Forget{};
    Result result = wire::SamplePeakOutcome{wire::sample_peak::Unavailable{}};
    {
        // Every read of the render goes through the flag check. A `request` for another splice, or
        // a `cancel`, therefore makes the next read fail and ends `splice_peak` early instead of
        // letting it finish.
        Interruptible provider(r.sources->provider(), r.cancel);
        if (r.index < r.plan->splices().size()) {
            auto peak = tessal_render::meter::splice_peak(*r.plan, provider, r.index);
            if (peak) result = outcome_of(*peak);
        }
    }
    // The provider has gone; the act's lease goes with `act` here.
    return result;
}

}  // namespace

std::expected<std::uint64_t, tessal_render::sources::SourceError> Interruptible::read(
    const tessal_reel::SourceVersion& version, std::uint64_t start, std::uint64_t count, std::vector<double>& out) {
    // The flag is checked only before a read starts, so a read already inside `inner_` runs to
    // completion.
    if (cancel_->load())
        return std::unexpected(tessal_render::sources::SourceError{tessal_render::sources::source_error::Unknown{}});
    return inner_->read(version, start, count, out);
}

// Held by `shared_ptr`, and the worker lambda captures its own copy, so the state lives as long as
// either the `SamplePeaks` or a running worker.
struct SamplePeaks::State {
    std::shared_ptr<card::act::CardActs> acts;
    Launcher launch;
    std::mutex mutex;
    std::optional<Current> current;
    // At most one waiting request: a newer `request` overwrites one the worker has not yet taken.
    std::optional<Request> pending;
    // True from a successful launch until `work` finds nothing pending, so a `State` has at most
    // one worker at a time.
    bool running = false;
};

SamplePeaks::SamplePeaks() : SamplePeaks(card::act::process::ACTS(), protocol::jobs::detail::launch_detached) {}

SamplePeaks::SamplePeaks(std::shared_ptr<card::act::CardActs> acts, Launcher launch)
    : state_(std::make_shared<State>()) {
    state_->acts = std::move(acts);
    state_->launch = launch;
}

wire::SamplePeakOutcome outcome_of(float peak) { return wire::measured_peak(static_cast<double>(peak)); }

wire::SamplePeakOutcome SamplePeaks::request(tessal_reel::plan::SharedPlan plan,
                                             std::shared_ptr<const SourceFactory> sources, std::uint32_t splice) {
    // Linear search by splice id. An id not in the plan (the tests ask for 9 in a three-splice
    // plan) answers `Unavailable` before the lock is taken, leaving the current measurement
    // untouched.
    std::optional<std::uint64_t> index;
    for (std::size_t i = 0; i < plan->splices().size(); ++i)
        if (plan->splices()[i].id.get() == splice) {
            index = i;
            break;
        }
    if (!index) return wire::sample_peak::Unavailable{};

    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // Repeated polling for the same splice returns `Building`, or the stored result, without
    // queuing another render.
    if (s.current && s.current->splice == splice) return s.current->outcome;
    if (s.current) s.current->cancel->store(true);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    s.current = Current{flag, splice, wire::sample_peak::Building{}};
    s.pending = Request{std::move(plan), std::move(sources), flag, *index};
    // When a worker is already running, it picks up this `pending` on its next loop.
    if (!s.running) {
        s.running = true;
        // A failed launch rolls back `running`, `current` and `pending`, so the next `request`
        // tries to launch again rather than waiting on a worker that never began.
        if (!s.launch("reel-sample-peak", [state = state_] { work(state); })) {
            s.running = false;
            s.current.reset();
            s.pending.reset();
            return wire::sample_peak::Unavailable{};
        }
    }
    return wire::sample_peak::Building{};
}

void SamplePeaks::cancel(std::optional<std::uint32_t> splice) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // With no splice given, whatever is current is ended. Setting the flag and clearing both
    // `current` and `pending` means a running worker's result is discarded and nothing more gets
    // measured.
    if (!s.current || (splice && *splice != s.current->splice)) return;
    s.current->cancel->store(true);
    s.current.reset();
    s.pending.reset();
}

void SamplePeaks::work(const std::shared_ptr<State>& state) {
    State& s = *state;
    for (;;) {
        Request r;
        {
            std::lock_guard lock(s.mutex);
            // The only exit. `running` is cleared under the same lock that `request` checks, so a
            // request arriving after this point launches a new worker.
            if (!s.pending) {
                s.running = false;
                return;
            }
            r = std::move(*s.pending);
            s.pending.reset();
        }
        Result result = wire::SamplePeakOutcome{wire::sample_peak::Unavailable{}};
        // `result` starts as `Unavailable`, so a measurement that throws leaves that answer.
        try {
            result = measure(r, *s.acts);
        } catch (...) {
            // A measurement that ends abnormally has no result to give.
        }
        std::lock_guard lock(s.mutex);
        // A clear flag means this request is still the current one, because `request` and `cancel`
        // both set the flag before replacing or dropping `Current`. Any other result is stale and
        // dropped.
        if (r.cancel->load() || !s.current) continue;
        if (std::holds_alternative<Forget>(result))
            s.current.reset();
        else
            s.current->outcome = std::get<wire::SamplePeakOutcome>(result);
    }
}

}  // namespace tessal_host::protocol::reel::sample_peak
