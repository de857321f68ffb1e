// The sample reel as a job of the import slot: admitted like an import, its
// files provided before the reading, appended as one step.
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/reel/testing/domain_seam.hpp"
#include "host/protocol/reel/testing/folder.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessal_host::protocol::reel::jobs::sample_job_test {

namespace {

using namespace reel::testing;
using namespace jobs::testing;
using Seam = ReelDomainTestSeam;
namespace start = import::import_start;
namespace state = import::job_state;
namespace fs = std::filesystem;

// Each test gets a fresh folder and session. The hold launcher queues the domain's work so nothing
// runs until run_held(), which lets tests act between a start and its work.
struct SampleDomain {
    Folder dir;
    std::shared_ptr<ReelDomain> domain = ReelDomain::over(new_session());
    SampleDomain() {
        // Emptied first, so work still queued from an earlier test is not run here.
        held().clear();
        Seam::launcher(*domain, hold);
        Seam::sample_folder(*domain, dir / "tessal-sample-reel-1");
    }
    ReelDomain* operator->() { return domain.get(); }
    wire::ReelSummary summary() {
        return domain->with_session([](ReelSession& s) { return s.summary(); });
    }
};

TEST(SampleJob, IntoAnEmptyReelItStartsTheHistoryAndIntoAFullOneItIsOneStep) {
    SampleDomain d;
    // The first job gets id 1.
    EXPECT_EQ(d->start_sample(), import::ImportStart(start::Started{1, 8}));
    run_held();
    const auto first_state = d->job_state(1);
    const auto* first = std::get_if<state::Finished>(&first_state);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->files.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // Files are named after the recipes, in recipe order, with a .wav suffix.
        EXPECT_EQ(first->files[i].name.str(), std::string(sample::recipes[i].name) + ".wav");
        EXPECT_EQ(first->files[i].outcome,
                  import::ImportOutcome(import::import_outcome::Added{static_cast<std::uint32_t>(i + 1), 1, false}));
    }
    // Eight splices and no undo step: appending into an empty reel starts the history rather than
    // adding a step.
    EXPECT_EQ(first->reel.splices, 8u);
    EXPECT_EQ(first->reel.undo, 0u);

    EXPECT_EQ(d->start_sample(), import::ImportStart(start::Started{2, 8}));
    run_held();
    const auto second_state = d->job_state(2);
    const auto* second = std::get_if<state::Finished>(&second_state);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->files[0].outcome, import::ImportOutcome(import::import_outcome::Added{1, 1, true}));
    // The second run doubles the splices and adds exactly one undo step. Stepping back once
    // returns to the first run's eight, so the whole append is one step.
    EXPECT_EQ(second->reel.splices, 16u);
    EXPECT_EQ(second->reel.undo, 1u);
    d.domain->with_session([](ReelSession& s) { s.step(true); });
    EXPECT_EQ(d.summary().splices, 8u);
}

TEST(SampleJob, ACancelBeforeTheReadingKeepsTheFilesAndAddsNothing) {
    SampleDomain d;
    EXPECT_EQ(d->start_sample(), import::ImportStart(start::Started{1, 8}));
    // Cancelled while held, before the worker has run.
    EXPECT_TRUE(d->cancel(1));
    run_held();
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    EXPECT_EQ(d.summary().splices, 0u);
    // The files are still on disk in the sample folder, even though the cancelled job added no
    // splices.
    for (const auto& r : sample::recipes)
        EXPECT_TRUE(fs::exists(d.dir / "tessal-sample-reel-1" / (std::string(r.name) + ".wav"))) << r.name;
}

TEST(SampleJob, AWorkerThatFailsWhileMakingItsFilesEndsCancelled) {
    SampleDomain d;
    // Throws at the linked step of writing the files, inside the worker.
    Seam::sample_hook(*d.domain, [](sample::WriteStep step) {
        if (step == sample::WriteStep::linked) throw std::runtime_error("a fault inside the worker");
    });
    EXPECT_EQ(d->start_sample(), import::ImportStart(start::Started{1, 8}));
    run_held();
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    EXPECT_FALSE(d->importing());
    EXPECT_EQ(d.summary().splices, 0u);
    // The slot is free again.
    Seam::sample_hook(*d.domain, {});
    EXPECT_EQ(d->start_sample(), import::ImportStart(start::Started{2, 8}));
}

TEST(SampleJob, RoutedOnlyWithASampleFolderAndBusyWhileAnotherJobRuns) {
    auto without = ReelDomain::over(new_session());
    // A domain with no sample folder refuses the operation outright as Unavailable, rather than
    // answering with an import outcome.
    const auto refused = without->dispatch(op::Sample{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<Unavailable>(refused.error())) << refused.error().index();

    SampleDomain d;
    const auto answer = d->dispatch(op::Sample{});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::get<result::Sample>(*answer).outcome, import::ImportStart(start::Started{1, 8}));
    const auto again = d->dispatch(op::Sample{});
    // While job 1 is still held the slot is taken, and the answer names the running job.
    EXPECT_EQ(std::get<result::Sample>(*again).outcome, import::ImportStart(start::Busy{1}));
    // With the session waiting and the held work run, a new sample is refused as RecoveryPending
    // instead of starting.
    d.domain->with_session([](ReelSession& s) { s.waiting = true; });
    run_held();
    EXPECT_EQ(std::get<result::Sample>(*d->dispatch(op::Sample{})).outcome,
              import::ImportStart(start::RecoveryPending{}));
}

}  // namespace

}  // namespace tessal_host::protocol::reel::jobs::sample_job_test
