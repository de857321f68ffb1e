/*
 * Tests the job registry in layers: the progress arithmetic and JobCell's rules without threads,
 * job numbering from a random or chosen start, and whole registries whose jobs run on real
 * threads. JobsTestSeam reaches the private constructor so a test can fix the last issued number
 * and swap in a launcher that always fails. Threaded tests hold a job open with a Gate: the work
 * signals reached, the test reads status or cancels, then opens the gate and polls with settled
 * until the job no longer runs.
 */
#include "host/protocol/jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>

namespace tessal_host::protocol::jobs {

// Builds registries with a chosen last number and thread launcher.
struct JobsTestSeam {
    template <class T>
    static std::unique_ptr<Jobs<T>> make(std::string name, std::uint32_t last,
                                         detail::Launcher launch = detail::launch_detached) {
        // Plain new because the constructor taking last and launch is private and only this friend
        // struct can call it; make_unique could not.
        return std::unique_ptr<Jobs<T>>(new Jobs<T>(std::move(name), last, launch));
    }
};

}  // namespace tessal_host::protocol::jobs

namespace protocol_jobs_test {

using namespace tessal_host::protocol::jobs;

namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
using Registry = Jobs<std::string>;

// Work that ignores its counter and cancel flag and finishes at once with a copy of outcome.
Registry::Work returns(std::string outcome) {
    return [outcome](Counter&, const std::atomic<bool>&) -> WorkEnd<std::string> {
        return outcome;
    };
}

// Waits (without a deadline of its own: the test's timeout bounds it) until
// the job is no longer running, and gives its final state.
State<std::string> settled(const Registry& jobs, std::uint32_t number) {
    // Polls once a millisecond; each status call takes the registry lock and copies the state.
    for (;;) {
        auto state = jobs.status(number);
        if (!state || !std::holds_alternative<Running>(*state)) return *state;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Collapses a state into one comparable string: the outcome when finished, otherwise <unknown> for
// no entry, <cancelled> or <running>.
std::string outcome_of(const Registry& jobs, std::uint32_t number) {
    auto state = jobs.status(number);
    if (!state) return "<unknown>";
    if (auto* finished = std::get_if<Finished<std::string>>(&*state)) return finished->outcome;
    return std::holds_alternative<Cancelled>(*state) ? "<cancelled>" : "<running>";
}

// A job held open by the test: the work reports that it reached its gate,
// then waits for the test to let it go.
struct Gate {
    // Set by the work when it arrives at the gate; the test waits on its future before looking at
    // the job.
    std::promise<void> reached;
    std::promise<void> open;
    // Declared after open because members initialize in declaration order, so open exists when its
    // future is taken; shared so the job's thread can wait while the test keeps the promise.
    std::shared_future<void> opened = open.get_future().share();
};

// A Launcher that makes no thread, to drive start into its ThreadFailed path.
bool launch_fails(std::string_view, tessal_platform::MoveOnlyFunction<void()>) { return false; }

}  // namespace

// Table-driven: each case applies one operation to a copy of before and compares the whole
// Running. "add may pass total" shows that add does not clamp to total, unlike reach.
TEST(JobCounters, ArithmeticOfAddReachAndTotal) {
    struct Case {
        const char* what;
        Running before;
        void (*act)(Running&);
        Running after;
    } cases[] = {
        {"add", {5, 10, false}, [](Running& r) { detail::add(r, 3); }, {8, 10, false}},
        {"add saturates", {5, 10, false}, [](Running& r) { detail::add(r, u32_max); }, {u32_max, 10, false}},
        {"add may pass total", {9, 10, false}, [](Running& r) { detail::add(r, 5); }, {14, 10, false}},
        {"reach stops at total", {0, 40, false}, [](Running& r) { detail::reach(r, 50); }, {40, 40, false}},
        {"reach never goes back", {20, 40, false}, [](Running& r) { detail::reach(r, 10); }, {20, 40, false}},
        {"reach forward", {20, 40, false}, [](Running& r) { detail::reach(r, 30); }, {30, 40, false}},
        {"total lowers done", {20, 40, false}, [](Running& r) { detail::set_total(r, 10); }, {10, 10, false}},
        {"total raises", {20, 40, false}, [](Running& r) { detail::set_total(r, 100); }, {20, 100, false}},
    };
    for (auto& c : cases) {
        Running r = c.before;
        c.act(r);
        EXPECT_EQ(r, c.after) << c.what;
    }
}

// Through JobCell, 5 plus u32 max saturates at u32 max and total 4 then lowers done to 4; once
// settled, every counter call, commit and take_cancel leaves the state and the flag untouched.
TEST(JobCounters, ActOnlyWhileRunning) {
    std::atomic<bool> cancel{false};
    detail::JobCell<std::string> cell(10);
    cell.add(5);
    cell.add(u32_max);
    EXPECT_EQ(std::get<Running>(cell.read()), (Running{u32_max, 10, false}));
    cell.total(4);
    EXPECT_EQ(std::get<Running>(cell.read()), (Running{4, 4, false}));

    cell.settle(Finished<std::string>{"done"});
    cell.add(1);
    cell.reach(4);
    cell.total(99);
    EXPECT_FALSE(cell.commit(cancel));
    EXPECT_FALSE(cell.take_cancel(cancel));
    EXPECT_FALSE(cancel.load());
    EXPECT_EQ(cell.read(), (State<std::string>(Finished<std::string>{"done"})));
}

// Whichever of commit and take_cancel goes first wins: commit first refuses the cancel and leaves
// the flag false; cancel first sets the flag and makes commit fail, with the state still Running
// but uncommitted.
TEST(JobCounters, CommitAndCancelExcludeEachOther) {
    {
        std::atomic<bool> cancel{false};
        detail::JobCell<std::string> cell(1);
        EXPECT_TRUE(cell.commit(cancel));
        EXPECT_FALSE(cell.take_cancel(cancel));
        EXPECT_FALSE(cancel.load());
        EXPECT_TRUE(std::get<Running>(cell.read()).committed);
    }
    {
        std::atomic<bool> cancel{false};
        detail::JobCell<std::string> cell(1);
        EXPECT_TRUE(cell.take_cancel(cancel));
        EXPECT_TRUE(cancel.load());
        EXPECT_FALSE(cell.commit(cancel));
        EXPECT_FALSE(std::get<Running>(cell.read()).committed);
    }
}

// 64 draws stay within 1 to 0x7fffffff; next_number sends max and 0 to 1 and otherwise adds one.
TEST(JobNumbers, ProcessStartIsANonZero31BitValue) {
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t start = process_start();
        EXPECT_GE(start, 1u);
        EXPECT_LE(start, 0x7fff'ffffu);
    }
    EXPECT_EQ(detail::next_number(u32_max), 1u);
    EXPECT_EQ(detail::next_number(0), 1u);
    EXPECT_EQ(detail::next_number(41), 42u);
}

// The public constructor draws a random start per registry, so each first number is start plus
// one, at most 0x80000000.
TEST(JobNumbers, EachRegistryStartsFromItsOwnValue) {
    Registry a("jobs-a");
    Registry b("jobs-b");
    auto first_a = a.start(0, returns("a"), "failed");
    auto first_b = b.start(0, returns("b"), "failed");
    ASSERT_TRUE(first_a && first_b);
    EXPECT_NE(*first_a, 0u);
    EXPECT_LE(*first_a, 0x8000'0000u);
    // Two draws of 31 bits agree once in two billion runs.
    EXPECT_NE(*first_a, *first_b);
    // Waits so both jobs have ended before the test returns.
    settled(a, *first_a);
    settled(b, *first_b);
}

// Last 16 gives first job 17; from max - 1 the next three numbers are max, then 1 because 0 is
// skipped, then 2.
TEST(JobNumbers, FirstJobIsStartPlusOneAndWrapSkipsZero) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 16);
    auto first = jobs->start(0, returns("x"), "failed");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 17u);
    settled(*jobs, 17);

    auto wrapping = JobsTestSeam::make<std::string>("jobs-test", u32_max - 1);
    std::uint32_t numbers[3];
    for (auto& number : numbers) {
        auto started = wrapping->start(0, returns("x"), "failed");
        ASSERT_TRUE(started);
        number = *started;
        settled(*wrapping, number);
    }
    EXPECT_EQ(numbers[0], u32_max);
    EXPECT_EQ(numbers[1], 1u);
    EXPECT_EQ(numbers[2], 2u);
}

// The thread's name is the registry name, a dash and the number, here jobs-test-17; add 3 then
// reach 5 leaves done 5 of the initial total 7.
TEST(Jobs, RunsOnANamedThreadWithProgressAndOutcome) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 16);
    Gate gate;
    auto started = jobs->start(
        7,
        [&](Counter& counter, const std::atomic<bool>&) -> WorkEnd<std::string> {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            counter.add(3);
            counter.reach(5);
            gate.reached.set_value();
            gate.opened.wait();
            return std::string("thread ") + name;
        },
        "failed");
    ASSERT_TRUE(started);
    // Status is read only after the work reached the gate, so its progress calls have already
    // happened.
    gate.reached.get_future().wait();

    EXPECT_EQ(jobs->running(), std::optional<std::uint32_t>(17));
    EXPECT_EQ(jobs->status(17), (std::optional<State<std::string>>(Running{5, 7, false})));
    // 16 is the starting value, never issued as a job number, so it has no entry.
    EXPECT_EQ(jobs->status(16), std::nullopt);

    gate.open.set_value();
    settled(*jobs, 17);
    EXPECT_EQ(outcome_of(*jobs, 17), "thread jobs-test-17");
    // Reading a finished job does not consume it.
    EXPECT_EQ(outcome_of(*jobs, 17), "thread jobs-test-17");
    EXPECT_EQ(jobs->running(), std::nullopt);
}

// Busy is checked before the number advances: the first job is 101 and the next accepted start
// gets 102, not 103.
TEST(Jobs, BusyWhileOneRunsAndNoNumberIsUsed) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 100);
    Gate gate;
    auto first = jobs->start(
        1,
        [&](Counter&, const std::atomic<bool>&) -> WorkEnd<std::string> {
            gate.reached.set_value();
            gate.opened.wait();
            return std::string("first");
        },
        "failed");
    ASSERT_TRUE(first);
    gate.reached.get_future().wait();

    auto refused = jobs->start(1, returns("second"), "failed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StartRefusal::Busy);

    gate.open.set_value();
    settled(*jobs, *first);
    auto next = jobs->start(1, returns("second"), "failed");
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 102u);
    settled(*jobs, 102);
    EXPECT_EQ(outcome_of(*jobs, 102), "second");
}

// The number is taken before the launch fails, so 6 is spent with no entry, and the retry spends 7
// the same way.
TEST(Jobs, ThreadThatCannotStartLosesOneNumberAndRegistersNothing) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 5, launch_fails);
    auto refused = jobs->start(1, returns("never"), "failed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StartRefusal::ThreadFailed);
    EXPECT_EQ(jobs->status(6), std::nullopt);
    EXPECT_EQ(jobs->running(), std::nullopt);
    EXPECT_EQ(jobs->start(1, returns("never"), "failed").error(), StartRefusal::ThreadFailed);
    EXPECT_EQ(jobs->status(7), std::nullopt);
}

// The thrown exception is caught on the job's thread and the job finishes with the failed value
// given to start; having ended, it no longer blocks the next start.
TEST(Jobs, AbnormalEndFinishesWithTheFailedValue) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 0);
    auto thrown = jobs->start(
        1,
        [](Counter&, const std::atomic<bool>&) -> WorkEnd<std::string> {
            throw std::runtime_error("the work broke");
        },
        "The export stopped unexpectedly.");
    ASSERT_TRUE(thrown);
    settled(*jobs, *thrown);
    EXPECT_EQ(outcome_of(*jobs, *thrown), "The export stopped unexpectedly.");

    // The registry takes a new job at once.
    auto next = jobs->start(1, returns("fine"), "failed");
    ASSERT_TRUE(next);
    settled(*jobs, *next);
    EXPECT_EQ(outcome_of(*jobs, *next), "fine");
}

// Cancel is taken while the work waits at its gate; commit then sees the flag and returns false,
// and the work's Cancelled becomes the final state. Cancelling the ended job or an unissued number
// returns false.
TEST(Jobs, CancelBeforeCommitIsTakenAndTheWorkStops) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 0);
    Gate gate;
    std::promise<bool> commit_answer;
    auto started = jobs->start(
        3,
        [&](Counter& counter, const std::atomic<bool>& cancel) -> WorkEnd<std::string> {
            gate.reached.set_value();
            gate.opened.wait();
            commit_answer.set_value(counter.commit(cancel));
            if (cancel.load()) return Cancelled{};
            return std::string("completed");
        },
        "failed");
    ASSERT_TRUE(started);
    gate.reached.get_future().wait();

    EXPECT_TRUE(jobs->cancel(*started));
    gate.open.set_value();
    EXPECT_FALSE(commit_answer.get_future().get());
    EXPECT_EQ(settled(*jobs, *started), State<std::string>(Cancelled{}));
    EXPECT_FALSE(jobs->cancel(*started));
    EXPECT_FALSE(jobs->cancel(*started + 1));
}

// The work commits before reaching the gate, so status shows done 0 of 3 with committed true; the
// later cancel is refused, the flag stays false and the job finishes normally.
TEST(Jobs, CancelAfterCommitIsRefusedAndTheJobCompletes) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 0);
    Gate gate;
    std::atomic<bool> saw_cancel{false};
    auto started = jobs->start(
        3,
        [&](Counter& counter, const std::atomic<bool>& cancel) -> WorkEnd<std::string> {
            const bool committed = counter.commit(cancel);
            gate.reached.set_value();
            gate.opened.wait();
            saw_cancel = cancel.load();
            return std::string(committed ? "published" : "not committed");
        },
        "failed");
    ASSERT_TRUE(started);
    gate.reached.get_future().wait();
    EXPECT_EQ(jobs->status(*started), (std::optional<State<std::string>>(Running{0, 3, true})));

    EXPECT_FALSE(jobs->cancel(*started));
    gate.open.set_value();
    settled(*jobs, *started);
    EXPECT_FALSE(saw_cancel.load());
    EXPECT_EQ(outcome_of(*jobs, *started), "published");
}

// Trace: after jobs 1 to 9 finish there are eight ended entries plus the running one, so nothing
// is dropped until the tenth start counts nine ended and removes job 1. Job 10 ends cancelled; the
// start of 11 again counts nine ended, 2 to 10, and drops 2.
TEST(Jobs, KeepsTheRunningJobAndTheEightLatestEnded) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 0);
    // Each job runs until the test lets it go, so that every start prunes
    // while the new job is still running.
    auto run = [&](std::string outcome, bool finish) {
        // Shared so the work's copy of the gate outlives this lambda's return while the job still
        // waits on it.
        auto gate = std::make_shared<Gate>();
        auto started = jobs->start(
            0,
            [gate, outcome](Counter&, const std::atomic<bool>&) -> WorkEnd<std::string> {
                gate->opened.wait();
                // An empty outcome stands for a work that ends as cancelled.
                if (outcome.empty()) return Cancelled{};
                return outcome;
            },
            "failed");
        EXPECT_TRUE(started);
        if (!started) return gate;
        EXPECT_EQ(outcome_of(*jobs, *started), "<running>");
        if (finish) {
            gate->open.set_value();
            settled(*jobs, *started);
        }
        return gate;
    };
    for (int i = 1; i <= 9; ++i) run("outcome " + std::to_string(i), true);
    EXPECT_EQ(outcome_of(*jobs, 1), "outcome 1");

    auto tenth = run("", false);
    EXPECT_EQ(outcome_of(*jobs, 1), "<unknown>");
    for (int i = 2; i <= 9; ++i) EXPECT_EQ(outcome_of(*jobs, i), "outcome " + std::to_string(i));

    tenth->open.set_value();
    settled(*jobs, 10);
    // Nothing is pruned until the next start, which then drops job 2 too.
    EXPECT_EQ(outcome_of(*jobs, 2), "outcome 2");
    run("outcome 11", true);
    EXPECT_EQ(outcome_of(*jobs, 2), "<unknown>");
    EXPECT_EQ(outcome_of(*jobs, 3), "outcome 3");
    EXPECT_EQ(outcome_of(*jobs, 10), "<cancelled>");
    EXPECT_EQ(outcome_of(*jobs, 11), "outcome 11");
}

// The closure holds the only reference to held; the job body moves the work into a local that is
// destroyed before settle, so by the time the job stops running the weak pointer has expired.
TEST(Jobs, WhatTheWorkHoldsIsReleasedBeforeTheJobEnds) {
    auto jobs = JobsTestSeam::make<std::string>("jobs-test", 0);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto started = jobs->start(
        0,
        [held = std::move(held)](Counter&, const std::atomic<bool>&) -> WorkEnd<std::string> {
            return std::to_string(*held);
        },
        "failed");
    ASSERT_TRUE(started);
    settled(*jobs, *started);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(outcome_of(*jobs, *started), "1");
}

}  // namespace protocol_jobs_test
