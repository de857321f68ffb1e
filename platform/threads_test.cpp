/*
 * Checks that threads started by start_joinable and start_detached carry the cut name and at least
 * the configured stack size. It also checks that an exception escaping a body is swallowed, that
 * an unjoined handle still lets its body finish, and that move-only bodies run. Each body reports
 * what it saw through a std::promise, so the test waits on the future rather than on time.
 */
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include <pthread.h>

namespace threads_test {

using namespace tessal_platform;

namespace {

struct Seen {
    std::string name;
    std::size_t stack = 0;
};

// Runs inside the started thread and reads that thread's own name and stack size; if
// pthread_getattr_np fails, stack stays 0 and the stack checks fail.
Seen look_at_self() {
    Seen seen;
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack);
        pthread_attr_destroy(&attr);
    }
    return seen;
}

}  // namespace

TEST(Threads, NameKeepsTheFirstFifteenBytes) {
    struct Case {
        std::string given, expected;
    } cases[] = {
        {"short", "short"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"tessal-reel-export-17", "tessal-reel-exp"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thread_name_for(c.given), c.expected);
        std::promise<Seen> seen;
        auto thread = start_joinable(c.given, [&] { seen.set_value(look_at_self()); });
        ASSERT_TRUE(thread.has_value()) << thread.error().text();
        thread->join();
        const Seen got = seen.get_future().get();
        // For an empty given name only the cut is checked, not the name the thread is left with.
        if (!c.expected.empty()) {
            EXPECT_EQ(got.name, c.expected);
        }
        // At least, not equal, so a reported stack larger than the requested one still passes.
        EXPECT_GE(got.stack, thread_stack_bytes);
    }
}

TEST(Threads, DetachedThreadRunsItsBody) {
    std::promise<Seen> seen;
    ASSERT_TRUE(start_detached("detached-one", [&] { seen.set_value(look_at_self()); }));
    const Seen got = seen.get_future().get();
    EXPECT_EQ(got.name, "detached-one");
    EXPECT_GE(got.stack, thread_stack_bytes);
}

TEST(Threads, AnEscapingExceptionEndsOnlyItsThread) {
    std::promise<void> reached;
    auto thread = start_joinable("thrower", [&] {
        reached.set_value();
        throw std::runtime_error("escapes the body");
    });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    // The fulfilled promise proves the body ran up to its throw, and join clears joinable.
    reached.get_future().get();
    EXPECT_FALSE(thread->joinable());

    // Nothing waits for this thread; the test passes as long as its escaping exception does not
    // end the process.
    ASSERT_TRUE(start_detached("thrower-2", [] { throw 42; }));
}

TEST(Threads, UnjoinedHandleDetachesAndBodyStillRuns) {
    std::promise<void> go;
    std::promise<int> result;
    {
        // The gate holds the body until the handle's scope has ended, so the body runs only after
        // the destructor has detached it, and the value 7 proves it did.
        auto thread = start_joinable("unjoined", [&, gate = go.get_future()]() mutable {
            gate.wait();
            result.set_value(7);
        });
        ASSERT_TRUE(thread.has_value());
    }
    go.set_value();
    EXPECT_EQ(result.get_future().get(), 7);
}

TEST(Threads, MoveOnlyBodies) {
    auto owned = std::make_unique<int>(5);
    std::promise<int> result;
    // Capturing a unique_ptr makes the lambda move-only, so this only compiles because the body
    // type accepts move-only callables.
    auto thread = start_joinable("move-only",
                                 [&, owned = std::move(owned)] { result.set_value(*owned); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    EXPECT_EQ(result.get_future().get(), 5);
}

}  // namespace threads_test
