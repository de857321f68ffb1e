#pragma once
// Audition sessions and their render workers. A session is a cancel flag and
// a job; its worker thread waits for the render lock, takes the card act when
// a source lies on a card, checks its sources, has the cache find or render
// the entry, and writes ready (with the entry's pin) or failed into the job.
#include "host/protocol/audition/result.hpp"
#include "host/protocol/audition/stage.hpp"
#include "platform/sha256.hpp"
#include "render/audition/cache.hpp"
#include "render/error.hpp"
#include "render/output/cancel.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace tessal_host::protocol::audition::session {

using tessal_render::audition::AuditionCache;
using tessal_render::output::CancelToken;

// A ready job: what the session plays, and the pin that keeps it in the cache.
struct Ready {
    AuditionEntry entry;
    tessal_render::audition::Pin pin;
};
using JobState = std::variant<session_state::Rendering, Ready, session_state::Failed>;

struct Job {
    std::mutex lock;
    JobState state = session_state::Rendering{};
    // The state as status reports it: the entry without its pin.
    SessionState report();
    // Replaces the state (a worker does this once).
    void set(JobState next);
};

struct Session {
    CancelToken cancel;
    std::shared_ptr<Job> job;
};

struct Sessions {
    std::map<std::uint32_t, Session> map;
    std::uint32_t last = 0;
};

// What every worker is given besides what it renders.
struct Worker {
    AuditionCache cache;
    CancelToken cancel;
    std::shared_ptr<Job> job;
    std::shared_ptr<std::mutex> render_lock;
};

// Marks its job failed `cache_unavailable` when it is dropped while the job
// is still rendering: a worker that stopped early or aborted.
class Settle {
public:
    explicit Settle(std::shared_ptr<Job> job) : job_(std::move(job)) {}
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    ~Settle();

private:
    std::shared_ptr<Job> job_;
};

// Reads one frame of every source the runs read, once per content digest;
// the first failure. A set cancel flag ends the check as ok.
std::expected<void, tessal_render::sources::SourceError> validate_sources(
    const std::vector<tessal_reel::PlannedRun>& runs, tessal_render::sources::SourceProvider& provider,
    const CancelToken& cancel);

RenderFailure failure_of(const tessal_render::sources::SourceError& error);
RenderFailure failure_of(const tessal_render::RenderError& error);
RenderFailure failure_of(const tessal_render::audition::CacheError& error);

// The entry as the wire carries it; none when a number does not fit 32 bits
// or a digest is not 64 lowercase hexadecimal digits.
std::optional<AuditionEntry> wire_entry(std::uint32_t reel, std::uint32_t revision,
                                        const tessal_render::audition::CacheEntry& entry,
                                        tessal_render::audition::cache::Origin origin);

// The worker bodies. Each reports only through its job.
void run_open(Worker worker, stage::StagedRevision staged);
void run_splice(Worker worker, stage::StagedRevision staged);
void run_return(Worker worker, std::filesystem::path store, tessal_platform::Sha256Bytes blob);

}  // namespace tessal_host::protocol::audition::session
