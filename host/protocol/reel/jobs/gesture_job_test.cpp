// The gesture job with read and finish steps of the test's own, as the
// return domain's import will give them.
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/reel/testing/domain_seam.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessal_host::protocol::reel::jobs::gesture_job_test {

namespace {

using namespace reel::testing;
using namespace jobs::testing;
using Seam = ReelDomainTestSeam;
namespace gj = gesture_job;
namespace state = import::job_state;

// Satisfies `RowValue` through `source` and `splices`. `outcome` is a marker of the test's own,
// which comes back in `Applied`.
struct Value {
    std::uint32_t source = 0;
    std::uint32_t splices = 0;
    std::string outcome;
};
// Comes back to the finish step inside `Failed` when the read returns it.
struct Error {
    std::string why;
};
using Committed = gj::Committed<Value, Error>;

import::ImportRow refused_row(import::ImportProblem p) {
    // The row the job gives for every outcome but `applied`, and also for the too-long refusal
    // when its problem is `too_long`.
    return {false, *text::Label::make("Returned"), import::import_outcome::Refused{p}};
}

struct Fixture {
    std::shared_ptr<ReelDomain> domain = ReelDomain::over(new_session());
    std::vector<Committed> finished;  // what the finish step was called with
    Fixture() {
        held().clear();
        // The test's launcher keeps each body until `run_held`, so a test can act on the domain
        // between a start and its read.
        Seam::launcher(*domain, hold);
        // The reel starts with two splices of one source, which `append_one` and the splice and
        // source counts below rely on.
        domain->with_session([](ReelSession& s) { load(s, 2, 4'800); });
    }
    wire::RevisionRef at() {
        return domain->with_session([](ReelSession& s) { return s.at(); });
    }
    wire::ReelSummary summary() {
        return domain->with_session([](ReelSession& s) { return s.summary(); });
    }
    template <class Read>
    std::expected<std::uint32_t, gj::StartRefusal> start(Read read, std::optional<wire::RevisionRef> at_ = {}) {
        // By default the start is made at the current revision. The finish step records each
        // `Committed` it receives in `finished`.
        return domain->start_gesture<Value, Error>(at_.value_or(at()), *text::Label::make("Returned"), std::move(read),
                                                   [this](Committed c) { finished.push_back(std::move(c)); });
    }
    import::ImportRow row() {
        const auto s = domain->job_state(last);
        const auto* f = std::get_if<state::Finished>(&s);
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(f && f->files.size() == 1);
        if (f && !f->files.empty()) return f->files[0];
        // A fallback row that matches no expected row, so a missing or wrong phase fails the
        // comparison instead of crashing.
        return refused_row(import::ImportProblem::unavailable);
    }
    std::uint32_t last = 0;
};

// A read that registers a second source and appends one splice of it.
std::expected<gj::GestureRead<Value>, Error> append_one(gj::Against against, std::uint64_t frames = 4'800) {
    EXPECT_EQ(against.revision.splices().size(), 2u);
    auto registry = registry_of({9'600, frames});
    const auto version = version_of(registry, 2);
    auto span = *tessal_reel::SourceSpan::make(version, 0, frames, tessal_reel::StereoMapping::stereo(), {});
    std::vector<tessal_reel::EditCommand> edits{
        tessal_reel::edit::command::Insert{2, {}, {tessal_reel::Span(span)}}};
    return gj::GestureRead<Value>{std::move(edits), std::move(registry), Value{2, 1, "imported"}};
}

TEST(GestureJob, AppliedWithEditsAsOneStepAndWithoutAsNoRevision) {
    Fixture f;
    const auto before = f.summary();
    auto started = f.start([](gj::Against a) { return append_one(std::move(a)); });
    ASSERT_TRUE(started.has_value());
    f.last = *started;
    // Before the held body runs, the job reports zero of one item done.
    EXPECT_EQ(f.domain->job_state(f.last), import::JobState(state::Running{0, 1}));
    run_held();
    ASSERT_EQ(f.finished.size(), 1u);
    const auto* applied = std::get_if<gj::committed::Applied<Value>>(&f.finished[0]);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied->value.outcome, "imported");
    EXPECT_EQ(applied->summary.splices, 3u);
    // The edits land as exactly one undo step, and the new source makes 2.
    EXPECT_EQ(applied->summary.undo, before.undo + 1);
    EXPECT_EQ(applied->summary.sources, 2u);
    EXPECT_EQ(f.row(), (import::ImportRow{false, *text::Label::make("Returned"),
                                          import::import_outcome::Added{2, 1, false}}));

    // No edits: the reel as it is, no new revision, the registry unchanged.
    const auto now = f.summary();
    started = f.start([](gj::Against) {
        // The read's registry of one source is discarded because there are no edits, so the
        // summary stays equal to `now`.
        return std::expected<gj::GestureRead<Value>, Error>(gj::GestureRead<Value>{{}, registry_of({1}), {7, 0, "none"}});
    });
    ASSERT_TRUE(started.has_value());
    // Numbers run in sequence from one start to the next.
    EXPECT_EQ(*started, f.last + 1);
    f.last = *started;
    run_held();
    ASSERT_EQ(f.finished.size(), 2u);
    EXPECT_EQ(std::get<gj::committed::Applied<Value>>(f.finished[1]).summary, now);
    EXPECT_EQ(f.summary(), now);
    EXPECT_EQ(f.row().outcome, import::ImportOutcome(import::import_outcome::Added{7, 0, false}));
}

TEST(GestureJob, AnEditWhileItReadsMovesIt) {
    Fixture f;
    f.last = *f.start([](gj::Against a) { return append_one(std::move(a)); });
    f.domain->with_session([](ReelSession& s) {
        // An edit under the session lock between the start and the read changes `at()`, so the
        // commit sees a moved revision.
        const auto answer = s.unless_waiting(Gesture{gesture::Rename{1, *text::Label::make("moved on")}});
        EXPECT_TRUE(std::holds_alternative<wire::gesture_outcome::Applied>(answer));
    });
    run_held();
    ASSERT_EQ(f.finished.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<gj::committed::Moved>(f.finished[0]));
    // A moved job shows as a refused row with `other`, and nothing is applied.
    EXPECT_EQ(f.row(), refused_row(import::ImportProblem::other));
    EXPECT_EQ(f.summary().splices, 2u);
    EXPECT_EQ(f.summary().sources, 1u);
}

TEST(GestureJob, ATooLongReelIsRefusedAndTheRegistryRestored) {
    Fixture f;
    f.last = *f.start([](gj::Against a) {
        auto read = append_one(std::move(a));
        // A silence of 2^32 frames makes `apply` refuse the edits with `too_long`.
        auto silence = *tessal_reel::Span::silence(std::uint64_t{1} << 32);
        read->edits.push_back(tessal_reel::edit::command::Insert{3, {}, {silence}});
        return read;
    });
    run_held();
    ASSERT_EQ(f.finished.size(), 1u);
    const auto* refused = std::get_if<gj::committed::Refused>(&f.finished[0]);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->refusal.code, wire::GestureCode::too_long);
    EXPECT_EQ(f.row(), refused_row(import::ImportProblem::too_long));
    EXPECT_EQ(f.summary().splices, 2u);
    // With one source, the swapped-in registry has been restored after the refusal.
    EXPECT_EQ(f.summary().sources, 1u);
}

TEST(GestureJob, ACancelWhileItReadsEndsItAndLaterOnesAreNotTaken) {
    Fixture f;
    f.last = *f.start([](gj::Against a) { return append_one(std::move(a)); });
    // The cancel is taken while the job still waits to read. The read still runs, but its result
    // is never committed.
    EXPECT_TRUE(f.domain->cancel(f.last));
    run_held();
    ASSERT_EQ(f.finished.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<gj::committed::Cancelled>(f.finished[0]));
    EXPECT_EQ(f.domain->job_state(f.last), import::JobState(state::Cancelled{}));
    EXPECT_EQ(f.summary().splices, 2u);

    // Finished: a cancel answers false.
    f.last = *f.start([](gj::Against a) { return append_one(std::move(a)); });
    run_held();
    // Once the phase is final, a cancel is refused.
    EXPECT_FALSE(f.domain->cancel(f.last));
    EXPECT_EQ(f.summary().splices, 3u);
}

TEST(GestureJob, AFailedOrAbortedReadIsARefusedRow) {
    Fixture f;
    f.last = *f.start(
        [](gj::Against) { return std::expected<gj::GestureRead<Value>, Error>(std::unexpected(Error{"no blob"})); });
    run_held();
    ASSERT_EQ(f.finished.size(), 1u);
    EXPECT_EQ(std::get<gj::committed::Failed<Error>>(f.finished[0]).error.why, "no blob");
    EXPECT_EQ(f.row(), refused_row(import::ImportProblem::other));

    f.last = *f.start([](gj::Against) -> std::expected<gj::GestureRead<Value>, Error> {
        // A throwing read becomes `Aborted`, and the row is the same as for a failed one.
        throw std::runtime_error("a fault inside the read");
    });
    run_held();
    ASSERT_EQ(f.finished.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<gj::committed::Aborted>(f.finished[1]));
    EXPECT_EQ(f.row(), refused_row(import::ImportProblem::other));
    // Both outcomes leave the phase final, so the slot is no longer busy.
    EXPECT_FALSE(f.domain->importing());
}

TEST(GestureJob, TheStartIsRefusedBusyStaleOrPendingWithoutANumber) {
    Fixture f;
    const auto first = *f.start([](gj::Against a) { return append_one(std::move(a)); });
    // While it reads, another gesture job or an import is busy.
    EXPECT_EQ(f.start([](gj::Against a) { return append_one(std::move(a)); }),
              std::unexpected(gj::StartRefusal(gj::start_refusal::Busy{first})));
    // A file import is refused busy with the gesture job's number, since the two share the slot.
    EXPECT_EQ(f.domain->start({}, std::nullopt), import::ImportStart(import::import_start::Busy{first}));
    run_held();
    wire::RevisionRef stale = f.at();
    // A revision one past the current one is stale.
    stale.revision += 1;
    EXPECT_EQ(f.start([](gj::Against a) { return append_one(std::move(a)); }, stale),
              std::unexpected(gj::StartRefusal(gj::start_refusal::StaleRevision{})));
    f.domain->with_session([](ReelSession& s) { s.waiting = true; });
    EXPECT_EQ(f.start([](gj::Against a) { return append_one(std::move(a)); }),
              std::unexpected(gj::StartRefusal(gj::start_refusal::RecoveryPending{})));
    f.domain->with_session([](ReelSession& s) { s.waiting = false; });
    // The refused starts used no number.
    EXPECT_EQ(f.start([](gj::Against a) { return append_one(std::move(a)); }), first + 1);
    // The refused starts never called the finish step; only the first job did.
    EXPECT_TRUE(f.finished.size() == 1u);
}

TEST(GestureJob, AJobWhoseThreadCannotStartIsCancelledAndItsCallerTold) {
    Fixture f;
    Seam::launcher(*f.domain, cannot_start);
    f.last = *f.start([](gj::Against a) { return append_one(std::move(a)); });
    // The state is already cancelled on return from `start`, because the finish step ran on the
    // caller's thread.
    EXPECT_EQ(f.domain->job_state(f.last), import::JobState(state::Cancelled{}));
    ASSERT_EQ(f.finished.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<gj::committed::Cancelled>(f.finished[0]));
}

}  // namespace

}  // namespace tessal_host::protocol::reel::jobs::gesture_job_test
