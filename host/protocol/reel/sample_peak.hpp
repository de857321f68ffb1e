#pragma once
// The sample peak of the splice under inspection: its largest absolute
// sample, both channels, in the reel as rendered, measured on a worker thread
// ("reel-sample-peak"). One measurement at a time: asking for another splice
// abandons the previous one, and every commit ends it. An abandoned render
// stops at its next source read.
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/reel/wire_peaks.hpp"
#include "platform/move_only_function.hpp"
#include "reel/plan.hpp"
#include "render/sources.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tessal_host::protocol::reel::sample_peak {

using audition::stage::SourceFactory;
using Flag = std::shared_ptr<std::atomic<bool>>;

// A measurement waiting for the worker.
struct Request {
    tessal_reel::plan::SharedPlan plan;
    std::shared_ptr<const SourceFactory> sources;
    Flag cancel;
    std::uint64_t index = 0;  // the splice's position among the plan's planned splices
};

// A provider that fails every read with `Unknown` once its flag is set.
class Interruptible final : public tessal_render::sources::SourceProvider {
public:
    Interruptible(std::unique_ptr<tessal_render::sources::SourceProvider> inner, Flag cancel)
        : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
    std::expected<std::uint64_t, tessal_render::sources::SourceError> read(const tessal_reel::SourceVersion& version,
                                                                          std::uint64_t start, std::uint64_t count,
                                                                          std::vector<double>& out) override;

private:
    std::unique_ptr<tessal_render::sources::SourceProvider> inner_;
    Flag cancel_;
};

using Launcher = bool (*)(std::string_view name, tessal_platform::MoveOnlyFunction<void()> body);

struct SamplePeaksTestSeam;

class SamplePeaks {
public:
    // Idle, over the process's card acts.
    SamplePeaks();

    // The outcome for `splice` of `plan` (found at its position among the
    // planned splices): the current measurement's when it is of that splice,
    // else `building` as a new one starts. `unavailable` when the splice is not
    // in the plan or no worker can start.
    wire::SamplePeakOutcome request(tessal_reel::plan::SharedPlan plan, std::shared_ptr<const SourceFactory> sources,
                                    std::uint32_t splice);
    // Ends the current measurement when it is of `splice`, or whatever its
    // splice when none is given.
    void cancel(std::optional<std::uint32_t> splice);

private:
    friend struct SamplePeaksTestSeam;
    struct State;
    SamplePeaks(std::shared_ptr<card::act::CardActs> acts, Launcher launch);
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

// What a finished measurement answers: `silent` for 0, `measured` in
// hundredths of a dBFS, `unavailable` for a peak that is not finite.
wire::SamplePeakOutcome outcome_of(float peak);

}  // namespace tessal_host::protocol::reel::sample_peak

namespace tessal_host::protocol::reel {
using sample_peak::SamplePeaks;
}  // namespace tessal_host::protocol::reel
