#include "platform/file_locks.hpp"

#include "platform/files.hpp"
#include "platform/testing/tmpfs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform_file_locks_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

namespace {

UniqueFd opened(const fs::path& path) {
    auto fd = open_file(path, O_RDWR | O_CREAT, 0644);
    EXPECT_TRUE(fd.has_value()) << path;
    return fd ? std::move(*fd) : UniqueFd{};
}

bool held(int fd) {
    auto answer = exclusive_lock_held(fd);
    EXPECT_TRUE(answer.has_value()) << answer.error().text();
    return answer.value_or(false);
}

// Whether the system lists a waiter for a lock on the file at `path`.
bool waiter_listed(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);)
        if (line.find("->") != std::string::npos && line.ends_with(":" + std::to_string(st.st_ino) + " 0 EOF"))
            return true;
    return false;
}

// What other descriptors hold on the probed file, and the answer the probe
// must give while they do.
void check_on(const fs::path& folder) {
    const fs::path file = folder / "tessal.lock";
    const UniqueFd probe = opened(file);
    const UniqueFd other = opened(file);
    const UniqueFd unrelated = opened(folder / "unrelated");

    struct Case {
        const char* held_elsewhere;
        std::function<void()> take;
        std::function<void()> give_back;
        bool answer;
    } cases[] = {
        {"nothing", [] {}, [] {}, false},
        {"a shared lock", [&] { ASSERT_EQ(::flock(other.get(), LOCK_SH), 0); },
         [&] { ::flock(other.get(), LOCK_UN); }, false},
        {"an exclusive lock", [&] { ASSERT_EQ(::flock(other.get(), LOCK_EX), 0); },
         [&] { ::flock(other.get(), LOCK_UN); }, true},
        {"an exclusive lock on another file", [&] { ASSERT_EQ(::flock(unrelated.get(), LOCK_EX), 0); },
         [&] { ::flock(unrelated.get(), LOCK_UN); }, false},
        {"a record lock for writing over the whole file",
         [&] {
             struct flock whole{};
             whole.l_type = F_WRLCK;
             whole.l_whence = SEEK_SET;
             ASSERT_EQ(::fcntl(other.get(), F_SETLK, &whole), 0);
         },
         [&] {
             struct flock whole{};
             whole.l_type = F_UNLCK;
             whole.l_whence = SEEK_SET;
             ::fcntl(other.get(), F_SETLK, &whole);
         },
         false},
    };
    for (const auto& c : cases) {
        c.take();
        EXPECT_EQ(held(probe.get()), c.answer) << c.held_elsewhere << " on " << folder;
        c.give_back();
        EXPECT_FALSE(held(probe.get())) << c.held_elsewhere << " given back on " << folder;
    }

    // One waiting for the exclusive lock behind a shared one holds nothing
    // yet; once the shared one goes, it does.
    ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
    const UniqueFd waiting = opened(file);
    std::thread waiter([&] { ::flock(waiting.get(), LOCK_EX); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiter_listed(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(waiter_listed(file)) << folder;
    EXPECT_FALSE(held(probe.get())) << "a waiter on " << folder;
    ::flock(other.get(), LOCK_UN);
    waiter.join();
    EXPECT_TRUE(held(probe.get())) << "the waiter, served, on " << folder;
}

}  // namespace

TEST(ExclusiveLockHeld, SeesOnlyAHeldExclusiveLockOfTheSameFile) {
    std::string pattern = (fs::temp_directory_path() / "tessal-locks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    check_on(pattern);
    fs::remove_all(pattern);

    // A file system whose device numbers are of another kind (no disk behind it).
    std::string why;
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    ASSERT_TRUE(tmpfs.has_value()) << why;
    check_on(tmpfs->path());
}

}  // namespace platform_file_locks_test
