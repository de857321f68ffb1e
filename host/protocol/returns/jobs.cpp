/*
 * Runs captures of a mounted card into the snapshot store on detached threads and keeps a numbered
 * table of them. `capture_volume` finds the volume, takes the capture card act, and enters a job.
 * Entering is refused while any job is still Working. It then starts a thread that owns a `Work`
 * record. That thread captures with an observer that polls the job's cancel token, remembers the
 * new snapshot in the card file, and works out the final state. It releases the lease and then
 * settles the state, which `status` and `cancel` read under the state's mutex.
 */
#include "host/protocol/returns/jobs.hpp"

#include "card/snapshot/capture.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/card/volumes.hpp"
#include "host/protocol/returns/store.hpp"
#include "host/protocol/settings/card_file.hpp"
#include "host/protocol/write/world.hpp"
#include "platform/threads.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tessal_host::protocol::returns {

namespace capture = tessal_card::snapshot::capture;
using tessal_store::snapshots::SnapshotStore;

namespace jobs {

// Scans every entry under both locks, so at most one job is Working at a time.
std::optional<std::pair<std::uint32_t, Job>> Jobs::enter() {
    std::lock_guard table(mutex_);
    for (auto& [number, job] : jobs_) {
        std::lock_guard one(job.state->mutex);
        if (std::holds_alternative<wire::capture_state::Working>(job.state->value)) return std::nullopt;
    }
    // The number wraps from the largest value back to 1, so 0 is never handed out.
    last_ = last_ == std::numeric_limits<std::uint32_t>::max() ? 1 : last_ + 1;
    // The same Job goes into the table and to the caller, so both hold the same `State`.
    Job job{std::make_shared<State>(), tessal_render::output::CancelToken()};
    jobs_[last_] = job;
    while (jobs_.size() > kept_jobs) jobs_.erase(jobs_.begin());
    return std::pair{last_, std::move(job)};
}

wire::CaptureState Jobs::status(std::uint32_t number) {
    std::lock_guard table(mutex_);
    auto found = jobs_.find(number);
    if (found == jobs_.end()) return wire::capture_state::Unknown{};
    std::lock_guard one(found->second.state->mutex);
    return found->second.state->value;
}

// Only sets the flag; the state stays Working until the job's thread settles it. Returns false for
// an unknown number or for a job that has finished.
bool Jobs::cancel(std::uint32_t number) {
    std::lock_guard table(mutex_);
    auto found = jobs_.find(number);
    if (found == jobs_.end()) return false;
    std::lock_guard one(found->second.state->mutex);
    // The check and the set happen under the state's lock, which `settle` also takes, so the job
    // cannot settle between them.
    if (!std::holds_alternative<wire::capture_state::Working>(found->second.state->value)) return false;
    found->second.cancel.set();
    return true;
}

Jobs& process::JOBS() {
    static auto* table = new Jobs();
    return *table;
}

}  // namespace jobs

namespace {

// The capture's observer: it stops the capture once the job's flag is set.
class Stoppable final : public tessal_card::snapshot::observer::Observer {
public:
    explicit Stoppable(tessal_render::output::CancelToken token) : token_(std::move(token)) {}
    void at(const tessal_card::snapshot::observer::CapturePoint&) override {}
    // The capture polls this, and once the flag is set it stops with a Cancelled error.
    bool cancelled() override { return token_.is_set(); }

private:
    tessal_render::output::CancelToken token_;
};

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void settle(jobs::State& state, wire::CaptureState value) {
    std::lock_guard lock(state.mutex);
    state.value = std::move(value);
}

constexpr std::string_view stopped_unexpectedly = "The capture stopped unexpectedly. Nothing on the card was changed.";
constexpr std::string_view could_not_start = "Tessal could not start the capture.";

// What the job's thread owns.
struct Work {
    std::string mount_path;
    std::string label;
    SnapshotStore store;
    std::optional<card::act::Lease> lease;
    jobs::Job job;
};

void capture_job(Work& work) {
    Stoppable observer(work.job.cancel);
    const capture::CaptureOptions options{tessal_card::inventory::CARD_LIMITS, now_unix_ms()};
    auto result = capture::capture_observed(work.mount_path, work.store, options, observer);
    // The snapshot is remembered only when the capture succeeded and its manifest loads. A load
    // failure here surfaces through `capture_state`, which loads the manifest again.
    if (result) {
        if (auto manifest = work.store.load(result->id))
            settings::card_file::remember_snapshot(manifest->volume.label, result->id, *manifest, work.store.root);
    }
    auto final_state = capture_state(work.store, result, work.mount_path, work.label);
    // The card act is released before the state is settled, so once the final state can be seen,
    // this job no longer holds the act.
    work.lease.reset();
    settle(*work.job.state, std::move(final_state));
}

}  // namespace

// A cancelled capture reports Cancelled. Every other failure, including a manifest that will not
// load, becomes Refused with text that names the card by its label.
wire::CaptureState capture_state(const SnapshotStore& store,
                                 const std::expected<capture::Receipt, capture::CaptureError>& result,
                                 std::string_view mount_path, std::string_view label) {
    if (!result) {
        if (result.error().get<capture::capture_error::Cancelled>()) return wire::capture_state::Cancelled{};
        return wire::capture_state::Refused{write::world::words(result.error().text(), mount_path, label)};
    }
    auto manifest = store.load(result->id);
    if (!manifest) return wire::capture_state::Refused{write::world::words(manifest.error().text(), mount_path, label)};
    return wire::capture_state::Captured{store::summary(result->id, *manifest)};
}

wire::CaptureStart capture_volume(SnapshotStore store, std::string_view volume) {
    // The checks of the routing listed the volumes; this finds the one by key.
    auto found = card::listed(volume);
    if (!found) return wire::capture_start::NoSuchCard{};
    auto lease = card::act::process::ACTS()->take(card::act::CardAct::capture);
    if (!lease) return wire::capture_start::Busy{};
    auto entered = jobs::process::JOBS().enter();
    if (!entered) return wire::capture_start::Busy{};  // the lease ends here
    auto [number, job] = std::move(*entered);

    auto state = job.state;
    // The `Work` record owns the lease. The thread's lambda holds a shared pointer to it, so the
    // record lives as long as the thread needs it.
    auto work = std::make_shared<Work>(Work{found->mount_path, found->label, std::move(store), std::move(*lease), job});
    auto started = tessal_platform::start_detached("tessal-capture-" + std::to_string(number), [work]() mutable {
        try {
            capture_job(*work);
        } catch (...) {
            work->lease.reset();
            settle(*work->job.state, wire::capture_state::Refused{text::Detail::lossy(stopped_unexpectedly)});
        }
    });
    // If the thread cannot start, the work is dropped and the job is settled as refused. The call
    // still answers Started, so the client reads the refusal through the job's status.
    if (!started) {
        work.reset();
        settle(*state, wire::capture_state::Refused{text::Detail::lossy(could_not_start)});
    }
    return wire::capture_start::Started{number};
}

}  // namespace tessal_host::protocol::returns
