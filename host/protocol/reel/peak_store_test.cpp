// The peak store with its worker held until the test runs it, or running on
// its own thread where it waits for a card act.
#include "host/protocol/reel/peak_store.hpp"
#include "host/protocol/reel/testing/fake_sources.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessal_host::protocol::reel::peak_store {

struct PeakStoreTestSeam {
    static PeakStore make(Launcher launch, std::uint64_t budget_bytes = budget) {
        return PeakStore(card::act::process::ACTS(), launch, budget_bytes);
    }
};

namespace peak_store_test {

namespace {

using Seam = PeakStoreTestSeam;
using reel::testing::FakeFactory;
using reel::testing::FakeReads;
using tessal_reel::SourceVersionId;

std::vector<tessal_platform::MoveOnlyFunction<void()>>& held() {
    static std::vector<tessal_platform::MoveOnlyFunction<void()>> bodies;
    return bodies;
}
bool hold(std::string_view, tessal_platform::MoveOnlyFunction<void()> body) {
    held().push_back(std::move(body));
    return true;
}
bool cannot_start(std::string_view, tessal_platform::MoveOnlyFunction<void()>) { return false; }
void run_held() {
    auto bodies = std::move(held());
    held().clear();
    for (auto& b : bodies) b();
}

SourceVersion version(std::uint64_t id, std::uint64_t frames = 64) {
    return *SourceVersion::make(SourceVersionId::issued(id), {}, 48'000, 2, frames);
}

template <class T>
bool is(const Readiness& r) {
    return std::holds_alternative<T>(r);
}

TEST(PeakStore, AVersionIsQueuedOnceAndServedWhenBuilt) {
    held().clear();
    auto reads = std::make_shared<FakeReads>();
    reads->sample = [](std::uint64_t, std::uint16_t c) { return c == 0 ? 0.25 : -0.5; };
    auto factory = std::make_shared<FakeFactory>(reads);
    PeakStore store = Seam::make(hold);
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
    EXPECT_EQ(held().size(), 1u);  // one worker
    run_held();
    const auto ready = store.ready(version(1), factory);
    ASSERT_TRUE(is<readiness::Ready>(ready));
    const auto& pyramid = *std::get<readiness::Ready>(ready).pyramid;
    EXPECT_EQ(pyramid.extent(1, 0, 64).min, -0.5);
    EXPECT_EQ(reads->reads, 1);  // read once
}

TEST(PeakStore, AFailureIsReportedOnceAndTheNextAskReadsAgain) {
    held().clear();
    auto reads = std::make_shared<FakeReads>();
    reads->failure = peaks::SourceError{tessal_render::sources::source_error::Mismatch{}};
    auto factory = std::make_shared<FakeFactory>(reads);
    PeakStore store = Seam::make(hold);
    store.ready(version(1), factory);
    run_held();
    const auto failed = store.ready(version(1), factory);
    ASSERT_TRUE(is<readiness::Failed>(failed));
    EXPECT_EQ(std::get<readiness::Failed>(failed).error, *reads->failure);
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
    reads->failure.reset();
    run_held();
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(1), factory)));
    EXPECT_EQ(reads->reads, 2);
}

TEST(PeakStore, APruneDropsQueuedBuildsOfVersionsNoLongerUsed) {
    held().clear();
    auto reads = std::make_shared<FakeReads>();
    auto factory = std::make_shared<FakeFactory>(reads);
    PeakStore store = Seam::make(hold);
    for (std::uint64_t id : {1, 2, 3}) store.ready(version(id), factory);
    store.prune({SourceVersionId::issued(2)});
    run_held();
    EXPECT_EQ(reads->reads, 1);
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(2), factory)));
    // Finished pyramids stay through a prune; a pruned version queues again.
    store.prune({});
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(2), factory)));
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
}

TEST(PeakStore, TheLeastRecentlyAskedAreDroppedBeyondTheBudget) {
    held().clear();
    auto reads = std::make_shared<FakeReads>();
    auto factory = std::make_shared<FakeFactory>(reads);
    // 64 frames of stereo: two level-0 entries and one above, 48 bytes.
    const std::uint64_t one = 48;
    PeakStore store = Seam::make(hold, 2 * one);
    const auto build = [&](std::uint64_t id) {
        store.ready(version(id), factory);
        run_held();
    };
    build(1);
    build(2);
    store.ready(version(1), factory);  // 1 is now the most recently asked
    build(3);
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(1), factory)));
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(3), factory)));
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(2), factory)));
    run_held();
    // 2 back in; 1, asked before 3, goes.
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(2), factory)));
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(3), factory)));
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));

    // A pyramid larger than the whole budget stays alone until the next one.
    PeakStore small = Seam::make(hold, one / 2);
    store = std::move(small);
    build(1);
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(1), factory)));
    build(2);
    EXPECT_TRUE(is<readiness::Ready>(store.ready(version(2), factory)));
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
}

TEST(PeakStore, AWorkerThatCannotStartLeavesNoTrace) {
    auto factory = std::make_shared<FakeFactory>(std::make_shared<FakeReads>());
    PeakStore store = Seam::make(cannot_start);
    const auto failed = store.ready(version(1), factory);
    ASSERT_TRUE(is<readiness::Failed>(failed));
    EXPECT_EQ(std::get<readiness::Failed>(failed).error,
              peaks::SourceError{tessal_render::sources::source_error::Unknown{}});
    // Nothing of the version stays: the next ask tries to start a worker again.
    EXPECT_TRUE(is<readiness::Failed>(store.ready(version(1), factory)));
}

// A source on a card: while a capture holds the card, the worker waits and
// every ask answers Building; the capture's end wakes it, and it reads under
// a read act of its own.
TEST(PeakStore, WithASourceOnACardTheWorkerWaitsForTheCard) {
    auto acts = card::act::process::ACTS();
    auto capture = acts->take(card::act::CardAct::capture);
    ASSERT_TRUE(capture.has_value());
    auto reads = std::make_shared<FakeReads>();
    reads->close();
    auto factory = std::make_shared<FakeFactory>(reads, std::vector<std::string>{"/Volumes/CARD/a.wav", "/home/b.wav"});
    PeakStore store;
    EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(is<readiness::Building>(store.ready(version(1), factory)));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(reads->reads, 0);
    capture.reset();
    reads->wait_for_reader();
    // The worker reads under its own read act: no other act can start.
    EXPECT_FALSE(acts->take(card::act::CardAct::write).has_value());
    reads->open();
    while (!is<readiness::Ready>(store.ready(version(1), factory)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Its act ended with the build.
    while (!acts->take(card::act::CardAct::write)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

}  // namespace peak_store_test

}  // namespace tessal_host::protocol::reel::peak_store
