/*
 * Tests the card-act registry through a friend seam. The seam builds private registries and reads
 * the running act and waiter count under the registry mutex. The tests cover mutual exclusion of
 * every kind, moving and ending leases across threads, path classification, and how sources map to
 * acts. They also cover waiters in wait_for_read taking a read only when the running act ends, one
 * waiter at a time. The last test touches the single process-wide registry.
 */
#include "host/protocol/card/act.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tessal_host::protocol::card::act {

// Fresh registries, and a look at what runs and who waits.
struct CardActsTestSeam {
    // Each call builds an independent registry, so tests do not share acts. The constructor is
    // private, so it is reached through the friend seam.
    static std::shared_ptr<CardActs> make() { return std::shared_ptr<CardActs>(new CardActs()); }
    static std::optional<CardAct> running(const CardActs& acts) {
        std::lock_guard lock(acts.mutex_);
        if (acts.running_ == CardActs::none) return std::nullopt;
        return static_cast<CardAct>(acts.running_);
    }
    static int waiting(const CardActs& acts) {
        std::lock_guard lock(acts.mutex_);
        return acts.waiting_;
    }
};

}  // namespace tessal_host::protocol::card::act

namespace act_test {

using namespace tessal_host::protocol::card::act;
using Seam = CardActsTestSeam;

namespace {

// Polls every millisecond until exactly count threads are blocked. waiting_ rises before the wait
// begins, so reaching count means the waiters are at or inside it.
void wait_for_waiters(const CardActs& acts, int count) {
    while (Seam::waiting(acts) != count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(CardActs, OneActAtATimeOfAnyKind) {
    auto acts = Seam::make();
    auto read = acts->take(CardAct::read);
    ASSERT_TRUE(read.has_value());
    for (CardAct other : {CardAct::capture, CardAct::write, CardAct::read, CardAct::settings_read})
        EXPECT_FALSE(acts->take(other).has_value());
    EXPECT_EQ(Seam::running(*acts), CardAct::read);

    read.reset();
    EXPECT_EQ(Seam::running(*acts), std::nullopt);
    // Each lease is destroyed at the end of its iteration, so the next kind finds nothing running.
    for (CardAct kind : {CardAct::capture, CardAct::write, CardAct::read, CardAct::settings_read}) {
        auto lease = acts->take(kind);
        ASSERT_TRUE(lease.has_value());
        EXPECT_EQ(Seam::running(*acts), kind);
    }
    EXPECT_EQ(Seam::running(*acts), std::nullopt);
}

TEST(CardActs, LeaseMovesAndEndsOnAnotherThread) {
    auto acts = Seam::make();
    auto taken = acts->take(CardAct::write);
    ASSERT_TRUE(taken.has_value());
    Lease moved = std::move(*taken);
    // Resetting the optional destroys the moved-from lease, which holds no registry.
    taken.reset();  // the moved-from lease ends nothing
    EXPECT_EQ(Seam::running(*acts), CardAct::write);

    // The lease dies with the thread's lambda, so the write ends on that thread.
    std::thread([lease = std::move(moved)] {}).join();
    EXPECT_EQ(Seam::running(*acts), std::nullopt);

    // Assigning over a held lease ends its act first.
    auto first = acts->take(CardAct::capture);
    ASSERT_TRUE(first.has_value());
    Lease held = std::move(*first);
    first.reset();
    // The lease comes from a second, temporary registry. Its shared pointer keeps that registry
    // alive inside the lease. Assigning it over held ends the capture on acts.
    auto elsewhere = Seam::make()->take(CardAct::read);
    ASSERT_TRUE(elsewhere.has_value());
    held = std::move(*elsewhere);
    EXPECT_EQ(Seam::running(*acts), std::nullopt);
}

TEST(CardActs, LiesOnCard) {
    struct Case {
        const char* path;
        bool on_card;
    } cases[] = {
        {"/Volumes", true},
        {"/Volumes/", true},
        {"/Volumes/CARD/mg1.wav", true},
        {"/System/Volumes/Data/Volumes/CARD/a.wav", true},
        {"/VolumesX/a.wav", false},
        {"/tmp/a.wav", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_on_card(c.path), c.on_card) << c.path;
}

TEST(CardActs, SourcesOnThisDiskNeedNoAct) {
    auto acts = Seam::make();
    const std::vector<std::string> none;
    const std::vector<std::string> local = {"/tmp/a.wav", "/home/b.flac"};
    EXPECT_TRUE(std::holds_alternative<NoActNeeded>(acts->for_sources(none)));
    EXPECT_TRUE(std::holds_alternative<NoActNeeded>(acts->for_sources(local)));
    EXPECT_EQ(Seam::running(*acts), std::nullopt);

    auto capture = acts->take(CardAct::capture);
    ASSERT_TRUE(capture.has_value());
    // Local paths never ask for an act, so a running capture does not make them busy.
    EXPECT_TRUE(std::holds_alternative<NoActNeeded>(acts->for_sources(local)));
    EXPECT_TRUE(std::holds_alternative<NoActNeeded>(acts->for_sources("/tmp/a.wav")));
    EXPECT_EQ(Seam::running(*acts), CardAct::capture);
}

TEST(CardActs, ASourceOnACardTakesARead) {
    auto acts = Seam::make();
    const std::vector<std::string> mixed = {"/tmp/a.wav", "/Volumes/CARD/mg1.wav"};
    {
        // Only the second path is on a card, and it takes the read. The lease lives in this block
        // and ends when the block closes.
        auto answer = acts->for_sources(mixed);
        ASSERT_TRUE(std::holds_alternative<Lease>(answer));
        EXPECT_EQ(Seam::running(*acts), CardAct::read);
        EXPECT_TRUE(std::holds_alternative<Busy>(acts->for_sources("/Volumes/CARD/mg2.wav")));
    }
    EXPECT_EQ(Seam::running(*acts), std::nullopt);

    auto write = acts->take(CardAct::write);
    ASSERT_TRUE(write.has_value());
    EXPECT_TRUE(std::holds_alternative<Busy>(acts->for_sources(mixed)));
    EXPECT_EQ(Seam::running(*acts), CardAct::write);
}

TEST(CardActs, WaiterTakesItsReadWhenTheActEnds) {
    auto acts = Seam::make();
    auto capture = acts->take(CardAct::capture);
    ASSERT_TRUE(capture.has_value());

    std::promise<void> got;
    std::promise<void> done;
    std::thread waiter([&] {
        Lease lease = acts->wait_for_read();
        got.set_value();
        done.get_future().wait();
    });
    wait_for_waiters(*acts, 1);
    // A thread waiting does not block take by itself; here the capture still running refuses the
    // write.
    EXPECT_FALSE(acts->take(CardAct::write).has_value());
    EXPECT_EQ(Seam::running(*acts), CardAct::capture);

    capture.reset();
    got.get_future().wait();
    EXPECT_EQ(Seam::running(*acts), CardAct::read);
    // The waiter's read is now the running act, so even a settings read is refused.
    EXPECT_FALSE(acts->take(CardAct::settings_read).has_value());

    done.set_value();
    waiter.join();
    EXPECT_EQ(Seam::running(*acts), std::nullopt);
}

// Two waiters and one ended act: exactly one takes the read. The other stays counted as waiting
// until the first lease ends, then takes its own read in turn.
TEST(CardActs, TwoWaitersOneRelease) {
    auto acts = Seam::make();
    auto capture = acts->take(CardAct::capture);
    ASSERT_TRUE(capture.has_value());

    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    int finished = 0;
    std::promise<void> let_go_first;
    std::shared_future<void> let_go = let_go_first.get_future().share();
    auto wait_and_hold = [&] {
        Lease lease = acts->wait_for_read();
        {
            std::lock_guard lock(mutex);
            ++holding;
        }
        changed.notify_all();
        let_go.wait();
        std::lock_guard lock(mutex);
        --holding;
        ++finished;
        changed.notify_all();
    };
    std::thread a(wait_and_hold);
    std::thread b(wait_and_hold);
    wait_for_waiters(*acts, 2);

    capture.reset();
    {
        std::unique_lock lock(mutex);
        // This blocks until one waiter has its lease. The other cannot have one while the first
        // holds it.
        changed.wait(lock, [&] { return holding == 1; });
    }
    // The other waiter is still waiting.
    wait_for_waiters(*acts, 1);
    EXPECT_EQ(Seam::running(*acts), CardAct::read);

    let_go_first.set_value();
    a.join();
    b.join();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(Seam::running(*acts), std::nullopt);
}

// This registry lives for the whole process and is shared by every test in the binary. The lease
// is held only until the test ends.
TEST(CardActs, TheProcessRegistryIsOne) {
    EXPECT_EQ(process::ACTS().get(), process::ACTS().get());
    auto lease = process::ACTS()->take(CardAct::settings_read);
    ASSERT_TRUE(lease.has_value());
    EXPECT_FALSE(process::ACTS()->take(CardAct::read).has_value());
}

}  // namespace act_test
