/*
 * Starts and runs background jobs that render a session's staged plan into a WAV file. The start
 * checks the destination, then under the session lock checks the revision and copies the staged
 * plan and sources. Outside the lock it takes a card lease when the sources need one, and hands
 * the registry a closure that owns all of it. The job tries the asked name and then the numbered
 * names. A Counting provider reports source frames read as progress, ExportSteps commits to
 * publishing at Verified unless a cancel came first, and failure_of turns the service's errors
 * into wire failures.
 */
#include "host/protocol/reel/export.hpp"

#include "host/protocol/audition/over_advice.hpp"
#include "platform/utf8.hpp"
#include "reel/overload.hpp"
#include "render/export/file.hpp"
#include "render/export/leaf.hpp"
#include "render/output/cancel.hpp"
#include "store/volumes.hpp"

#include <limits>
#include <string_view>
#include <utility>

namespace tessal_host::protocol::reel::export_ {

namespace {

namespace export_start = export_wire::export_start;
namespace failure = export_wire::export_failure;
namespace state = export_wire::export_state;
namespace ee = tessal_render::export_::export_error;
namespace re = tessal_render::error::render_error;
namespace se = tessal_render::sources::source_error;
using export_wire::ExportRefusal;
using tessal_reel::Overload;
using wire::cap32;

// The asked name and every numbered name from 2 up to this one.
constexpr unsigned last_number = 99;

// Refusals are returned as an ordinary ExportStart value, not as an unexpected, so only
// `stale_revision` travels as a frame refusal.
export_start::Refused refused(ExportRefusal reason) { return export_start::Refused{reason}; }

text::Digest digest(const std::string& hex) {
    // The service writes every digest as 64 lowercase hexadecimal digits;
    // anything else aborts the job, which then ends `disk`.
    return text::Digest::make(hex).value();
}

ExportFailure source_failure(const tessal_render::sources::SourceError& error) {
    // Mismatch, ContentChanged and a decode error of kind SourceChanged mean the file is still
    // there but differs from the staged version. Every other source error, such as a deleted file,
    // is reported as unavailable.
    const bool changed = std::visit(Overload{
                                        [](const se::Mismatch&) { return true; },
                                        [](const se::ContentChanged&) { return true; },
                                        [](const se::Decode& d) {
                                            return d.kind == tessal_media::decoding::DecodeError::SourceChanged;
                                        },
                                        [](const auto&) { return false; },
                                    },
                                    error.value);
    if (changed) return failure::SourceChanged{};
    return failure::SourceUnavailable{};
}

// Target mismatch and conversion errors report an invalid plan, capacity reports too large, and
// source errors go through source_failure. A sample overflow carries its frame capped to 32 bits,
// and any render error not matched here ends the job as disk.
ExportFailure render_failure(const tessal_render::RenderError& error, const tessal_reel::RenderPlan& plan,
                             const audition::stage::SourceFactory& sources) {
    return std::visit(
        Overload{
            [](const re::TargetMismatch&) -> ExportFailure { return failure::InvalidPlan{}; },
            [](const re::Conversion&) -> ExportFailure { return failure::InvalidPlan{}; },
            [](const re::Capacity&) -> ExportFailure { return failure::TooLarge{}; },
            [](const re::Source& s) -> ExportFailure { return source_failure(s.error); },
            [](const re::SampleOverflow& o) -> ExportFailure { return failure::SampleOverflow{cap32(o.frame)}; },
            [&](const re::NewOver& o) -> ExportFailure {
                // The frame is capped before the advice is asked for, so the advice and the
                // reported frame name the same frame. The channel is clamped to fit a byte
                // (channel 300 reports 255), and any cause other than gain is reported as
                // conversion.
                const std::uint32_t frame = cap32(o.frame);
                const auto advice = audition::over_advice(plan, sources, frame);
                return failure::NewOver{frame,
                                        static_cast<std::uint8_t>(std::min<std::uint16_t>(o.channel, 255)),
                                        o.cause == tessal_render::OverCause::Gain
                                            ? audition::wire::OverCause::gain
                                            : audition::wire::OverCause::conversion,
                                        advice.splice, advice.over_hundredths_db};
            },
            [](const auto&) -> ExportFailure { return failure::Disk{}; },
        },
        error.value);
}

// Only a destination error whose inner error is DestinationExists counts as taken; run then moves
// on to the next numbered name instead of ending the job.
bool taken(const ExportError& error) {
    const auto* destination = error.as<ee::Destination>();
    return destination != nullptr && destination->error.is<re::DestinationExists>();
}

// A stop at the Verified step counts as a cancel only while the cancel flag is set, which is the
// case where ExportSteps::reached refused the commit. A hook that fails at Verified with no cancel
// asked is not a cancel, so it falls through to failure_of and ends as disk.
bool cancelled(const ExportError& error, const std::atomic<bool>& cancel) {
    if (error.is<ee::Cancelled>()) return true;
    const auto* stopped = error.as<ee::Stopped>();
    return stopped != nullptr && stopped->step.kind() == Step::Kind::Verified && cancel.load();
}

// `asked` is the leaf name of the first attempt, while `published.name` is the name actually
// written. For example, "Take.wav" is asked and "Take 2.wav" is published when the first was
// taken. The byte count is capped to 32 bits.
export_wire::ExportedReel exported_reel(const tessal_render::export_::file::ReelExport& published,
                                        const std::string& asked, const wire::RevisionRef& at) {
    return {session::display_name(asked),
            session::display_name(published.name),
            cap32(published.bytes),
            digest(published.sha256),
            digest(published.plan_digest),
            digest(published.audio_digest),
            at,
            published.already_exported,
            published.parent_synced};
}

}  // namespace

std::expected<std::uint64_t, tessal_render::sources::SourceError> Counting::read(
    const tessal_reel::SourceVersion& version, std::uint64_t start, std::uint64_t count, std::vector<double>& out) {
    // A failed read passes through unchanged and adds nothing to the count.
    auto read = inner_.read(version, start, count, out);
    if (!read) return read;
    // The running count saturates at the 64-bit maximum instead of wrapping, and the counter is
    // given that count capped to 32 bits.
    counted_ = *read > std::numeric_limits<std::uint64_t>::max() - counted_ ? std::numeric_limits<std::uint64_t>::max()
                                                                          : counted_ + *read;
    counter_.reach(cap32(counted_));
    return read;
}

std::expected<void, tessal_platform::IoError> ExportSteps::reached(const Step& step,
                                                                   const std::filesystem::path& path) {
    // The test hook is heard first, and any failure it returns stops the export at that step
    // before the commit is considered.
    if (hook_)
        if (auto heard = hook_(step, path); !heard) return heard;
    if (step.kind() != Step::Kind::Verified) return {};
    // The rendered file is verified and nothing is published yet: from here
    // on the job publishes, unless a cancel came first.
    if (counter_.commit(cancel_)) return {};
    return std::unexpected(tessal_platform::IoError{tessal_platform::IoKind::Other, "cancelled before publishing"});
}

// The name must have at least four bytes, no leading dot, and valid UTF-8. Only its last four
// bytes are lowered, ASCII letters only, before being compared. ".wav" passes the length test but
// is refused for its dot, and "take.WAVE" ends in "wave".
bool wav_name(const std::string& name) {
    if (name.size() < 4 || name.front() == '.' || !tessal_platform::utf8::valid(name)) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".wav";
}

// Relies on the name having at least four bytes, which wav_name assures for every name start
// accepts. The number goes before the last four bytes: "Take.wav" with 2 is "Take" + " 2" +
// ".wav".
std::string numbered(const std::string& name, unsigned n) {
    const std::size_t cut = name.size() - 4;
    return name.substr(0, cut) + " " + std::to_string(n) + name.substr(cut);
}

// Only source runs count, and a run whose end is not past its start adds nothing. The sum
// saturates before it is capped, so a very long plan reports the 32-bit maximum instead of a
// wrapped number.
std::uint32_t total_of(const tessal_reel::RenderPlan& plan) {
    std::uint64_t total = 0;
    for (const auto& run : plan.runs()) {
        const auto* source = std::get_if<tessal_reel::plan::SourceRun>(&run.kind);
        if (source == nullptr || source->end <= source->start) continue;
        const std::uint64_t frames = source->end - source->start;
        total = frames > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + frames;
    }
    return cap32(total);
}

ExportFailure failure_of(const ExportError& error, const tessal_reel::RenderPlan& plan,
                         const audition::stage::SourceFactory& sources) {
    // Destination errors split three ways: a place outside the data volume reports card, an
    // existing file reports a taken name, and any other destination error reports that the folder
    // is missing.
    if (const auto* destination = error.as<ee::Destination>()) {
        if (destination->error.is<re::OutsideDataVolume>()) return failure::Card{};
        if (destination->error.is<re::DestinationExists>()) return failure::NameTaken{};
        return failure::NoFolder{};
    }
    if (const auto* mismatch = error.as<ee::ReadbackMismatch>())
        return failure::NotVerified{session::display_name(mismatch->name)};
    // A readback mismatch names the file that failed verification. Render errors go through
    // render_failure, and everything else, such as a step stopped by the hook, is disk.
    if (const auto* render = error.as<ee::ReelRender>()) return render_failure(render->error, plan, sources);
    return failure::Disk{};
}

// The order of checks matters. The path checks need no lock, so a card path or a bad name is
// refused before the session is touched. The session lock covers only the revision test and the
// copying of the shared plan and sources, so the session may change as soon as the lock is
// released without affecting this job.
std::expected<ExportStart, Refusal> start(Exports& exports, std::mutex& session_lock, ReelSession& session,
                                          const op::Export& request) {
    const std::string& destination = request.destination.str();
    if (tessal_store::volumes::path_reaches_volumes(destination)) return refused(ExportRefusal::card);
    const auto leaf = tessal_render::export_::leaf::of(destination);
    if (!leaf || !wav_name(leaf->name)) return refused(ExportRefusal::not_a_wav_name);

    Order order{destination, nullptr, nullptr, std::nullopt, request.at, request.allow_float_headroom};
    {
        std::lock_guard lock(session_lock);
        if (request.at != session.at()) return std::unexpected(Refusal{StaleRevision{}});
        // With nothing staged, an empty audition reports empty, and any other audition state
        // reports over_limit.
        if (!session.staged) {
            return refused(std::holds_alternative<wire::audition_state::Empty>(session.audition)
                               ? ExportRefusal::empty
                               : ExportRefusal::over_limit);
        }
        order.plan = session.staged->first;
        order.sources = session.staged->second;
    }

    // Asked outside the session lock. A busy card refuses the start, and a lease is moved into the
    // order so it is held until the order is destroyed along with the job's work. Any other answer
    // means no lease is needed.
    auto act = exports.acts->for_sources(order.sources->paths());
    if (std::holds_alternative<card::act::Busy>(act)) return refused(ExportRefusal::card_busy);
    if (auto* lease = std::get_if<card::act::Lease>(&act)) order.lease.emplace(std::move(*lease));

    const std::uint32_t total = total_of(*order.plan);
    // The closure owns the order, keeping the plan, the sources and any lease alive for the whole
    // job. It copies the hook, so a test may replace `exports.step_hook` while an earlier job
    // still runs. It is mutable because run takes the order by reference.
    auto work = [order = std::move(order), hook = exports.step_hook](protocol::jobs::Counter& counter,
                                                                     const std::atomic<bool>& cancel) mutable {
        return run(order, counter, cancel, hook);
    };
    // The third argument is the state a job gets when it aborts. A thrown error therefore ends the
    // job as disk, as the digest rule above expects.
    auto started = exports.registry.start(total, std::move(work), state::Refused{failure::Disk{}});
    if (!started) {
        // Busy means another export is running; any other registry refusal is reported as
        // unavailable.
        return refused(started.error() == protocol::jobs::StartRefusal::Busy ? ExportRefusal::busy
                                                                            : ExportRefusal::unavailable);
    }
    return export_start::Started{*started, total};
}

protocol::jobs::WorkEnd<ExportState> run(Order& order, protocol::jobs::Counter& counter,
                                         const std::atomic<bool>& cancel, const StepHook& hook) {
    const auto leaf = tessal_render::export_::leaf::of(order.destination.native());
    // The leaf is taken again from the stored path because run needs its parent folder and name to
    // build the numbered destinations.
    if (!leaf) return state::Refused{failure::NoFolder{}};
    // The registry keeps its flag alive while the work runs; the render and
    // the export only read it.
    const auto token = tessal_render::output::CancelToken::over(const_cast<std::atomic<bool>&>(cancel));
    ExportSteps steps(counter, cancel, hook);
    const tessal_render::export_::file::RevisionNumbers revision{order.at.session, order.at.reel, order.at.revision};

    std::filesystem::path destination = order.destination;
    // Attempt 1 uses the path as given, and attempts 2 to 99 use "<stem> n.wav" in the same
    // folder. Each attempt gets a new provider and a new Counting, so the frame count starts again
    // from zero.
    for (unsigned n = 1;; ++n) {
        if (n > 1) destination = leaf->parent / numbered(leaf->name, n);
        auto provider = order.sources->provider();
        Counting counting(*provider, counter);
        auto exported = tessal_render::export_::file::export_reel_file_with_headroom(
            *order.plan, counting, revision, destination, token, steps, order.allow_float_headroom);
        if (exported) return state::Exported{exported_reel(*exported, leaf->name, order.at)};
        const ExportError& error = exported.error();
        // Only a taken destination leads to another attempt. When the 99th name is also taken, the
        // job ends with NameTaken.
        if (taken(error)) {
            if (n == last_number) return state::Refused{failure::NameTaken{}};
            continue;
        }
        // The cancel is checked before failure_of, so a commit refused because of a cancel ends as
        // Cancelled and not as disk.
        if (cancelled(error, cancel)) return protocol::jobs::Cancelled{};
        return state::Refused{failure_of(error, *order.plan, *order.sources)};
    }
}

ExportState state_of(const Exports& exports, std::uint32_t job) {
    // An unknown job number reports Unknown. A running job reports its done and total counts, a
    // finished job its outcome, and a cancelled job Cancelled.
    const auto found = exports.registry.status(job);
    if (!found) return state::Unknown{};
    return std::visit(Overload{
                          [](const protocol::jobs::Running& r) -> ExportState {
                              return state::Working{r.done, r.total};
                          },
                          [](const protocol::jobs::Finished<ExportState>& f) -> ExportState { return f.outcome; },
                          [](const protocol::jobs::Cancelled&) -> ExportState { return state::Cancelled{}; },
                      },
                      *found);
}

// The tests show the result is true only before the commit at Verified, and false once the job has
// committed or for a number the registry does not know.
bool cancel(Exports& exports, std::uint32_t job) { return exports.registry.cancel(job); }

}  // namespace tessal_host::protocol::reel::export_
