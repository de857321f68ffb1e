/*
 * Keeps three pieces of state for listening to reels. The first is a deque of staged revisions,
 * guarded by stage_lock_. The second is an audition cache opened at most once. The third is a
 * numbered map of sessions, guarded by sessions_lock_. Each open path checks its request, then
 * fetches the cache and calls start. start numbers the session and gives a detached thread a
 * Worker that shares the cache, a cancel token, the job and one render lock with the other
 * workers. status reads the job's report, and close and reset remove sessions and then set their
 * cancel tokens. The free functions route staging and dispatch to one process-wide instance that
 * is made on first use.
 */
#include "host/protocol/audition/domain.hpp"

#include "host/protocol/common/numbers.hpp"
#include "host/protocol/reel/domain.hpp"
#include "platform/threads.hpp"
#include "reel/compile.hpp"
#include "reel/revision.hpp"
#include "render/receipt.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>

namespace tessal_host::protocol::audition {

namespace session {

namespace {

// start refuses when the last number given equals this, so no number is ever given past it or
// given twice.
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
// The divisor usage() uses to turn byte counts into whole mebibytes.
constexpr std::uint64_t mebibyte = 1'048'576;

using common::cap32;

open_outcome::Refused refused(OpenRefusal reason) { return {reason}; }

// The first three compile refusals each get their own open refusal; any other kind becomes
// unplayable_splice.
OpenRefusal refusal_of(const tessal_reel::CompileRefusal& refusal) {
    using R = tessal_reel::CompileRefusal;
    if (refusal.is<R::ZeroLengthRun>()) return OpenRefusal::splice_rounds_to_zero;
    if (refusal.is<R::FadesExceedRun>()) return OpenRefusal::splice_fades_too_long;
    if (refusal.is<R::ExceedsFrameLimit>()) return OpenRefusal::splice_too_long;
    return OpenRefusal::unplayable_splice;
}

// The default launcher: it reports success only when start_detached returned a value, and names
// every thread "audition-render".
bool start_thread(tessal_platform::MoveOnlyFunction<void()> body) {
    return tessal_platform::start_detached("audition-render", std::move(body)).has_value();
}

}  // namespace

// The variable's value is copied into a string here, so setting or unsetting it later has no
// effect on this instance.
std::shared_ptr<Audition> Audition::from_environment() {
    const char* value = std::getenv("TESSAL_AUDITION_CACHE");
    return std::make_shared<Audition>(opener_of(value ? std::optional<std::string>(value) : std::nullopt));
}

// No folder, or a folder that AuditionCache::open rejects, yields no cache. Because cache() calls
// the opener under call_once, a failed open is not retried.
Audition::Opener Audition::opener_of(std::optional<std::string> folder) {
    return [folder = std::move(folder)]() -> std::optional<AuditionCache> {
        if (!folder) return std::nullopt;
        auto opened = AuditionCache::open(*folder, tessal_render::audition::cache::default_max_bytes,
                                          tessal_render::audition::cache::default_max_entries);
        if (!opened) return std::nullopt;
        return std::move(*opened);
    };
}

Audition::Audition(Opener opener, ReturnedAudioFinder returned)
    : opener_(std::move(opener)), returned_(std::move(returned)), launch_(start_thread) {}

void Audition::stage(stage::StagedRevision staged) {
    // Declared before the lock so that it is destroyed after the lock is released: the removed
    // revisions are freed outside stage_lock_.
    std::deque<stage::StagedRevision> dropped;
    std::lock_guard lock(stage_lock_);
    for (auto it = staged_.begin(); it != staged_.end();) {
        // A revision with the same reel and revision numbers is taken out and the new one is
        // pushed at the back, so restaging also makes it the newest.
        if (it->reel == staged.reel && it->revision == staged.revision) {
            dropped.push_back(std::move(*it));
            it = staged_.erase(it);
        } else {
            ++it;
        }
    }
    staged_.push_back(std::move(staged));
    // Oldest first: with 64 already kept, staging a 65th drops the one staged first.
    while (staged_.size() > MAX_STAGED) {
        dropped.push_back(std::move(staged_.front()));
        staged_.pop_front();
    }
}

const std::optional<AuditionCache>& Audition::cache() {
    // Concurrent first callers wait for the one opening, and every later call returns the same
    // result, even when it is none.
    std::call_once(cache_once_, [this] { cache_ = opener_(); });
    return cache_;
}

void Audition::set_last_session(std::uint32_t last) {
    std::lock_guard lock(sessions_lock_);
    sessions_.last = last;
}

// The lock is held across the launch, so checking the limit, picking a number and inserting the
// session happen as one step with respect to other opens.
OpenOutcome Audition::start(const AuditionCache& cache, tessal_platform::MoveOnlyFunction<void(Worker)> body) {
    std::lock_guard lock(sessions_lock_);
    // The last number has been given: a further one would be given twice.
    if (sessions_.map.size() >= MAX_SESSIONS || sessions_.last == u32_max)
        return refused(OpenRefusal::too_many_sessions);
    // The job and cancel token are shared by the worker and the map entry: status reads this job,
    // and close sets this token.
    auto job = std::make_shared<Job>();
    CancelToken cancel;
    Worker worker{cache, cancel, job, render_lock_};
    // The launch happens before any number is taken, so a thread that cannot start leaves `last`
    // unchanged and the refused open uses no number.
    const bool started = launch_([body = std::move(body), worker = std::move(worker)]() mutable {
        body(std::move(worker));
    });
    if (!started) return refused(OpenRefusal::cache_unavailable);
    // Numbers only grow: with last at 4, this session is 5, even when sessions below 5 have been
    // closed.
    const std::uint32_t number = sessions_.last + 1;
    sessions_.last = number;
    sessions_.map[number] = Session{cancel, job};
    return open_outcome::Opened{number};
}

OpenOutcome Audition::open(const op::Open& request) {
    const auto& found_cache = cache();
    if (!found_cache) return refused(OpenRefusal::cache_unavailable);
    // The staged revision is copied out under stage_lock_, so that lock is not held while the
    // session starts.
    std::optional<stage::StagedRevision> staged;
    {
        std::lock_guard lock(stage_lock_);
        for (const auto& s : staged_)
            if (s.reel == request.reel && s.revision == request.revision) {
                staged = s;
                break;
            }
    }
    if (!staged) return refused(OpenRefusal::unknown_revision);
    // A revision restaged under the same numbers with other content has a different plan digest
    // and is refused as a mismatch.
    if (tessal_render::receipt::hex(staged->plan->plan_digest()) != request.plan_digest.str())
        return refused(OpenRefusal::revision_mismatch);
    return start(*found_cache, [staged = std::move(*staged)](Worker worker) mutable {
        run_open(std::move(worker), std::move(staged));
    });
}

std::expected<OpenOutcome, Refusal> Audition::open_splice(const op::OpenSplice& request,
                                                          reel::jobs::ReelDomain& reels) {
    using Built = std::expected<stage::StagedRevision, std::variant<Refusal, OpenRefusal>>;
    Built built = reels.with_session([&](reel::ReelSession& s) -> Built {
        const auto& current = s.arrangement.current();
        // The request must name the reel session's current session, reel and revision numbers
        // exactly; any difference is stale.
        if (request.at.session != s.number || request.at.reel != cap32(current.reel().get()) ||
            request.at.revision != cap32(current.revision().get()))
            return std::unexpected(Refusal{StaleRevision{}});
        const tessal_reel::Splice* chosen = nullptr;
        for (const auto& splice : current.splices())
            if (splice.id.get() == request.splice) {
                chosen = &splice;
                break;
            }
        if (!chosen) return std::unexpected(OpenRefusal::unknown_splice);
        // A revision holding only the chosen splice, compiled against the arrangement's profile,
        // so the splice renders on its own, starting from its own origin.
        auto isolated = tessal_reel::ReelRevision::make(current.reel(), current.revision(), {*chosen});
        if (!isolated) return std::unexpected(OpenRefusal::unplayable_splice);
        auto plan = tessal_reel::compile::compile(*isolated, s.arrangement.profile());
        if (!plan) return std::unexpected(refusal_of(plan.error()));
        auto factory = std::make_shared<stage::FileSourceFactory>();
        // The factory maps each source run's version hash to a file path. Runs whose version has
        // no owner or no locator are skipped without a refusal.
        for (const auto& run : (*plan)->runs()) {
            const auto* source = std::get_if<tessal_reel::plan::SourceRun>(&run.kind);
            if (!source) continue;
            const auto owner = s.registry.owner(source->version.id);
            if (!owner) continue;
            if (auto path = s.registry.locator(*owner)) factory->insert(source->version.hash, *path);
        }
        return stage::StagedRevision{*plan, std::move(factory), request.at.reel, request.at.revision};
    });
    if (!built) {
        if (const auto* frame = std::get_if<Refusal>(&built.error())) return std::unexpected(*frame);
        return refused(std::get<OpenRefusal>(built.error()));
    }
    // The cache is checked only after the build, so stale and unknown-splice refusals come before
    // cache_unavailable. In open, the cache is checked first.
    const auto& found_cache = cache();
    if (!found_cache) return refused(OpenRefusal::cache_unavailable);
    return start(*found_cache, [staged = std::move(*built)](Worker worker) mutable {
        run_splice(std::move(worker), std::move(staged));
    });
}

OpenOutcome Audition::open_return(const op::OpenReturn& request) {
    // An empty finder counts the same as a finder that found nothing.
    auto audio = returned_ ? returned_(request) : std::nullopt;
    if (!audio) return refused(OpenRefusal::return_audio_unavailable);
    const auto& found_cache = cache();
    if (!found_cache) return refused(OpenRefusal::cache_unavailable);
    return start(*found_cache, [audio = std::move(*audio)](Worker worker) mutable {
        run_return(std::move(worker), std::move(audio.store), audio.blob);
    });
}

SessionState Audition::status(std::uint32_t session) {
    std::lock_guard lock(sessions_lock_);
    const auto it = sessions_.map.find(session);
    if (it == sessions_.map.end()) return session_state::Unknown{};
    return it->second.job->report();
}

bool Audition::close(std::uint32_t session) {
    std::optional<Session> removed;
    {
        std::lock_guard lock(sessions_lock_);
        const auto it = sessions_.map.find(session);
        if (it == sessions_.map.end()) return false;
        removed = std::move(it->second);
        sessions_.map.erase(it);
    }
    // The token is set outside the lock. The worker still holds its own copies of the job and
    // token, so it may keep running, but its session can no longer be found.
    removed->cancel.set();
    return true;
}

std::uint32_t Audition::reset() {
    std::map<std::uint32_t, Session> taken;
    {
        std::lock_guard lock(sessions_lock_);
        // The whole map is swapped out under the lock, and every taken session is cancelled after
        // the lock is released.
        taken.swap(sessions_.map);
    }
    for (auto& [number, s] : taken) s.cancel.set();
    return cap32(taken.size());
}

std::expected<CacheUsage, Unavailable> Audition::usage() {
    const auto& found_cache = cache();
    if (!found_cache) return std::unexpected(Unavailable{});
    const auto u = found_cache->usage();
    std::size_t sessions = 0;
    {
        std::lock_guard lock(sessions_lock_);
        sessions = sessions_.map.size();
    }
    // Rounds up: 1 byte and 1,048,576 bytes both give 1, while 1,048,577 bytes give 2.
    const auto mib = [](std::uint64_t bytes) { return cap32(bytes / mebibyte + (bytes % mebibyte != 0)); };
    // The order is entries, MiB used, pinned, open sessions, maximum entries, maximum MiB.
    return CacheUsage{cap32(u.entries), mib(u.bytes), cap32(u.pinned), cap32(sessions), cap32(u.max_entries),
                      mib(u.max_bytes)};
}

// open_splice's frame refusal and usage's Unavailable are the only alternatives that become
// errors; the other results are wrapped directly.
std::expected<OperationResult, Refusal> Audition::dispatch(Operation operation, reel::jobs::ReelDomain& reels) {
    return std::visit(
        [&](auto& o) -> std::expected<OperationResult, Refusal> {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, op::Open>) return result::Open{open(o)};
            else if constexpr (std::is_same_v<T, op::OpenSplice>) {
                auto outcome = open_splice(o, reels);
                if (!outcome) return std::unexpected(outcome.error());
                return result::OpenSplice{*outcome};
            } else if constexpr (std::is_same_v<T, op::OpenReturn>) return result::OpenReturn{open_return(o)};
            else if constexpr (std::is_same_v<T, op::Status>) return result::Status{status(o.session)};
            else if constexpr (std::is_same_v<T, op::Close>) return result::Close{close(o.session)};
            else if constexpr (std::is_same_v<T, op::Reset>) return result::Reset{reset()};
            else {
                auto u = usage();
                if (!u) return std::unexpected(Refusal{u.error()});
                return result::Usage{*u};
            }
        },
        operation);
}

}  // namespace session

namespace {
// Set only after the shared instance has been built, so made() never builds it.
std::atomic<bool> audition_made{false};
}  // namespace

const std::shared_ptr<Audition>& AUDITION() {
    // A function-local static, so the instance is built once even when first calls race.
    static const std::shared_ptr<Audition> once = [] {
        auto state = Audition::from_environment();
        audition_made = true;
        return state;
    }();
    return once;
}

bool made() { return audition_made; }

void stage_revision(stage::StagedRevision staged) { AUDITION()->stage(std::move(staged)); }

std::expected<OperationResult, Refusal> dispatch_with(Operation operation) {
    // Serves the operation against the process's reel domain.
    return AUDITION()->dispatch(std::move(operation), *reel::REEL());
}

}  // namespace tessal_host::protocol::audition
