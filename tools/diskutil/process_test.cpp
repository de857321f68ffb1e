// How the stand-in tells whether a card server has ended: only once every one
// of its threads has, since the server's hold on its device ends with its last;
// and how it finds a server by its program and arguments.
#include "tools/diskutil/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process_test {

using namespace tessal_diskutil;

namespace {

char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

void* wait_for_the_pipe(void* descriptor) {
    char c;
    (void)!::read(*static_cast<int*>(descriptor), &c, 1);
    return nullptr;
}

}  // namespace

TEST(Processes, AProcessWhoseFirstThreadEndedLivesUntilItsLastThreadEnds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own thread keeps the child alive after its last thread of ours has ended";
#endif
    int go_on[2], end_first[2];
    ASSERT_EQ(::pipe(go_on), 0);
    ASSERT_EQ(::pipe(end_first), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go_on[1]);
        ::close(end_first[1]);
        static int descriptor = go_on[0];
        pthread_t worker;
        if (pthread_create(&worker, nullptr, wait_for_the_pipe, &descriptor) != 0) ::_exit(1);
        char c;
        (void)!::read(end_first[0], &c, 1);
        // The first thread ends on its own (no unwinding through the test
        // framework's frames); the worker goes on.
        ::syscall(SYS_exit, 0);
    }
    ::close(go_on[0]);
    ::close(end_first[0]);
    auto process = identify(child);
    ASSERT_TRUE(process);
    ::close(end_first[1]);  // the first thread ends
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_of(child) != 'Z' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(state_of(child), 'Z');
    EXPECT_TRUE(alive(*process));
    EXPECT_FALSE(wait_gone(*process, 50));

    ::close(go_on[1]);  // the worker ends, and with it the process
    EXPECT_TRUE(wait_gone(*process, 10'000));
    EXPECT_FALSE(alive(*process));
    ::kill(child, SIGKILL);  // a child that failed to end must not hold the test up
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A server that a killed attach did not record is found by the words its
// command line holds: each wanted word must be among them, and one word there
// twice does not stand in for another that is missing.
TEST(Processes, AProcessIsFoundOnlyWhenEveryWantedArgumentIsAmongItsOwn) {
    const std::string a = std::to_string(1'000'000 + ::getpid()), b = a + "1", missing = a + "2";
    const auto pid = spawn_detached({"/bin/sleep", a, b, b});
    ASSERT_TRUE(pid);
    // The spawn returns once the child has begun its exec, which may not yet
    // have set up the command line that /proc shows.
    const std::string cmdline = "/proc/" + std::to_string(*pid) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::string first; first != "/bin/sleep" && std::chrono::steady_clock::now() < deadline;) {
        std::ifstream in(cmdline, std::ios::binary);
        if (!std::getline(in, first, '\0') || first != "/bin/sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct Case {
        std::vector<std::string> wanted;
        bool found;
    };
    for (const Case& c : {Case{{a, b}, true}, Case{{b, a}, true}, Case{{b}, true}, Case{{b, missing}, false},
                          Case{{missing, b, b}, false}, Case{{a.substr(1)}, false}}) {
        std::string wanted;
        for (const auto& w : c.wanted) wanted += " " + w;
        SCOPED_TRACE("wanted:" + wanted);
        const auto pids = processes_with_arguments("/bin/sleep", c.wanted);
        EXPECT_EQ(std::ranges::count(pids, *pid), c.found ? 1 : 0);
    }
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
}

}  // namespace process_test
