/*
 * Tests the staging folders against the real file system inside a TempFolder. It checks which
 * names count as staging names, what take makes and how it fails, which leftovers remove_stale
 * removes or keeps, and that removal never follows links. One test spawns the helper program so
 * that a staging lock is held by another process. Because take's counter is shared by the whole
 * test process, tests that need exact names read it through next_counter.
 */
#include "store/projects/staging.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "store/projects/testing/folders.hpp"

namespace projects_staging_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using fx::TempFolder;
namespace fs = std::filesystem;

namespace {

// The folder is not empty, so remove_stale cannot rmdir it and has to go through the lock file
// check.
void leftover(const fs::path& folder, std::string_view lock_text) {
    fs::create_directory(folder);
    fx::write_bytes(folder / "project.json", "{}");
    fx::write_bytes(folder / ".tessal-collect.lock", lock_text);
}

// The same text claim writes: for pid 99, the prefix followed by 99, a closing brace and a line
// feed.
std::string record(int pid) { return std::string(staging::record_prefix) + std::to_string(pid) + "}\n"; }

// The counter value the next staging folder will take (one is used up).
std::uint64_t next_counter(const fs::path& parent) {
    auto probe = staging::take(parent, "probe");
    EXPECT_TRUE(probe);
    const std::string name = probe->path().filename().string();
    std::move(*probe).remove();
    // Parses the number after the last dash: a probe named ".probe.tessal-collect-4242-7" gives 8.
    return std::stoull(name.substr(name.rfind('-') + 1)) + 1;
}

std::string staging_name(std::string_view destination, std::uint64_t n) {
    // Mirrors take's naming, so a test can occupy the names take will try.
    return "." + std::string(destination) + ".tessal-collect-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

}  // namespace

TEST(StagingNames, OnlyTheCollectsOwnPattern) {
    struct Case {
        const char* name;
        bool stale;
    } cases[] = {
        {".X.tessal-collect-99-3", true},
        {".Set.tessal.tessal-collect-4242-0", true},
        {".a.tessal-collect-1-2.tessal-collect-3-4", true},
        {".tessal-collect-1-1", false},
        {".X.tessal-collect-1", false},
        {".X.tessal-collect-1-2x", false},
        {".X.tessal-collect--2", false},
        {".X.tessal-collect-1-", false},
        {"X.tessal-collect-1-2", false},
        {".X.tessal-collect-1-2-3", false},
        {".\xff.tessal-collect-1-2", false},
    };
    // The last marker counts, so the doubled name passes. An empty destination, a missing or empty
    // number, a letter, a second dash, no leading dot and invalid UTF-8 all fail.
    for (const auto& c : cases) EXPECT_EQ(staging::stale_name(c.name), c.stale) << c.name;
}

TEST(StagingTake, MakesALockedFolderWithItsRecord) {
    TempFolder dir;
    auto staged = staging::take(dir.path(), "Set.tessal");
    ASSERT_TRUE(staged) << staged.error().debug();
    const std::string name = staged->path().filename().string();
    EXPECT_TRUE(name.starts_with(".Set.tessal.tessal-collect-" + std::to_string(::getpid()) + "-")) << name;
    EXPECT_EQ(staged->path().parent_path(), dir.path());
    EXPECT_EQ(fx::read_bytes(staged->path() / ".tessal-collect.lock"), record(::getpid()));

    // Its lock is held: the cleanup leaves it, even though it is not empty.
    staging::remove_stale(dir.path());
    // The lock taken on take's descriptor conflicts with the one abandoned tries on its own open,
    // even within one process, because flock locks belong to open files.
    EXPECT_TRUE(fs::exists(staged->path()));
    const fs::path path = staged->path();
    std::move(*staged).remove();
    EXPECT_FALSE(fs::exists(path));
}

TEST(StagingTake, SixteenTakenNamesAndOverlongNamesFail) {
    TempFolder dir;
    const std::uint64_t n = next_counter(dir.path());
    // Occupies the sixteen names take will try, n to n+15, so every mkdir hits EEXIST. This holds
    // only while no other take runs in between.
    for (std::uint64_t i = 0; i < 16; ++i) fs::create_directory(dir / staging_name("D", n + i));
    EXPECT_EQ(staging::take(dir.path(), "D").error(),
              (ProjectError{ProjectError::Disk{DiskStage::Create, tessal_platform::IoKind::AlreadyExists}}));
    // 250 characters plus the dot, marker and numbers make a name longer than file systems
    // commonly allow. mkdir then fails with an error other than EEXIST, and the stage is Create.
    auto long_name = staging::take(dir.path(), std::string(250, 'n'));
    ASSERT_FALSE(long_name);
    EXPECT_EQ(std::get<ProjectError::Disk>(long_name.error().value).stage, DiskStage::Create);
}

TEST(StagingCleanup, RemovesLeftoversNobodyHolds) {
    TempFolder dir;
    leftover(dir / ".X.tessal-collect-99-3", record(99));
    fs::create_directory(dir / ".X.tessal-collect-1-1");                           // empty
    fs::create_directory(dir / ".tessal-collect-1-1");                             // not a staging name
    leftover(dir / ".X.tessal-collect-5-5", "{\"format\":\"other\"}\n");            // other bytes
    leftover(dir / ".X.tessal-collect-6-6", std::string(staging::record_prefix));   // the beginning is enough
    fx::write_bytes(dir / ".X.tessal-collect-7-7", "");                       // a file
    fs::create_directory(dir / ".X.tessal-collect-8-8");
    fx::write_bytes(dir / ".X.tessal-collect-8-8" / "project.json", "");       // no lock file at all

    staging::remove_stale(dir.path());
    // Kept: wrong bytes (5-5), a plain file (7-7), no lock file (8-8), and the name without a
    // destination. Removed: the unlocked record (99-3), the empty folder (1-1), and the lock file
    // holding only the prefix (6-6).
    EXPECT_EQ(fx::names_in(dir.path()),
              (std::vector<std::string>{".X.tessal-collect-5-5", ".X.tessal-collect-7-7", ".X.tessal-collect-8-8",
                                        ".tessal-collect-1-1"}));
}

TEST(StagingCleanup, LinkedLockFilesAreNotTrusted) {
    TempFolder dir;
    fx::write_bytes(dir / "record", record(1));
    fs::create_directory(dir / ".X.tessal-collect-1-1");
    fx::write_bytes(dir / ".X.tessal-collect-1-1" / "project.json", "");
    // abandoned opens the lock file with O_NOFOLLOW, so the symbolic link is refused.
    fs::create_symlink(dir / "record", dir / ".X.tessal-collect-1-1" / ".tessal-collect.lock");
    fs::create_directory(dir / ".X.tessal-collect-2-2");
    // The hard link gives the lock file two links, which abandoned refuses.
    fs::create_hard_link(dir / "record", dir / ".X.tessal-collect-2-2" / ".tessal-collect.lock");
    staging::remove_stale(dir.path());
    EXPECT_TRUE(fs::exists(dir / ".X.tessal-collect-1-1"));
    EXPECT_TRUE(fs::exists(dir / ".X.tessal-collect-2-2"));
}

TEST(StagingCleanup, AFolderWhoseLockAnotherProcessHoldsIsKept) {
    TempFolder dir;
    fx::Child helper({fx::helper_path(), "stage", dir.path().string(), "X"});
    auto line = helper.line();
    // The helper prints "staged " and the path once it holds the folder; substr(7) drops that word
    // and its space.
    ASSERT_TRUE(line && line->starts_with("staged ")) << line.value_or("(nothing)");
    const fs::path staged = line->substr(7);
    fx::write_bytes(staged / "project.json", "{}");
    staging::remove_stale(dir.path());
    EXPECT_TRUE(fs::exists(staged / "project.json"));
    // Killing the helper closes its descriptors and frees its lock, so the next cleanup removes
    // the folder.
    helper.kill();
    staging::remove_stale(dir.path());
    EXPECT_FALSE(fs::exists(staged));
}

// Removing a staging folder never follows a link inside it: what the link
// points to survives.
TEST(StagingRemove, ALinkedSentinelFolderSurvives) {
    TempFolder dir;
    fs::create_directory(dir / "sentinel");
    fx::write_bytes(dir / "sentinel" / "keep.wav", "x");
    auto staged = staging::take(dir.path(), "D");
    ASSERT_TRUE(staged);
    fs::create_directory(staged->path() / "sources");
    fs::create_directory_symlink(dir / "sentinel", staged->path() / "sources" / "linked");
    fs::create_directory_symlink(dir / "sentinel", staged->path() / "top");
    const fs::path path = staged->path();
    std::move(*staged).remove();
    // symlink_status looks at the folder entry itself rather than through a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(dir / "sentinel" / "keep.wav"));

    leftover(dir / ".D.tessal-collect-9-9", record(9));
    fs::create_directory_symlink(dir / "sentinel", dir / ".D.tessal-collect-9-9" / "linked");
    // remove_stale's path through abandoned also removes the tree without following the link.
    staging::remove_stale(dir.path());
    EXPECT_FALSE(fs::exists(dir / ".D.tessal-collect-9-9"));
    EXPECT_TRUE(fs::exists(dir / "sentinel" / "keep.wav"));
}

}  // namespace projects_staging_test
