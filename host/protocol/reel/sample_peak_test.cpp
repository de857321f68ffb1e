// The sample peak of the inspected splice: one measurement at a time on its
// worker, abandoned by a request for another splice, by a cancel or a commit,
// and forgotten when the card is busy.
#include "host/protocol/reel/sample_peak.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/fake_sources.hpp"
#include "host/protocol/reel/testing/reels.hpp"
#include "host/protocol/jobs.hpp"
#include "reel/compile.hpp"
#include "render/profile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessal_host::protocol::reel::sample_peak {

// Builds a `SamplePeaks` over the process card acts with a launcher the test chooses.
struct SamplePeaksTestSeam {
    static SamplePeaks make(Launcher launch) { return SamplePeaks(card::act::process::ACTS(), launch); }
};

namespace sample_peak_test {

namespace {

using Seam = SamplePeaksTestSeam;
using reel::testing::FakeFactory;
using reel::testing::FakeReads;
namespace out = wire::sample_peak;

// Worker bodies queued by `hold` instead of run, so a test can run the worker synchronously with
// `run_held` and count launches with `size()`.
std::vector<tessal_platform::MoveOnlyFunction<void()>>& held() {
    static std::vector<tessal_platform::MoveOnlyFunction<void()>> bodies;
    return bodies;
}
// Always reports a successful launch. Since `running` stays true until the body runs,
// `held().size()` counts how many times `request` launched a worker.
bool hold(std::string_view, tessal_platform::MoveOnlyFunction<void()> body) {
    held().push_back(std::move(body));
    return true;
}
// Makes every launch fail, so `request` rolls back and answers `Unavailable`.
bool cannot_start(std::string_view, tessal_platform::MoveOnlyFunction<void()>) { return false; }
void run_held() {
    // Moving the bodies out before running them leaves `held()` empty afterwards, which the tests
    // check.
    auto bodies = std::move(held());
    held().clear();
    for (auto& b : bodies) b();
}

// Three splices of `length` frames over one 48 kHz stereo source.
tessal_reel::plan::SharedPlan plan_of(std::uint64_t length = 4'800) {
    auto registry = reel::testing::registry_of({3 * length});
    auto splices = reel::testing::equal_splices(reel::testing::version_of(registry, 1), 3, length);
    auto arrangement = reel::testing::arrangement_of(std::move(splices));
    return *tessal_reel::compile::compile(arrangement.current(), tessal_render::profile::mg204_target());
}

// Every sample of every channel reads `v`, so a finished measurement's peak is `|v|`.
std::shared_ptr<FakeReads> constant(double v) {
    auto reads = std::make_shared<FakeReads>();
    reads->sample = [v](std::uint64_t, std::uint16_t) { return v; };
    return reads;
}

wire::SamplePeakOutcome measured(std::int32_t hundredths) { return out::Measured{hundredths}; }

TEST(SamplePeak, PeaksInHundredthsOfADecibel) {
    // 20·log10(0.5) ≈ −6.02 dB, which is −602 hundredths. Likewise 2.0 gives +602 and 1.5 gives
    // 20·log10(1.5) ≈ 3.52 dB, which is 352.
    EXPECT_EQ(outcome_of(0.5f), measured(-602));
    EXPECT_EQ(outcome_of(1.0f), measured(0));
    EXPECT_EQ(outcome_of(2.0f), measured(602));
    EXPECT_EQ(outcome_of(1.5f), measured(352));
    EXPECT_EQ(outcome_of(0.0f), wire::SamplePeakOutcome(out::Silent{}));
    EXPECT_EQ(outcome_of(std::numeric_limits<float>::infinity()), wire::SamplePeakOutcome(out::Unavailable{}));
}

TEST(SamplePeak, OneRenderPerSpliceAskedAgainAndItsResultKept) {
    held().clear();
    SamplePeaks peaks = Seam::make(hold);
    auto reads = constant(0.5);
    auto factory = std::make_shared<FakeFactory>(reads);
    const auto plan = plan_of();
    EXPECT_EQ(peaks.request(plan, factory, 2), wire::SamplePeakOutcome(out::Building{}));
    EXPECT_EQ(peaks.request(plan, factory, 2), wire::SamplePeakOutcome(out::Building{}));
    // The second request for splice 2 found it current and did not launch again.
    EXPECT_EQ(held().size(), 1u);
    run_held();
    const int reads_of_one = reads->reads;
    EXPECT_GT(reads_of_one, 0);
    // The stored outcome is returned without rendering again, as the unchanged read count below
    // shows.
    EXPECT_EQ(peaks.request(plan, factory, 2), measured(-602));
    EXPECT_EQ(peaks.request(plan, factory, 2), measured(-602));
    EXPECT_EQ(reads->reads, reads_of_one);
    EXPECT_TRUE(held().empty());
    // A splice the plan does not hold.
    EXPECT_EQ(peaks.request(plan, factory, 9), wire::SamplePeakOutcome(out::Unavailable{}));
    EXPECT_EQ(peaks.request(plan, factory, 2), measured(-602));
}

TEST(SamplePeak, CancelEndsOnlyTheSpliceNamedOrAny) {
    held().clear();
    SamplePeaks peaks = Seam::make(hold);
    auto factory = std::make_shared<FakeFactory>(constant(0.0));
    const auto plan = plan_of();
    peaks.request(plan, factory, 1);
    run_held();
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Silent{}));
    // Splice 2 is not current, so this cancel does nothing and the measured result for splice 1
    // survives.
    peaks.cancel(2);
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Silent{}));
    peaks.cancel(1);
    // After `cancel(1)`, `current` is gone, so this request starts over in `Building` and queues a
    // new worker body.
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Building{}));
    peaks.cancel(std::nullopt);
    run_held();  // the cancelled request was dropped: nothing to measure
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Building{}));
}

TEST(SamplePeak, AnotherSpliceAbandonsTheRenderAtItsNextRead) {
    SamplePeaks peaks = Seam::make(protocol::jobs::detail::launch_detached);
    // Long splices, so a render needs more than one source read. Source `a` is closed so its
    // reader blocks inside its first read until `open`.
    const auto plan = plan_of(96'000);
    auto a = constant(0.5);
    a->close();
    auto b = constant(2.0);
    EXPECT_EQ(peaks.request(plan, std::make_shared<FakeFactory>(a), 1), wire::SamplePeakOutcome(out::Building{}));
    // Waits until A's worker is inside a read. The request for splice 3 then sets A's flag while
    // that read is blocked.
    a->wait_for_reader();
    EXPECT_EQ(peaks.request(plan, std::make_shared<FakeFactory>(b), 3), wire::SamplePeakOutcome(out::Building{}));
    a->open();
    wire::SamplePeakOutcome got = out::Building{};
    // Polling the same splice returns the stored outcome, so this loop only waits for B's
    // measurement. B reads 2.0 everywhere, giving +602.
    while (std::holds_alternative<out::Building>(got)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        got = peaks.request(plan, std::make_shared<FakeFactory>(b), 3);
    }
    EXPECT_EQ(got, measured(602));
    // A's render read the block it was in and no more.
    EXPECT_EQ(a->reads, 1);
}

TEST(SamplePeak, AWorkerThatCannotStartAnswersUnavailable) {
    SamplePeaks peaks = Seam::make(cannot_start);
    const auto plan = plan_of();
    auto factory = std::make_shared<FakeFactory>(constant(0.5));
    // Each failed launch rolls the state back, so the second request tries to launch again and
    // fails the same way.
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Unavailable{}));
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Unavailable{}));
}

TEST(SamplePeak, AnUnreadableSourceIsUnavailable) {
    held().clear();
    SamplePeaks peaks = Seam::make(hold);
    auto reads = constant(0.5);
    // Every read fails, so `splice_peak` yields nothing and the stored outcome stays
    // `Unavailable`.
    reads->failure = tessal_render::sources::SourceError{tessal_render::sources::source_error::ContentChanged{}};
    peaks.request(plan_of(), std::make_shared<FakeFactory>(reads), 1);
    run_held();
    EXPECT_EQ(peaks.request(plan_of(), std::make_shared<FakeFactory>(reads), 1),
              wire::SamplePeakOutcome(out::Unavailable{}));
}

// A source on a card while a capture runs: the measurement is forgotten, and
// the next request starts it again.
TEST(SamplePeak, ABusyCardMakesTheMeasurementForgotten) {
    held().clear();
    // Holding the capture act makes the card busy for the factory's card path. `measure` then
    // returns `Forget` before any read, and `Current` is dropped.
    auto capture = card::act::process::ACTS()->take(card::act::CardAct::capture);
    ASSERT_TRUE(capture.has_value());
    SamplePeaks peaks = Seam::make(hold);
    auto reads = constant(0.5);
    auto factory = std::make_shared<FakeFactory>(reads, std::vector<std::string>{"/Volumes/CARD/a.wav"});
    const auto plan = plan_of();
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Building{}));
    run_held();
    EXPECT_EQ(reads->reads, 0);
    // With `Current` dropped, the same splice launches a new worker instead of returning a stale
    // `Building`.
    EXPECT_EQ(peaks.request(plan, factory, 1), wire::SamplePeakOutcome(out::Building{}));
    EXPECT_EQ(held().size(), 1u);
    capture.reset();
    run_held();
    EXPECT_EQ(peaks.request(plan, factory, 1), measured(-602));
}

TEST(SamplePeak, TheSessionMeasuresItsStagedPlanAndACommitEndsTheMeasurement) {
    held().clear();
    auto s = reel::testing::new_session();
    s.sample_peaks = Seam::make(hold);
    // With nothing staged, the session answers `Unavailable` and no worker is launched.
    EXPECT_EQ(s.sample_peak(1), wire::SamplePeakOutcome(out::Unavailable{}));  // nothing staged
    EXPECT_TRUE(held().empty());
    reel::testing::load(s, 3);
    s.sample_peaks = Seam::make(hold);
    EXPECT_EQ(s.sample_peak(1), wire::SamplePeakOutcome(out::Building{}));
    // The commit ends the measurement, so the held worker finds no pending request and a later ask
    // launches again.
    s.commit();
    run_held();  // its request was dropped by the commit
    EXPECT_EQ(s.sample_peak(1), wire::SamplePeakOutcome(out::Building{}));
    EXPECT_EQ(held().size(), 1u);
}

}  // namespace

}  // namespace sample_peak_test

}  // namespace tessal_host::protocol::reel::sample_peak
