#pragma once
// `return.import`: a returned reel brought into the open reel as one undo
// step, by a gesture job of the reel domain that reads the stored copy on its
// own thread; and the table of those jobs for `return.import_status`.
#include "host/protocol/returns/wire.hpp"
#include "reel/plan.hpp"
#include "store/snapshots/digest.hpp"
#include "host/protocol/frames.hpp"
#include "render/sources.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tessal_host::protocol::returns::import {

// One job's state, shared with the gesture job that settles it.
struct State {
    std::mutex mutex;
    wire::ReturnImportState value = wire::import_state::Working{};
};

inline constexpr std::size_t kept_jobs = 16;

class ImportJobs {
public:
    // Enters the job (replacing one of the same number); the smallest numbers
    // leave past 16.
    void insert(std::uint32_t job, std::shared_ptr<State> state);
    wire::ReturnImportState status(std::uint32_t job);

private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<State>> jobs_;
};

namespace process {
ImportJobs& JOBS();
}  // namespace process

// The SHA-256 of each compiled splice's rendered frames as 32-bit float
// little-endian stereo samples; none when the plan cannot be rendered whole.
std::optional<std::vector<tessal_store::snapshots::Sha256>> splice_digests(
    const tessal_reel::RenderPlan& plan, tessal_render::sources::SourceProvider& provider);

// The handler of `return.import`; the refusals are `stale_revision` and `unavailable`.
std::expected<wire::ReturnImportStart, Refusal> serve(const tessal_store::snapshots::SnapshotStore& store,
                                                      const wire::op::Import& request);

wire::ReturnImportState status(std::uint32_t job);

}  // namespace tessal_host::protocol::returns::import
