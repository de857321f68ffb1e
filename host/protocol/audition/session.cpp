/*
 * Runs the audition render workers and translates render, source and cache errors into wire
 * failures. Each run_ function takes a Settle guard and then the shared render lock, and stops
 * quietly whenever the cancel flag is set. All of them funnel into prepare_into, which asks the
 * cache to find or render the entry and writes Ready or Failed into the job. A worker that returns
 * without writing leaves the job rendering, and its Settle turns that into a cache_unavailable
 * failure. The open worker skips the one-frame source check; the splice and return workers run it.
 */
#include "host/protocol/audition/session.hpp"

#include "host/protocol/audition/over_advice.hpp"
#include "host/protocol/audition/snapshot.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/common/numbers.hpp"
#include "render/audition/layout.hpp"

#include <limits>
#include <set>

namespace tessal_host::protocol::audition::session {

namespace {

namespace re = tessal_render::error::render_error;
namespace se = tessal_render::sources::source_error;
using common::cap32;
constexpr std::uint64_t u32_limit = std::numeric_limits<std::uint32_t>::max();

// A mismatch, altered content, or a decoder reporting that its source changed all count as a
// change. Every other source error becomes source_unavailable in failure_of.
bool changed(const tessal_render::sources::SourceError& e) {
    if (std::holds_alternative<se::Mismatch>(e.value) || std::holds_alternative<se::ContentChanged>(e.value))
        return true;
    const auto* decode = std::get_if<se::Decode>(&e.value);
    return decode && decode->kind == tessal_media::decoding::DecodeError::SourceChanged;
}

// The steps every worker shares once its sources are settled: the cache's
// prepare, and the job written from its outcome.
void prepare_into(const Worker& worker, const tessal_reel::RenderPlan& plan, const stage::SourceFactory& sources,
                  tessal_render::sources::SourceProvider& provider, std::uint32_t reel, std::uint32_t revision) {
    auto prepared = worker.cache.prepare(plan, provider, worker.cancel);
    if (!prepared) {
        const auto& error = prepared.error();
        if (const auto* render = std::get_if<tessal_render::audition::cache_error::Render>(&error.value))
            if (render->error.is<re::Cancelled>()) return;
        RenderFailure failure = failure_of(error);
        if (auto* over = std::get_if<failure::NewOver>(&failure)) {
            const auto advice = over_advice(plan, sources, over->frame);
            over->splice = advice.splice;
            over->over_hundredths_db = advice.over_hundredths_db;
        }
        worker.job->set(session_state::Failed{failure});
        return;
    }
    // An entry the wire cannot carry is reported as an invalid plan, even though the cache holds
    // it.
    auto entry = wire_entry(reel, revision, prepared->entry, prepared->origin);
    if (!entry) {
        worker.job->set(session_state::Failed{failure::InvalidPlan{}});
        return;
    }
    worker.job->set(Ready{std::move(*entry), std::move(prepared->pin)});
}

// The open and splice workers: the card act over the factory's paths, the
// source check (splices only), the prepare.
void run_staged(const Worker& worker, const stage::StagedRevision& staged, bool validate) {
    // Declared first so it is destroyed last, after the render lock is released, and sees whatever
    // state the worker left.
    Settle settle(worker.job);
    std::lock_guard render(*worker.render_lock);
    if (worker.cancel.is_set()) return;
    {
        const auto paths = staged.sources->paths();
        // The act covers the factory's paths. It is held until the end of this block, across
        // validation and prepare.
        auto act = card::act::process::ACTS()->for_sources(std::span<const std::string>(paths));
        if (std::holds_alternative<card::act::Busy>(act)) {
            worker.job->set(session_state::Failed{failure::CardBusy{}});
            return;
        }
        auto provider = staged.sources->provider();
        if (validate) {
            auto checked = validate_sources(staged.plan->runs(), *provider, worker.cancel);
            if (worker.cancel.is_set()) return;
            if (!checked) {
                worker.job->set(session_state::Failed{failure_of(checked.error())});
                return;
            }
        } else if (worker.cancel.is_set()) {
            return;
        }
        prepare_into(worker, *staged.plan, *staged.sources, *provider, staged.reel, staged.revision);
        // Releases the provider while the card act is still held; the act ends at the closing
        // brace.
        provider.reset();
    }
}

}  // namespace

SessionState Job::report() {
    std::lock_guard guard(lock);
    return std::visit(
        [](const auto& s) -> SessionState {
            using T = std::decay_t<decltype(s)>;
            // Copies the entry and drops the pin, because the status state has no place for a pin.
            if constexpr (std::is_same_v<T, Ready>) return session_state::Ready{s.entry};
            else return s;
        },
        state);
}

void Job::set(JobState next) {
    JobState previous;
    {
        std::lock_guard guard(lock);
        // The old state is moved out and destroyed after the lock is released. Releasing any pin
        // it held therefore does not happen under the job's lock.
        previous = std::exchange(state, std::move(next));
    }
}

Settle::~Settle() {
    std::lock_guard guard(job_->lock);
    // Only a job that is still rendering is touched; a ready or failed state written by the worker
    // stays as it is.
    if (std::holds_alternative<session_state::Rendering>(job_->state))
        job_->state = session_state::Failed{failure::CacheUnavailable{}};
}

std::expected<void, tessal_render::sources::SourceError> validate_sources(
    const std::vector<tessal_reel::PlannedRun>& runs, tessal_render::sources::SourceProvider& provider,
    const CancelToken& cancel) {
    // Holds the content hashes already read, so a later run over the same hash is skipped. For
    // example, three runs over two hashes do two reads.
    std::set<tessal_reel::ContentHash> read;
    std::vector<double> frame;
    for (const auto& run : runs) {
        if (cancel.is_set()) return {};
        // Runs that are not source runs read nothing and are skipped.
        const auto* source = std::get_if<tessal_reel::plan::SourceRun>(&run.kind);
        if (!source || !read.insert(source->version.hash).second) continue;
        frame.clear();
        auto got = provider.read(source->version, source->start, 1, frame);
        if (!got) return std::unexpected(got.error());
        // A read that returns no frame at the run's start is reported as the source having ended
        // there.
        if (*got < 1) return std::unexpected(tessal_render::sources::SourceError{se::Ended{source->start}});
    }
    return {};
}

RenderFailure failure_of(const tessal_render::sources::SourceError& error) {
    if (changed(error)) return failure::SourceChanged{};
    return failure::SourceUnavailable{};
}

RenderFailure failure_of(const tessal_render::RenderError& error) {
    return std::visit(
        [](const auto& e) -> RenderFailure {
            using T = std::decay_t<decltype(e)>;
            // Target mismatches and conversion errors become invalid_plan, and capacity becomes
            // too_large. Any render error not listed here becomes cache_unavailable.
            if constexpr (std::is_same_v<T, re::TargetMismatch> || std::is_same_v<T, re::Conversion>)
                return failure::InvalidPlan{};
            else if constexpr (std::is_same_v<T, re::Capacity>) return failure::TooLarge{};
            else if constexpr (std::is_same_v<T, re::Source>) return failure_of(e.error);
            else if constexpr (std::is_same_v<T, re::SampleOverflow>) return failure::SampleOverflow{cap32(e.frame)};
            else if constexpr (std::is_same_v<T, re::NewOver>)
                return failure::NewOver{cap32(e.frame), static_cast<std::uint8_t>(std::min<std::uint16_t>(e.channel, 255)),
                                        e.cause == tessal_render::OverCause::Gain ? wire::OverCause::gain
                                                                                   : wire::OverCause::conversion,
                                        0, 0};
            else return failure::CacheUnavailable{};
        },
        error.value);
}

RenderFailure failure_of(const tessal_render::audition::CacheError& error) {
    if (const auto* render = std::get_if<tessal_render::audition::cache_error::Render>(&error.value))
        return failure_of(render->error);
    return failure::CacheUnavailable{};
}

std::optional<AuditionEntry> wire_entry(std::uint32_t reel, std::uint32_t revision,
                                        const tessal_render::audition::CacheEntry& entry,
                                        tessal_render::audition::cache::Origin origin) {
    const auto& r = entry.record;
    std::vector<EntrySplice> splices;
    splices.reserve(r.splices.size());
    for (const auto& s : r.splices) {
        // A single splice out of 32-bit range, say a start of 4294967296, makes the whole entry
        // none.
        if (s.id > u32_limit || s.start > u32_limit || s.frames > u32_limit) return std::nullopt;
        splices.push_back({static_cast<std::uint32_t>(s.id), static_cast<std::uint32_t>(s.start),
                           static_cast<std::uint32_t>(s.frames)});
    }
    namespace layout = tessal_render::audition::layout;
    // Checked before the make calls below, whose results are dereferenced without a test.
    if (!layout::is_key(r.plan_digest) || !layout::is_key(r.audio_digest) || !layout::is_key(r.file_sha256))
        return std::nullopt;
    if (r.file_bytes > u32_limit || r.frames > u32_limit) return std::nullopt;
    return AuditionEntry{reel,
                         revision,
                         *text::Digest::make(r.plan_digest),
                         *text::Digest::make(r.audio_digest),
                         *text::Digest::make(r.file_sha256),
                         static_cast<std::uint32_t>(r.file_bytes),
                         static_cast<std::uint32_t>(r.frames),
                         r.converted,
                         origin == tessal_render::audition::cache::Origin::rendered ? Origin::rendered : Origin::cached,
                         std::move(splices)};
}

void run_open(Worker worker, stage::StagedRevision staged) { run_staged(worker, staged, false); }

void run_splice(Worker worker, stage::StagedRevision staged) { run_staged(worker, staged, true); }

// Opens the stored blob under the render lock. It then checks and prepares like the splice worker,
// but without a card act and with reel and revision 0.
void run_return(Worker worker, std::filesystem::path store, tessal_platform::Sha256Bytes blob) {
    Settle settle(worker.job);
    std::lock_guard render(*worker.render_lock);
    if (worker.cancel.is_set()) return;
    auto opened = snapshot::open_blob(store, blob, worker.cancel);
    if (!opened) {
        // A failure that comes with a set cancel flag is not written; Settle settles the job
        // instead.
        if (!worker.cancel.is_set()) worker.job->set(session_state::Failed{opened.error()});
        return;
    }
    auto provider = opened->sources->provider();
    auto checked = validate_sources(opened->plan->runs(), *provider, worker.cancel);
    if (worker.cancel.is_set()) return;
    if (!checked) {
        worker.job->set(session_state::Failed{failure_of(checked.error())});
        return;
    }
    prepare_into(worker, *opened->plan, *opened->sources, *provider, 0, 0);
}

}  // namespace tessal_host::protocol::audition::session
