// Staging folders: their names, their lock, and what a reclaim removes or
// leaves alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "media/testing/audio_fixtures.hpp"
#include "render/export/staging.hpp"
#include "render/testing/export_fixtures.hpp"

namespace export_staging_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace ee = tessal_render::export_::export_error;
namespace staging = tessal_render::export_::staging;
using tessal_platform::IoKind;
using tessal_render::IoStage;
using tessal_render::export_::ExportError;
using tessal_render::testing::io_failure;
using tessal_render::testing::names_in;

// Writes the text byte for byte, truncating an existing file first.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A leftover staging folder of a process that is gone: some files and a lock
// file holding `record`.
void leftover(const fs::path& folder, const std::string& record = staging::lock_record(4242)) {
    fs::create_directories(folder);
    put(folder / "mg1.wav", "audio");
    put(folder / staging::lock_name, record);
}

TEST(Staging, MakesAHiddenLockedFolderBesideTheDestination) {
    // The exact strings for pid 4242 and counter 0.
    EXPECT_EQ(staging::staging_name("Live set r3", 4242, 0), ".Live set r3.tessal-export-4242-0");
    EXPECT_EQ(staging::lock_record(4242), R"({"format":"tessal.export-staging","pid":4242})");

    fx::TempDir dir;
    // STAGED is read before staging, so the first attempt's name uses n.
    const std::uint64_t n = staging::STAGED.load();
    auto staged = staging::stage(dir.path(), "Live set r3");
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(staged->path, dir / staging::staging_name("Live set r3", ::getpid(), n));
    EXPECT_EQ(names_in(staged->path), std::vector<std::string>{".tessal-export.lock"});
    const auto record = fx::read_file(staged->path / staging::lock_name);
    EXPECT_EQ(std::string(record.begin(), record.end()), staging::lock_record(::getpid()));  // no line feed
    // The Staging's own descriptor still holds the lock.
    EXPECT_FALSE(staging::is_free_lock(staged->path / staging::lock_name));

    // Dropping it releases the lock and leaves the folder.
    const fs::path path = staged->path;
    // Resetting the UniqueFd closes the descriptor, and closing it releases the flock.
    staged->lock.reset();
    EXPECT_TRUE(staging::is_free_lock(path / staging::lock_name));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_GT(staging::STAGED.load(), n);
}

TEST(Staging, SixteenTakenNamesInARowAreAnError) {
    fx::TempDir dir;
    const std::uint64_t from = staging::STAGED.load();
    // Makes the next 16 names this process would draw, so every attempt meets EEXIST; the folder's
    // contents stay as they were.
    for (std::uint64_t n = from; n < from + 16; ++n) fs::create_directory(dir / staging::staging_name("take.wav", ::getpid(), n));
    const auto before = names_in(dir.path());
    EXPECT_EQ(staging::stage(dir.path(), "take.wav").error(), io_failure(IoKind::AlreadyExists, IoStage::Create));
    EXPECT_EQ(names_in(dir.path()), before);
    // A missing parent makes mkdir fail with NotFound, reported without retrying.
    EXPECT_EQ(staging::stage(dir / "missing", "take.wav").error(), io_failure(IoKind::NotFound, IoStage::Create));
}

TEST(Staging, LockFilesAreFreeOnlyWhenPlainlyOursAndUnheld) {
    fx::TempDir dir;
    struct Case {
        std::string name, text;
        bool free;
    };
    // The format string is 21 bytes, so "at-limit" is exactly 1,024 bytes and "over-limit" is
    // 1,025.
    const Case cases[] = {
        {"record", staging::lock_record(1), true},
        {"contained", "old xtessal.export-stagingx", true},  // containment is enough
        {"other", "{\"format\":\"tessal.project-lock\"}", false},
        {"empty", "", false},
        {"not-utf8", "tessal.export-staging\xFF", false},
        {"at-limit", "tessal.export-staging" + std::string(1'024 - 21, ' '), true},
        {"over-limit", "tessal.export-staging" + std::string(1'025 - 21, ' '), false},
    };
    for (const auto& c : cases) {
        put(dir / c.name, c.text);
        EXPECT_EQ(staging::is_free_lock(dir / c.name), c.free) << c.name;
    }
    EXPECT_FALSE(staging::is_free_lock(dir / "missing"));
    // A second hard link makes the lock refused; once the link is removed, the same file counts as
    // free again.
    fs::create_hard_link(dir / "record", dir / "second-link");
    EXPECT_FALSE(staging::is_free_lock(dir / "record"));
    fs::remove(dir / "second-link");
    fs::create_symlink(dir / "record", dir / "link");
    EXPECT_FALSE(staging::is_free_lock(dir / "link"));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(staging::is_free_lock(dir / "fifo"));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(staging::is_free_lock(dir / "folder"));
    // Checked twice to show that each look released the lock it took.
    EXPECT_TRUE(staging::is_free_lock(dir / "record"));  // and the look took no lock away
    EXPECT_TRUE(staging::is_free_lock(dir / "record"));
}

TEST(Staging, ReclaimRemovesLeftoversOfTheRightShapeOnly) {
    fx::TempDir dir;
    // What links point to: it must survive every reclaim.
    fx::TempDir elsewhere;
    // A leftover-shaped folder outside dir, which links inside dir point at.
    leftover(elsewhere / "sentinel");

    // The second name is judged by its last marker, which makes it a staging name.
    const std::vector<std::string> reclaimed = {".Live set r3.tessal-export-4242-0", ".a.tessal-export-9.tessal-export-1-2",
                                                ".contained.tessal-export-1-2", ".linked.tessal-export-3-4"};
    for (const auto& name : reclaimed) leftover(dir / name);
    put(dir / ".contained.tessal-export-1-2" / staging::lock_name, "old xtessal.export-stagingx");
    // The mend: a link inside a leftover is removed, never followed.
    fs::create_directory_symlink(elsewhere / "sentinel", dir / ".linked.tessal-export-3-4" / "into");
    fs::create_directory(dir / ".x.tessal-export-1-2");  // empty, no lock: removed

    // Each of these fails the shape: nothing before the marker, only a dot before it, no leading
    // dot, an empty second number, a non-digit, and an extra hyphen.
    std::vector<std::string> kept = {".tessal-export-1-2", "..tessal-export-1-2", "x.tessal-export-1-2",
                                     ".x.tessal-export-12-", ".x.tessal-export-1x-2", ".x.tessal-export-1-2-3"};
    for (const auto& name : kept) fs::create_directory(dir / name);  // empty: a wrong judgement would remove them
    // A non-empty folder whose lock file is missing cannot be judged free, so it stays.
    leftover(dir / ".nolock.tessal-export-1-2");
    fs::remove(dir / ".nolock.tessal-export-1-2" / staging::lock_name);
    leftover(dir / ".twolinks.tessal-export-1-2");
    fs::create_hard_link(dir / ".twolinks.tessal-export-1-2" / staging::lock_name, dir / "second-link");
    // 21 bytes plus 1,004 spaces make 1,025, one byte over the limit.
    leftover(dir / ".big.tessal-export-1-2", "tessal.export-staging" + std::string(1'004, ' '));
    leftover(dir / ".linklock.tessal-export-1-2");
    fs::remove(dir / ".linklock.tessal-export-1-2" / staging::lock_name);
    // The lock is a symbolic link, which is refused even though its target is a real lock.
    fs::create_symlink(elsewhere / "sentinel" / staging::lock_name, dir / ".linklock.tessal-export-1-2" / staging::lock_name);
    fs::create_directory_symlink(elsewhere / "sentinel", dir / ".z.tessal-export-1-2");  // a link stays
    put(dir / ".f.tessal-export-1-2", "a file");
    put(dir / "second-link", "");
    for (const char* name : {".nolock.tessal-export-1-2", ".twolinks.tessal-export-1-2", ".big.tessal-export-1-2",
                             ".linklock.tessal-export-1-2", ".z.tessal-export-1-2", ".f.tessal-export-1-2", "second-link"})
        kept.push_back(name);

    staging::reclaim(dir.path());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
    // The sentinel still holds both of its files, so no link was followed.
    EXPECT_EQ(names_in(elsewhere / "sentinel"), (std::vector<std::string>{".tessal-export.lock", "mg1.wav"}));
    // A missing folder makes open_folder fail, and reclaim just returns.
    staging::reclaim(dir / "missing");  // never fails
}

TEST(Staging, AFolderWhoseLockAnotherThreadHoldsIsKept) {
    fx::TempDir dir;
    std::mutex m;
    std::condition_variable cv;
    bool staged = false, done = false;
    fs::path path;
    // The thread keeps its Staging, and with it the lock, until done is set.
    std::thread holder([&] {
        auto s = staging::stage(dir.path(), "Live set r3");
        std::unique_lock lock(m);
        path = s ? s->path : fs::path();
        staged = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return staged; });
    }
    ASSERT_FALSE(path.empty());
    put(path / "mg1.wav", "audio");
    // flock locks belong to the open file, so is_free_lock's own open cannot take this lock, even
    // within one process.
    staging::reclaim(dir.path());
    EXPECT_TRUE(fs::exists(path / "mg1.wav"));
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    // The holder's Staging was destroyed when its thread ended, releasing the lock, so the folder
    // now goes.
    staging::reclaim(dir.path());
    EXPECT_FALSE(fs::exists(path));
}

TEST(Staging, AFolderWhoseLockAnotherProcessHoldsIsKept) {
    fx::TempDir dir;
    const fs::path folder = dir / ".Live set r3.tessal-export-4242-0";
    leftover(folder);
    const fs::path ready = dir / "ready";
    // The child runs the flock utility, which holds the lock while a shell creates the ready file
    // and then sleeps.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string lock = (folder / staging::lock_name).string();
        // The shell makes the file itself: no child of it may share the lock.
        const std::string command = ": > '" + ready.string() + "'; exec sleep 60";
        ::execl("/usr/bin/flock", "flock", "-n", "-F", lock.c_str(), "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Polls up to 1,000 times every 10 ms, about ten seconds, for the ready file.
    for (int k = 0; k < 1'000 && !fs::exists(ready); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready)) << "flock did not take the lock";
    staging::reclaim(dir.path());
    EXPECT_TRUE(fs::exists(folder / "mg1.wav"));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Killing the holder releases its lock, leaving the folder as a killed export would, and
    // reclaim now removes it.
    staging::reclaim(dir.path());
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace

}  // namespace export_staging_test
