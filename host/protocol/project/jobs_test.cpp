// Project jobs in process: a dropped recovery settles the reel session's
// `waiting` flag whether its thread never ran or its work aborted, the
// eleven-job example of the registry, and the reel list's changes.
#include "host/protocol/project/jobs.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "host/protocol/reel/testing/domain_seam.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace project_jobs_test {

using namespace tessal_host::protocol::project;
namespace reg = tessal_host::protocol::jobs;
namespace pj = tessal_host::protocol::project::jobs;
namespace reel = tessal_host::protocol::reel;
namespace fx = tessal_host::protocol::project::testing;
namespace fs = std::filesystem;
namespace text = tessal_host::text;
using domain::ReelSession;

namespace {

// Both helpers dereference the result of `make`, so test inputs must be valid paths and labels.
text::HostPath path(const fs::path& p) { return *text::HostPath::make(p.string()); }
text::Label label(const std::string& s) { return *text::Label::make(s); }

// "refused" stands for a run that returns no result; otherwise the encoded JSON answer is
// returned.
std::string answer(ProjectDomain& d, Operation op) {
    auto r = run(d, std::move(op));
    if (!r) return "refused";
    return encode(*r);
}

// Pulls the `JobStart` out of any result type whose `outcome` converts to one. A run with no
// result fails the test and yields a `stopped` refusal.
wire::JobStart start_of(ProjectDomain& d, Operation op) {
    auto r = run(d, std::move(op));
    EXPECT_TRUE(r);
    if (!r) return wire::start::Refused{wire::Code::stopped};
    return std::visit(
        [](auto& res) -> wire::JobStart {
            using R = std::decay_t<decltype(res)>;
            if constexpr (requires(R x) { { x.outcome } -> std::convertible_to<wire::JobStart>; })
                return res.outcome;
            else
                return wire::start::Refused{wire::Code::stopped};
        },
        *r);
}

// The job's final state, waiting (boundedly) for it to end.
reg::State<wire::JobOutcome> ended(ProjectDomain& d, std::uint32_t job) {
    // Polls every millisecond for up to 20,000 rounds while this job is still the running one. A
    // job the registry no longer holds reads as Cancelled.
    for (int i = 0; i < 20'000 && d.jobs().running() == job; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return d.jobs().status(job).value_or(reg::State<wire::JobOutcome>{reg::Cancelled{}});
}

// A start that was not Started fails the expectation and yields job number 0.
std::uint32_t number_of(const wire::JobStart& s) {
    const auto* started = std::get_if<wire::start::Started>(&s);
    EXPECT_NE(started, nullptr);
    return started ? started->job : 0;
}

bool waiting(ProjectDomain& d) {
    // Reads `waiting` under the reel session's lock.
    return d.reel().with_session([](const ReelSession& s) { return s.waiting; });
}

// A project folder whose autosave is newer than its save, left closed.
fs::path project_with_newer_autosave(const fx::Folder& tmp) {
    const fs::path take = tmp / "Take";
    auto d = fx::domain_over(std::nullopt);
    EXPECT_NE(answer(*d, op::SaveAs{path(take)}).find("\"saved\""), std::string::npos);
    // The rename comes after the save, so the autosave written at shutdown is newer than the save
    // and the next open offers a recovery.
    EXPECT_NE(answer(*d, op::Reel{reels::change::Rename{1, label("Verse")}}).find("changed"), std::string::npos);
    d->shut_down();  // autosaves the rename and closes
    EXPECT_TRUE(fs::exists(take / "autosave.json"));
    return take;
}

// A fresh domain with that project's recovery on offer.
std::shared_ptr<ProjectDomain> offering(const fs::path& take) {
    // Opening such a folder must finish with RecoveryOffered and leave the session `waiting`.
    auto d = fx::domain_over(std::nullopt);
    const auto job = number_of(start_of(*d, op::Open{path(take)}));
    const auto state = ended(*d, job);
    const auto* finished = std::get_if<reg::Finished<wire::JobOutcome>>(&state);
    EXPECT_TRUE(finished && std::holds_alternative<wire::outcome::RecoveryOffered>(finished->outcome));
    EXPECT_TRUE(waiting(*d));
    return d;
}

}  // namespace

TEST(ProjectRecoverJob, ARecoveryWhoseThreadCannotStartLeavesNothingWaiting) {
    fx::Folder tmp;
    auto d = offering(project_with_newer_autosave(tmp));
    // With threads refused, the recover job never runs, yet the dropped recovery still has to
    // clear `waiting` and release the folder.
    d->refuse_threads = true;
    EXPECT_EQ(answer(*d, op::Recover{wire::Choice::recover}),
              R"({"op":"project.recover","outcome":{"outcome":"refused","reason":{"code":"stopped"}}})");
    d->refuse_threads = false;
    EXPECT_FALSE(waiting(*d));
    EXPECT_NE(answer(*d, op::State{}).find(R"("document":{"document":"untitled","unsaved":false})"), std::string::npos);
    // The untitled document takes edits again: a new reel gets number 2.
    EXPECT_EQ(answer(*d, op::Reel{reels::change::New{}}),
              R"({"op":"project.reel","outcome":{"outcome":"changed","edited":2,"reel":2}})");
    // The dropped recovery released the folder's lock: it opens again.
    auto again = offering(tmp / "Take");
    EXPECT_TRUE(waiting(*again));
}

TEST(ProjectRecoverJob, ARecoveryWhoseWorkAbortsLeavesNothingWaiting) {
    fx::Folder tmp;
    auto d = offering(project_with_newer_autosave(tmp));
    // The hook throws on the job thread, so the keep_saved work never runs and the registry
    // records `fallback()`.
    d->before_job = [] { throw std::runtime_error("the work aborts"); };
    const auto job = number_of(start_of(*d, op::Recover{wire::Choice::keep_saved}));
    const auto state = ended(*d, job);
    d->before_job = nullptr;
    EXPECT_EQ(state, (reg::State<wire::JobOutcome>{reg::Finished<wire::JobOutcome>{pj::fallback()}}));
    EXPECT_FALSE(waiting(*d));
    EXPECT_EQ(answer(*d, op::Reel{reels::change::New{}}),
              R"({"op":"project.reel","outcome":{"outcome":"changed","edited":2,"reel":2}})");
    // The aborted work never touched the folder, so its autosave is still there.
    EXPECT_TRUE(fs::exists(tmp / "Take" / "autosave.json"));
}

TEST(ProjectRecoverJob, TheUntitledReelWhoseRecoveryAbortsIsOfferedAgain) {
    fx::Folder tmp;
    const fs::path untitled = tmp / "untitled";
    {
        auto d = fx::domain_over(untitled);
        // Two reels are loaded into the untitled session; shutting down leaves them to be offered
        // as a recovery by the next domain.
        d->reel().with_session([](ReelSession& s) { reel::testing::load(s, 2); });
        d->shut_down();
    }
    auto d = fx::domain_over(untitled);
    ASSERT_TRUE(d->start_up());
    d->before_job = [] { throw std::runtime_error("the work aborts"); };
    const auto job = number_of(start_of(*d, op::Recover{wire::Choice::recover}));
    ended(*d, job);
    d->before_job = nullptr;
    // After an aborted recover of the untitled reel, `settle_waiting` finds the recovery offered
    // again and leaves `waiting` set.
    EXPECT_TRUE(waiting(*d));
    EXPECT_NE(answer(*d, op::State{}).find(R"("document":{"document":"recovery")"), std::string::npos);
}

TEST(ProjectJobRegistry, AJobThatAbortsOrNeverRunsChangesNothing) {
    fx::Folder tmp;
    const fs::path take = tmp / "Take";
    {
        auto d = fx::domain_over(std::nullopt);
        ASSERT_NE(answer(*d, op::SaveAs{path(take)}).find("\"saved\""), std::string::npos);
        d->shut_down();
    }
    auto d = fx::domain_over(std::nullopt);
    d->before_job = [] { throw std::runtime_error("the work aborts"); };
    const auto job = number_of(start_of(*d, op::Open{path(take)}));
    // The aborted open leaves the document untitled and the folder's lock file empty.
    EXPECT_EQ(ended(*d, job), (reg::State<wire::JobOutcome>{reg::Finished<wire::JobOutcome>{pj::fallback()}}));
    d->before_job = nullptr;
    EXPECT_NE(answer(*d, op::State{}).find(R"("document":{"document":"untitled")"), std::string::npos);
    EXPECT_EQ(fs::file_size(take / "tessal.lock"), 0u);

    d->refuse_threads = true;
    // A collect refused before its thread starts creates no folder and leaves no job running.
    EXPECT_EQ(answer(*d, op::Collect{path(tmp / "Copy")}),
              R"({"op":"project.collect","outcome":{"outcome":"refused","reason":{"code":"stopped"}}})");
    d->refuse_threads = false;
    EXPECT_FALSE(fs::exists(tmp / "Copy"));
    EXPECT_EQ(d->jobs().running(), std::nullopt);
}

TEST(ProjectJobRegistry, ElevenJobsKeepTheLastEightEnded) {
    fx::Folder tmp;
    auto d = fx::domain_over(std::nullopt);
    ASSERT_NE(answer(*d, op::SaveAs{path(tmp / "Take")}).find("\"saved\""), std::string::npos);
    std::vector<std::uint32_t> numbers;
    for (int i = 0; i < 10; ++i) {
        numbers.push_back(number_of(start_of(*d, op::Search{path(tmp.path())})));
        ended(*d, numbers.back());
    }
    std::atomic<bool> release{false};
    // The eleventh job spins in its hook until released, so it is still running while the registry
    // is inspected.
    d->before_job = [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    numbers.push_back(number_of(start_of(*d, op::Search{path(tmp.path())})));
    const auto busy = start_of(*d, op::Collect{path(tmp / "Copy")});
    EXPECT_EQ(busy, (wire::JobStart{wire::start::Refused{wire::reason::Busy{numbers.back()}}}));
    for (int i = 0; i < 11; ++i) {
        const auto state = d->jobs().status(numbers[i]);
        // With eight ended jobs kept, the first two of the ten finished searches have been
        // dropped, numbers 2 to 9 remain Finished, and number 10 is Running.
        if (i < 2) {
            EXPECT_FALSE(state) << i;
        } else if (i < 10) {
            ASSERT_TRUE(state) << i;
            EXPECT_TRUE(std::holds_alternative<reg::Finished<wire::JobOutcome>>(*state)) << i;
        } else {
            ASSERT_TRUE(state);
            EXPECT_TRUE(std::holds_alternative<reg::Running>(*state));
        }
    }
    // A search never reads its cancel flag: the cancel is taken, the job runs on.
    EXPECT_TRUE(d->jobs().cancel(numbers.back()));
    release = true;
    const auto last = ended(*d, numbers.back());
    EXPECT_TRUE(std::holds_alternative<reg::Finished<wire::JobOutcome>>(last));
    d->before_job = nullptr;
    // Job numbers run on by one each; after 0xFFFFFFFF the next number is 1, so 0 is never issued.
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] == 0xFFFF'FFFFu ? 1 : numbers[i - 1] + 1);
}

TEST(ProjectReelList, ChangesOfTheListAndUndoRemoveReel) {
    auto d = fx::domain_over(std::nullopt);
    const auto change = [&](reels::ReelChange c) { return answer(*d, op::Reel{std::move(c)}); };
    const auto changed = [](unsigned edited, unsigned reel) {
        return R"({"op":"project.reel","outcome":{"outcome":"changed","edited":)" + std::to_string(edited) +
               R"(,"reel":)" + std::to_string(reel) + "}}";
    };
    const auto refused = [](std::string_view code) {
        return R"({"op":"project.reel","outcome":{"outcome":"refused","reason":")" + std::string(code) + R"("}})";
    };
    // A lone reel cannot be removed, an unknown reel cannot be chosen, and nothing can be restored
    // before anything has been removed.
    EXPECT_EQ(change(reels::change::Remove{1}), refused("last_reel"));
    EXPECT_EQ(change(reels::change::Choose{1}), changed(1, 1));
    EXPECT_EQ(change(reels::change::Choose{9}), refused("unknown_reel"));
    EXPECT_EQ(change(reels::change::Restore{}), refused("nothing_removed"));

    // A 255-byte name whose 250th byte ends inside a character: the copy keeps 249.
    EXPECT_EQ(change(reels::change::Rename{1, label(std::string(249, 'a') + "\xc3\xa9" + "bbbb")}), changed(1, 1));
    EXPECT_EQ(change(reels::change::Duplicate{1}), changed(2, 2));
    const auto listed = answer(*d, op::Reels{});
    EXPECT_NE(listed.find(R"({"reel":2,"name":")" + std::string(249, 'a') + R"( copy","splices":0)"), std::string::npos)
        << listed;

    // New reels take numbers 3 and 4. Removing 2, 4 and 1 then leaves three reels to restore.
    EXPECT_EQ(change(reels::change::New{}), changed(3, 3));
    EXPECT_EQ(change(reels::change::New{}), changed(4, 4));
    EXPECT_EQ(change(reels::change::Remove{2}), changed(4, 2));
    EXPECT_EQ(change(reels::change::Remove{4}), changed(3, 4));
    EXPECT_EQ(change(reels::change::Remove{1}), changed(3, 1));
    // Each restore brings one removed reel back; the listing shows a count of 3, 2 and then 1
    // before each restore.
    for (unsigned count : {3u, 2u, 1u}) {
        const auto listing = answer(*d, op::Reels{});
        EXPECT_NE(listing.find(R"("count":)" + std::to_string(count) + "}"), std::string::npos) << listing;
        EXPECT_NE(change(reels::change::Restore{}).find("changed"), std::string::npos);
    }
    EXPECT_TRUE(answer(*d, op::Reels{}).starts_with(R"({"op":"project.reels","reels":[{"reel":1,"name":"aaaaaaaaaa)"));
    EXPECT_NE(answer(*d, op::Reels{}).find(R"("removed":{"removed":"none"})"), std::string::npos);
    // The empty name is accepted as a rename.
    EXPECT_EQ(change(reels::change::Rename{1, label("")}), changed(2, 1));

    // 256 reels at most.
    for (int i = 0; i < 252; ++i) EXPECT_NE(change(reels::change::New{}).find("changed"), std::string::npos);
    EXPECT_EQ(change(reels::change::New{}), refused("too_many_reels"));
    EXPECT_EQ(change(reels::change::Duplicate{1}), refused("too_many_reels"));
    EXPECT_EQ(change(reels::change::Remove{1}).find("changed") != std::string::npos, true);
    EXPECT_EQ(change(reels::change::New{}).find("changed") != std::string::npos, true);
    EXPECT_EQ(change(reels::change::Restore{}), refused("too_many_reels"));
}

}  // namespace project_jobs_test
