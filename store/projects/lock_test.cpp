/*
 * Exercises the project lock against real temporary folders. It covers a new file's mode and
 * emptiness and the exact claimed record. It checks that a found record stays until claimed, and
 * tests `holder` parsing over a table of texts. It covers contention from a second descriptor in
 * this process and from a child process holding flock. It checks the refusal of symbolic links,
 * hard links and directories, and how `names` answers after the file is linked, moved or removed.
 */
#include "store/projects/lock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "store/projects/testing/folders.hpp"

namespace lock_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using lock::FoundRecord;
using fx::TempFolder;
namespace fs = std::filesystem;

namespace {

// The error each linked lock file below must produce.
const ProjectError unsafe{ProjectError::LockFileUnsafe{}};

// Reads the file by path, independent of any descriptor the lock holds.
std::string record_text(const fs::path& folder) { return fx::read_bytes(folder / "tessal.lock"); }

}  // namespace

TEST(ProjectLock, ANewLockFileIsCreatedEmptyAndClaimedWithTheExactRecord) {
    TempFolder dir;
    auto taken = ProjectLock::acquire(dir.path());
    ASSERT_TRUE(taken) << taken.error().debug();
    EXPECT_EQ(taken->found(), (FoundRecord{true, std::nullopt}));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "tessal.lock").c_str(), &st), 0);
    // The expected mode is 0644 masked by the umask; `umask(umask(0))` reads the umask by setting
    // it and putting it back.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(::umask(0))));
    EXPECT_EQ(st.st_size, 0);

    ASSERT_TRUE(lock::claim(taken->fd()));
    // Byte for byte, so any change to `record_of` must change this literal too.
    EXPECT_EQ(record_text(dir.path()), R"({"format":"tessal.project-lock","pid":)" + std::to_string(::getpid()) + "}\n");
    // An empty record is the clean-close mark, leaving the file with no bytes.
    ASSERT_TRUE(lock::write_record(taken->fd(), ""));
    EXPECT_EQ(record_text(dir.path()), "");
}

TEST(ProjectLock, TheFoundRecordIsLeftUntilClaimed) {
    TempFolder dir;
    fx::write_bytes(dir / "tessal.lock", lock::record_of(123));
    auto taken = ProjectLock::acquire(dir.path());
    ASSERT_TRUE(taken);
    // `acquire` reads the old record but does not rewrite it: `found` holds 123 and the file is
    // unchanged.
    EXPECT_EQ(taken->found(), (FoundRecord{false, 123u}));
    EXPECT_EQ(record_text(dir.path()), lock::record_of(123));

    // A record longer than 256 bytes is read as its first 256.
    const std::string longer = lock::record_of(7) + std::string(300, 'x');
    fx::write_bytes(dir / "tessal.lock", longer);
    // `read_record` seeks to 0 itself, so it reads from the start whatever the descriptor's offset
    // was.
    EXPECT_EQ(lock::read_record(taken->fd()).value(), longer.substr(0, 256));
}

TEST(ProjectLock, HolderReadsTheDigitsAfterTheFixedBeginning) {
    const std::string prefix(lock::record_prefix);
    // The table covers the largest uint32, one past it, leading zeros, trailing text, no digits,
    // another prefix and empty text.
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {lock::record_of(812), 812u},
        {prefix + "4294967295}\n", 4294967295u},
        {prefix + "4294967296}\n", std::nullopt},
        {prefix + "0007,", 7u},
        {prefix + "12 and more", 12u},
        {prefix, std::nullopt},
        {prefix + "}\n", std::nullopt},
        {"{\"pid\":12}", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lock::holder(c.text), c.pid) << c.text;
}

TEST(ProjectLock, ASecondAcquireIsOpenElsewhereWithThePidOnceClaimed) {
    TempFolder dir;
    auto first = ProjectLock::acquire(dir.path());
    ASSERT_TRUE(first);
    // The second acquire opens its own descriptor, whose flock conflicts even within one process.
    // With no record written yet, no pid is reported.
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(), ProjectError{ProjectError::OpenElsewhere{}});
    ASSERT_TRUE(lock::claim(first->fd()));
    // After `claim`, the refusal carries this process's pid, read from the record.
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(),
              ProjectError{ProjectError::OpenElsewhere{static_cast<std::uint32_t>(::getpid())}});
    // `drop` frees the lock but leaves the record, so the next `acquire` finds it as a session
    // that did not close.
    first->drop();
    auto again = ProjectLock::acquire(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->found().pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(ProjectLock, ALockHeldByAnotherProcessIsOpenElsewhere) {
    TempFolder dir;
    fx::write_bytes(dir / "tessal.lock", "");
    // One process holds the lock, so that killing it frees the lock and leaves
    // no sleeper behind holding the test's output open.
    fx::Child holder({"/bin/sh", "-c", "exec 9>>\"$0\" && /usr/bin/flock -n 9 && echo held && exec sleep 30",
                      (dir / "tessal.lock").string()});
    // "held" is printed only after `flock -n` succeeded, so the checks below run while the child
    // holds the lock.
    ASSERT_EQ(holder.line(), "held");
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(), ProjectError{ProjectError::OpenElsewhere{}});
    // flock is advisory, so the test writes a record into the file while the other process holds
    // it.
    fx::write_bytes(dir / "tessal.lock", lock::record_of(4242));
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(), ProjectError{ProjectError::OpenElsewhere{4242u}});
    // Killing the child closes its descriptor, which frees the lock.
    holder.kill();
    EXPECT_TRUE(ProjectLock::acquire(dir.path()));
}

TEST(ProjectLock, LinkedLockFilesAreUnsafe) {
    TempFolder dir;
    fx::write_bytes(dir / "elsewhere", "");
    fs::create_symlink(dir / "elsewhere", dir / "tessal.lock");
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(), unsafe);
    fs::remove(dir / "tessal.lock");
    fs::create_symlink(dir / "nothing", dir / "tessal.lock");  // dangling: never created through
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(), unsafe);
    EXPECT_FALSE(fs::exists(dir / "nothing"));
    fs::remove(dir / "tessal.lock");
    // A hard link raises the link count to 2, which `acquire` refuses.
    fs::create_hard_link(dir / "elsewhere", dir / "tessal.lock");
    EXPECT_EQ(ProjectLock::acquire(dir.path()).error(), unsafe);
    fs::remove(dir / "tessal.lock");
    fs::create_directory(dir / "tessal.lock");
    // For a directory, only failure is checked, not which error.
    EXPECT_FALSE(ProjectLock::acquire(dir.path()));
}

TEST(ProjectLock, NamesAnswersNoOnceTheFileIsRemovedReplacedOrLinked) {
    TempFolder dir;
    auto taken = ProjectLock::acquire(dir.path());
    ASSERT_TRUE(taken);
    EXPECT_TRUE(lock::names(dir.path(), taken->device(), taken->inode()));
    // The device and inode still match, but a second link makes `names` answer no; removing the
    // link restores yes.
    fs::create_hard_link(dir / "tessal.lock", dir / "second");
    EXPECT_FALSE(lock::names(dir.path(), taken->device(), taken->inode()));
    fs::remove(dir / "second");
    EXPECT_TRUE(lock::names(dir.path(), taken->device(), taken->inode()));
    // The new file at the name is regular with one link, but its inode differs.
    fs::rename(dir / "tessal.lock", dir / "moved");
    fx::write_bytes(dir / "tessal.lock", "");
    EXPECT_FALSE(lock::names(dir.path(), taken->device(), taken->inode()));
    fs::remove(dir / "tessal.lock");
    EXPECT_FALSE(lock::names(dir.path(), taken->device(), taken->inode()));
}

}  // namespace lock_test
