#pragma once
// `reel.export`: the revision the window shows, rendered into one new WAV file
// at the place the save dialog chose, as a background job of the registry
// "tessal-reel-export". The start decides whether the job may run and what it
// renders; the job picks the first free name ("Take.wav", "Take 2.wav" …),
// counts the source frames read as its progress, and may be cancelled until
// the rendered file has been verified, the point after which it publishes.
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/frames.hpp"
#include "host/protocol/jobs.hpp"
#include "host/protocol/reel/export_wire.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/reel/session.hpp"
#include "render/export/error.hpp"
#include "render/export/steps.hpp"
#include "render/sources.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessal_host::protocol::reel::export_ {

using export_wire::ExportFailure;
using export_wire::ExportStart;
using export_wire::ExportState;
using tessal_render::export_::ExportError;
using tessal_render::export_::Step;

using Registry = protocol::jobs::Jobs<ExportState>;

// Heard at each step the export service reports, before the job's own
// handling of it; a failure stops the export there. Tests only.
using StepHook =
    std::function<std::expected<void, tessal_platform::IoError>(const Step&, const std::filesystem::path&)>;

// The reel domain's exports: one job at a time, and the 8 last ones kept.
struct Exports {
    explicit Exports(std::shared_ptr<card::act::CardActs> card_acts)
        : registry("tessal-reel-export"), acts(std::move(card_acts)) {}

    Registry registry;
    std::shared_ptr<card::act::CardActs> acts;
    StepHook step_hook;  // a test's; empty in the host
};

// What a job owns from its start to its end.
struct Order {
    std::filesystem::path destination;  // as the client gave it
    tessal_reel::plan::SharedPlan plan;
    std::shared_ptr<const audition::stage::SourceFactory> sources;
    std::optional<card::act::Lease> lease;  // when a source lies on a card
    wire::RevisionRef at;
    bool allow_float_headroom = false;
};

// The provider handed to the render: reads through the attempt's own
// provider and raises the job's progress by the source frames read.
class Counting final : public tessal_render::sources::SourceProvider {
public:
    Counting(tessal_render::sources::SourceProvider& inner, protocol::jobs::Counter& counter)
        : inner_(inner), counter_(counter) {}

    std::expected<std::uint64_t, tessal_render::sources::SourceError> read(const tessal_reel::SourceVersion& version,
                                                                          std::uint64_t start, std::uint64_t count,
                                                                          std::vector<double>& out) override;

    std::uint64_t counted() const { return counted_; }

private:
    tessal_render::sources::SourceProvider& inner_;
    protocol::jobs::Counter& counter_;
    std::uint64_t counted_ = 0;
};

// The observer handed to the export service: at `Verified`, nothing yet
// published, the job commits to publishing unless it was cancelled first.
class ExportSteps final : public tessal_render::export_::Steps {
public:
    ExportSteps(protocol::jobs::Counter& counter, const std::atomic<bool>& cancel, const StepHook& hook)
        : counter_(counter), cancel_(cancel), hook_(hook) {}

    std::expected<void, tessal_platform::IoError> reached(const Step& step,
                                                          const std::filesystem::path& path) override;

private:
    protocol::jobs::Counter& counter_;
    const std::atomic<bool>& cancel_;
    const StepHook& hook_;
};

// The start, on the main thread. Only the test of `at` and the taking of the
// staged plan run under the session lock; the answer is an `ExportStart`, or
// `stale_revision` when `at` is not the current revision.
std::expected<ExportStart, Refusal> start(Exports& exports, std::mutex& session_lock, ReelSession& session,
                                          const op::Export& request);

// The job's work: attempts under the asked name and then its numbered names.
protocol::jobs::WorkEnd<ExportState> run(Order& order, protocol::jobs::Counter& counter,
                                         const std::atomic<bool>& cancel, const StepHook& hook);

// `reel.export_job`.
ExportState state_of(const Exports& exports, std::uint32_t job);
// `reel.export_cancel`: whether a running job that had not committed was asked to stop.
bool cancel(Exports& exports, std::uint32_t job);

// Whether a file name may be an export's: plain, visible, valid UTF-8, ending
// in ".wav" with ASCII letters in any case.
bool wav_name(const std::string& name);
// The nth name of a taken one: "Take.WAV" gives "Take 2.WAV" for 2.
std::string numbered(const std::string& name, unsigned n);
// The source frames the plan's runs read, capped to 32 bits.
std::uint32_t total_of(const tessal_reel::RenderPlan& plan);
// The failure that ends a job whose attempt failed with `error` (never a
// cancel, never a taken destination).
ExportFailure failure_of(const ExportError& error, const tessal_reel::RenderPlan& plan,
                         const audition::stage::SourceFactory& sources);

}  // namespace tessal_host::protocol::reel::export_
