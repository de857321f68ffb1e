#include "platform/file_locks.hpp"

#include "platform/files.hpp"
#include "platform/testing/scratch_mounts.hpp"
#include "platform/testing/tmpfs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform_file_locks_test {

using namespace tessal_platform;
using tessal_platform::testing::kernel_mounts;
using tessal_platform::testing::own_mount_namespace;
using tessal_platform::testing::failure_of;
using tessal_platform::testing::ScratchMount;
using tessal_platform::testing::Tmpfs;
namespace fs = std::filesystem;

namespace {

UniqueFd opened(const fs::path& path, int flags = O_RDWR | O_CREAT) {
    auto fd = open_file(path, flags, 0644);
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
    if (!fs::exists(file)) opened(file);
    // Read-only, as a host looking at another's folder opens it: on an
    // overlay such a look leaves a file of the lower layer where it is, and
    // the holder's opening then copies it up.
    const UniqueFd probe = opened(file, O_RDONLY);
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

// Why a place could not be made, and whether it is that this kernel cannot
// mount its file system.
struct Unmade {
    std::string why;
    bool kernel_cannot = false;
};
using Made = std::expected<std::vector<fs::path>, Unmade>;

// Folders on the file systems that the probe must see locks on, and the
// mounts that hold them while the object lives.
class Places {
public:
    Places() {
        std::string pattern = (fs::temp_directory_path() / "tessal-locks-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) scratch_ = pattern;
    }
    ~Places() {
        while (!mounts_.empty()) mounts_.pop_back();
        tmpfs_.reset();
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    // Whether the folder for images and plain files could be made.
    bool ready() const { return !scratch_.empty(); }

    Made temp_folder() { return std::vector<fs::path>{scratch_}; }

    // A file system whose device numbers are of another kind (no disk behind it).
    Made tmpfs() {
        std::string why;
        auto made = Tmpfs::mount(1 << 20, std::nullopt, why);
        if (!made) return std::unexpected(Unmade{why});
        tmpfs_.emplace(std::move(*made));
        return std::vector<fs::path>{tmpfs_->path()};
    }

    // stat gives every subvolume a device of its own, the top one included.
    Made btrfs() {
        auto mounted = ScratchMount::image(scratch_ / "btrfs.img", {"/usr/sbin/mkfs.btrfs", "-q", "-f"}, 128);
        if (!mounted) return std::unexpected(Unmade{mounted.error(), !kernel_mounts("btrfs")});
        const fs::path top = mounted->path();
        mounts_.push_back(std::move(*mounted));
        if (auto failed = failure_of({"/usr/bin/btrfs", "subvolume", "create", top / "sub"});
            !failed.empty())
            return std::unexpected(Unmade{failed});
        return std::vector<fs::path>{top, top / "sub"};
    }

    // An overlay whose layers lie on two file systems: stat gives the device
    // of the layer a file comes from. The lock file comes from the lower
    // layer, a tmpfs; the upper one is ext4.
    Made overlay() {
        std::string why;
        auto made = Tmpfs::mount(1 << 20, std::nullopt, why);
        if (!made) return std::unexpected(Unmade{why});
        tmpfs_.emplace(std::move(*made));
        { std::ofstream(tmpfs_->path() / "tessal.lock") << "lower"; }
        auto upper = ScratchMount::image(scratch_ / "ext4.img", {"/usr/sbin/mkfs.ext4", "-q", "-F"}, 32);
        if (!upper) return std::unexpected(Unmade{upper.error()});
        const fs::path layers = upper->path();
        mounts_.push_back(std::move(*upper));
        fs::create_directory(layers / "upper");
        fs::create_directory(layers / "work");
        auto overlay = ScratchMount::overlay(tmpfs_->path(), layers / "upper", layers / "work");
        if (!overlay) return std::unexpected(Unmade{overlay.error()});
        mounts_.push_back(std::move(*overlay));
        return std::vector<fs::path>{mounts_.back().path()};
    }

private:
    fs::path scratch_;
    std::optional<Tmpfs> tmpfs_;
    std::vector<ScratchMount> mounts_;
};

struct Place {
    const char* name;
    Made (Places::*make)();
};
void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

class ExclusiveLockHeldOn : public ::testing::TestWithParam<Place> {};

}  // namespace

TEST_P(ExclusiveLockHeldOn, SeesOnlyAHeldExclusiveLockOfTheSameFile) {
    auto own = own_mount_namespace();
    ASSERT_TRUE(own) << own.error();
    Places places;
    ASSERT_TRUE(places.ready());
    auto folders = (places.*GetParam().make)();
    if (!folders && folders.error().kernel_cannot)
        GTEST_SKIP() << "this machine cannot mount " << GetParam().name << ": " << folders.error().why;
    ASSERT_TRUE(folders) << folders.error().why;
    for (const auto& folder : *folders) check_on(folder);
}

INSTANTIATE_TEST_SUITE_P(Places, ExclusiveLockHeldOn,
                         ::testing::Values(Place{"TempFolder", &Places::temp_folder}, Place{"Tmpfs", &Places::tmpfs},
                                           Place{"Btrfs", &Places::btrfs},
                                           Place{"OverlayOfTmpfsAndExt4", &Places::overlay}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mount taken away while the file stays open is no longer in the mount
// table (nor, in a chroot, is the mount that holds the new root).
TEST(ExclusiveLockHeld, SeesALockOnAFileWhoseMountIsNotListed) {
    auto own = own_mount_namespace();
    ASSERT_TRUE(own) << own.error();
    std::string why;
    auto tmpfs = Tmpfs::mount(1 << 20, std::nullopt, why);
    ASSERT_TRUE(tmpfs.has_value()) << why;
    const UniqueFd probe = opened(tmpfs->path() / "tessal.lock");
    const UniqueFd other = opened(tmpfs->path() / "tessal.lock");
    ASSERT_EQ(::umount2(tmpfs->path().c_str(), MNT_DETACH), 0);
    EXPECT_FALSE(held(probe.get()));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    EXPECT_TRUE(held(probe.get()));
}

}  // namespace platform_file_locks_test
