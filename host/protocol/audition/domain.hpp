#pragma once
// The `audition` domain: the revisions the reel session staged for
// listening, the audition cache (opened once, the first time it is needed,
// from the folder TESSAL_AUDITION_CACHE named when the state was made), and
// up to four sessions, each rendering on a worker of its own.
#include "host/protocol/audition/operation.hpp"
#include "host/protocol/audition/result.hpp"
#include "host/protocol/audition/session.hpp"
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/frames.hpp"
#include "platform/move_only_function.hpp"

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessal_host::protocol::reel::jobs {
class ReelDomain;
}

namespace tessal_host::protocol::audition {

inline constexpr std::size_t MAX_SESSIONS = 4;
inline constexpr std::size_t MAX_STAGED = 64;

// The snapshot store folder and the blob of the chosen side, when the last
// comparison has stored audio there.
struct ReturnedAudio {
    std::filesystem::path store;
    tessal_platform::Sha256Bytes blob;
};
// What the domain asks of the returns domain for `audition.open_return`:
// none refuses the open `return_audio_unavailable`.
using ReturnedAudioFinder = std::function<std::optional<ReturnedAudio>(const op::OpenReturn&)>;
// The returns domain's answer, as the host finds it.
std::optional<ReturnedAudio> returned_audio(const op::OpenReturn& request);

namespace session {

class Audition {
public:
    using Opener = std::function<std::optional<AuditionCache>()>;
    // Starts a detached thread of the given name; false when it could not.
    using Launcher = std::function<bool(tessal_platform::MoveOnlyFunction<void()> body)>;

    // Reads TESSAL_AUDITION_CACHE now, once: unset, the host has no cache.
    static std::shared_ptr<Audition> from_environment();
    // The opener of a cache at `folder` with the host's limits; none for no cache.
    static Opener opener_of(std::optional<std::string> folder);

    explicit Audition(Opener opener, ReturnedAudioFinder returned = returned_audio);

    // Keeps the revision for listening, replacing one of the same numbers; at
    // most 64 are kept, the oldest going first.
    void stage(stage::StagedRevision staged);

    // Serves one operation; `reel` is the reel domain `audition.open_splice` reads.
    std::expected<OperationResult, Refusal> dispatch(Operation operation, reel::jobs::ReelDomain& reels);

    OpenOutcome open(const op::Open& request);
    std::expected<OpenOutcome, Refusal> open_splice(const op::OpenSplice& request, reel::jobs::ReelDomain& reels);
    OpenOutcome open_return(const op::OpenReturn& request);
    SessionState status(std::uint32_t session);
    bool close(std::uint32_t session);
    std::uint32_t reset();
    std::expected<CacheUsage, Unavailable> usage();

    // The cache, opened on first need; none when it could not be.
    const std::optional<AuditionCache>& cache();

    // Tests: where numbering stands, and how workers start.
    void set_last_session(std::uint32_t last);
    void set_launcher(Launcher launcher) { launch_ = std::move(launcher); }

private:
    OpenOutcome start(const AuditionCache& cache, tessal_platform::MoveOnlyFunction<void(Worker)> body);

    Opener opener_;
    ReturnedAudioFinder returned_;
    Launcher launch_;
    std::shared_ptr<std::mutex> render_lock_ = std::make_shared<std::mutex>();
    std::once_flag cache_once_;
    std::optional<AuditionCache> cache_;
    std::mutex stage_lock_;
    std::deque<stage::StagedRevision> staged_;
    std::mutex sessions_lock_;
    Sessions sessions_;
};

}  // namespace session

using session::Audition;

// The process's audition state, made on first use.
const std::shared_ptr<Audition>& AUDITION();
// Whether anything has made the audition state yet.
bool made();

// The reel session's staging callback.
void stage_revision(stage::StagedRevision staged);

// Serves a decoded audition operation for the frame.
std::expected<OperationResult, Refusal> dispatch_with(Operation operation);

}  // namespace tessal_host::protocol::audition
