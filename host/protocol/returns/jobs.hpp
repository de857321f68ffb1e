#pragma once
// Capture jobs: `return.capture` copies a mounted card into the snapshot store
// on a thread of its own, under the card act, and the client follows the job
// by its number. Numbers count from 1 in each process; the table keeps the 16
// newest jobs.
#include "host/protocol/returns/wire_summary.hpp"
#include "render/output/cancel.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace tessal_card::snapshot::capture {
struct Receipt;
struct CaptureError;
}  // namespace tessal_card::snapshot::capture

namespace tessal_host::protocol::returns {

namespace jobs {

// One job's state, shared with its thread, which changes it once.
struct State {
    std::mutex mutex;
    wire::CaptureState value = wire::capture_state::Working{};
};

struct Job {
    std::shared_ptr<State> state;
    tessal_render::output::CancelToken cancel;
};

inline constexpr std::size_t kept_jobs = 16;

class Jobs {
public:
    // A new job, numbered and entered (the oldest pushed out past 16), or
    // none while a job still works. Locks the table, then each state.
    std::optional<std::pair<std::uint32_t, Job>> enter();
    // A copy of the job's state; unknown when it is not in the table.
    wire::CaptureState status(std::uint32_t job);
    // Sets the flag of a job that still works; whether it did.
    bool cancel(std::uint32_t job);

private:
    std::mutex mutex_;
    std::map<std::uint32_t, Job> jobs_;
    std::uint32_t last_ = 0;
};

namespace process {
// The process's capture table, made on first use and never dropped.
Jobs& JOBS();
}  // namespace process

}  // namespace jobs

// `return.capture` of the volume whose key is `volume` (the checks before it
// are the routing's): started, no_such_card or busy.
wire::CaptureStart capture_volume(tessal_store::snapshots::SnapshotStore store, std::string_view volume);

// The final state of a capture from its result. `mount_path` and `label` let
// a failure's text name the card instead of its mount path.
wire::CaptureState capture_state(
    const tessal_store::snapshots::SnapshotStore& store,
    const std::expected<tessal_card::snapshot::capture::Receipt, tessal_card::snapshot::capture::CaptureError>& result,
    std::string_view mount_path, std::string_view label);

}  // namespace tessal_host::protocol::returns
