// A full disk and a read-only one, on a small tmpfs standing in for the data
// volume: every failure is `Disk` with the stage it happened at, and the old
// project file stays whole.
#include <gtest/gtest.h>

#include "platform/data_volume.hpp"
#include "platform/testing/tmpfs.hpp"
#include "store/projects/collect.hpp"
#include "store/projects/open.hpp"
#include "store/projects/session.hpp"
#include "store/projects/testing/folders.hpp"

namespace projects_full_disk_test {

namespace fx = tessal_store::projects::testing;
using namespace tessal_store::projects;
using tessal_platform::IoKind;
namespace fs = std::filesystem;

namespace {

// One observer value, passed to every call in these tests that takes one.
Unobserved quiet;

// Builds the whole expected error, a `Disk` failure with its stage and I/O kind, so that each
// check compares the complete error with `==`.
ProjectError disk_error(DiskStage stage, IoKind kind) { return ProjectError{ProjectError::Disk{stage, kind}}; }

struct SmallDisk {
    std::optional<tessal_platform::testing::Tmpfs> tmpfs;
    std::optional<tessal_platform::testing::DataVolumeStandIn> stand_in;
    std::string why;

    explicit SmallDisk(std::uint64_t bytes, std::optional<std::uint64_t> inodes = std::nullopt) {
        if (auto mounted = tessal_platform::testing::Tmpfs::mount(bytes, inodes, why)) tmpfs.emplace(std::move(*mounted));
        if (tmpfs) stand_in.emplace(tmpfs->path());
    }
    // Dereferences `tmpfs`, so it may only be used after the skip check has found a mount.
    fs::path operator/(std::string_view name) const { return tmpfs->path() / name; }
};

}  // namespace

TEST(ProjectFullDisk, ASaveThatFindsNoRoomIsDiskWriteAndTheOldFileStays) {
    // 256 KiB holds the small project and its lock file, but not the file of about a megabyte
    // saved below.
    SmallDisk disk(256 * 1024);
    if (!disk.tmpfs) GTEST_SKIP() << disk.why;
    auto created = ProjectSession::create_by(disk / "p", fx::variant(0), quiet);
    ASSERT_TRUE(created) << created.error().debug();
    ProjectSession& session = created->session;
    // The project file's bytes before the failing writes, compared afterwards to show the failures
    // left it whole.
    const std::string before = fx::read_bytes(disk / "p" / "project.json");

    const Project large = fx::variant(1, 3000);  // a file of about a megabyte
    // The save and the autosave write both fail at `Write` with `StorageFull`: a file could be
    // made, but its data found no room.
    EXPECT_EQ(session.save(large, quiet).error( ), disk_error(DiskStage::Write, IoKind::StorageFull));
    EXPECT_EQ(session.write(ProjectFile::Autosave, large, 2, quiet).error( ), disk_error(DiskStage::Write, IoKind::StorageFull));
    EXPECT_EQ(fx::read_bytes(disk / "p" / "project.json"), before);
    // Only the project file and the lock remain, so neither failed write left a file of its own
    // behind.
    EXPECT_EQ(fx::names_in(disk / "p"), (std::vector<std::string>{"project.json", "tessal.lock"}));
    // The session goes on once there is room.
    EXPECT_TRUE(session.save(fx::variant(2), quiet));
}

TEST(ProjectFullDisk, NoFreeFileIsDiskCreate) {
    // 1 MiB of space but 6 inodes, so new files run out long before space does.
    SmallDisk disk(1 << 20, 6);
    if (!disk.tmpfs) GTEST_SKIP() << disk.why;
    auto created = ProjectSession::create_by(disk / "p", fx::variant(0), quiet);
    ASSERT_TRUE(created) << created.error().debug();
    // Touches f0, f1, … at the mount root until touch fails, which uses up every free inode before
    // the save.
    for (int i = 0; fx::shell("touch " + fx::quoted(disk / ("f" + std::to_string(i))) + " 2>/dev/null") == 0; ++i) {
    }
    // With no inode left, the save fails at `Create` rather than `Write`, and the project read
    // back is still variant 0.
    EXPECT_EQ(created->session.save(fx::variant(1), quiet).error( ), disk_error(DiskStage::Create, IoKind::StorageFull));
    EXPECT_EQ(fx::variant_of(open::read_project(disk / "p")->project), 0);
}

TEST(ProjectFullDisk, ACollectThatFindsNoRoomLeavesNoStagingFolder) {
    fx::TempFolder music;
    const std::vector<fx::SourceFile> files{{music / "small.wav", std::string(1000, 's')},
                                            {music / "large.wav", std::string(600 * 1024, 'l')}};
    const Project project = fx::project_of(fx::registry_of(files));
    // The two sources come to about 601 KiB against a 256 KiB disk, so the collect runs out of
    // room while copying.
    SmallDisk disk(256 * 1024);
    if (!disk.tmpfs) GTEST_SKIP() << disk.why;
    EXPECT_EQ(collect::collect(project, disk / "Set", quiet).error( ), disk_error(DiskStage::Write, IoKind::StorageFull));
    // The mount root is left empty: neither "Set" nor any staging folder survives the failure.
    EXPECT_TRUE(fs::is_empty(disk.tmpfs->path()));
}

// A mount cannot be made read-only while a file on it is open for writing,
// as the lock file of an open session is: the folder is made read-only
// between sessions.
TEST(ProjectReadOnlyDisk, EveryWriteIsRefusedWithItsStageAndTheProjectStays) {
    SmallDisk disk(1 << 20);
    if (!disk.tmpfs) GTEST_SKIP() << disk.why;
    auto created = ProjectSession::create_by(disk / "p", fx::variant(0), quiet);
    ASSERT_TRUE(created);
    ASSERT_TRUE(std::move(created->session).close(false, quiet));
    const std::string before = fx::read_bytes(disk / "p" / "project.json");
    // Remounting needs the shell command to succeed; the test asserts it rather than skipping.
    ASSERT_EQ(fx::shell("mount -o remount,ro " + fx::quoted(disk.tmpfs->path())), 0);

    // Each operation fails at the first stage where it touches the disk: opening at `Lock`, and
    // creating or collecting at `Create`.
    EXPECT_EQ(ProjectSession::open_judged(disk / "p", quiet).error(),
              disk_error(DiskStage::Lock, IoKind::ReadOnlyFilesystem));
    EXPECT_EQ(ProjectSession::create_by(disk / "q", fx::variant(0), quiet).error(),
              disk_error(DiskStage::Create, IoKind::ReadOnlyFilesystem));
    EXPECT_EQ(collect::collect(fx::variant(0), disk / "Set", quiet).error(),
              disk_error(DiskStage::Create, IoKind::ReadOnlyFilesystem));
    // Both the bytes and the decoded variant of the closed project are unchanged by the refused
    // writes.
    EXPECT_EQ(fx::read_bytes(disk / "p" / "project.json"), before);
    EXPECT_EQ(fx::variant_of(open::read_project(disk / "p")->project), 0);
}

}  // namespace projects_full_disk_test
