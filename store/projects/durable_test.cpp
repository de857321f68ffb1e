/*
 * Tests durable replacement and its helpers: the order of stages a Recorder sees, what a stop
 * before or after the rename leaves on disk, how a failed rename is reported, the sixteen-attempt
 * naming rule, and which names remove_partials deletes. Each test works in its own TempFolder.
 */
#include "store/projects/durable.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

#include "store/projects/testing/folders.hpp"

namespace durable_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using fx::Recorder;
using fx::TempFolder;
namespace fs = std::filesystem;

namespace {

// The counter value the next partial will take (one value is used up).
std::uint64_t next_counter(const fs::path& folder) {
    // This makes a real partial and removes it, so the next call takes the following counter
    // value. The result depends on no other partial being created in the process in between.
    auto probe = durable::create_partial(folder, "probe");
    EXPECT_TRUE(probe);
    const std::string name = probe->path.filename().string();
    fs::remove(probe->path);
    // Example: ".probe.tessal-partial-4242-7" → the text after the last '-' is 7 → answers 8.
    return std::stoull(name.substr(name.rfind('-') + 1)) + 1;
}

// Builds the same name create_partial builds, with this process's PID.
std::string partial_name(std::string_view name, std::uint64_t n) {
    return "." + std::string(name) + ".tessal-partial-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

}  // namespace

TEST(DurableReplace, WritesThroughAPartialAndReportsEachStage) {
    TempFolder dir;
    fx::write_bytes(dir / "project.json", "old\n");
    Recorder observer;
    auto digest = durable::replace(dir.path(), ProjectFile::Project, "new bytes\n", observer);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, tessal_platform::sha256("new bytes\n"));
    EXPECT_EQ(fx::read_bytes(dir / "project.json"), "new bytes\n");
    // Only the target is left, because the partial was renamed rather than copied.
    EXPECT_EQ(fx::names_in(dir.path()), std::vector<std::string>{"project.json"});

    EXPECT_EQ(observer.stages(), (std::vector<Stage>{Stage::PartialWritten, Stage::PartialSynced,
                                                     Stage::PartialVerified, Stage::Placed, Stage::FolderSynced}));
    // The first report (PartialWritten) names the partial in the same folder; the fourth (Placed)
    // names the target.
    const std::regex partial(R"(\.project\.json\.tessal-partial-\d+-\d+)");
    EXPECT_TRUE(std::regex_match(observer.seen[0].second.filename().string(), partial));
    EXPECT_EQ(observer.seen[0].second.parent_path(), dir.path());
    EXPECT_EQ(observer.seen[3].second, dir / "project.json");
    // Every transition concerns the Project file.
    for (const auto& [transition, path] : observer.seen)
        EXPECT_EQ(transition.about, (decltype(transition.about){ProjectFile::Project}));
}

TEST(DurableReplace, EmptyBytesArePlacedToo) {
    TempFolder dir;
    Unobserved observer;
    // With no bytes the write loop never runs, and the read-back sees zero bytes, which equals the
    // empty view.
    auto digest = durable::replace(dir.path(), ProjectFile::Autosave, "", observer);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, tessal_platform::sha256(""));
    EXPECT_EQ(fs::file_size(dir / "autosave.json"), 0u);
}

TEST(DurableReplace, AStopBeforeTheRenameLeavesTheOldFileAndNoPartial) {
    // These are the three stages reported before the rename. A stop at each must leave the old
    // content and remove the partial.
    for (Stage stage : {Stage::PartialWritten, Stage::PartialSynced, Stage::PartialVerified}) {
        TempFolder dir;
        fx::write_bytes(dir / "project.json", "old\n");
        Recorder observer;
        observer.stop_at = stage;
        auto failed = durable::replace(dir.path(), ProjectFile::Project, "new\n", observer);
        ASSERT_FALSE(failed);
        EXPECT_FALSE(failed.error().placed);
        // The Recorder's stop is expected to carry IoKind::Interrupted.
        EXPECT_EQ(failed.error().error, interrupted(Transition::of(stage, ProjectFile::Project),
                                                     tessal_platform::IoKind::Interrupted));
        EXPECT_EQ(fx::read_bytes(dir / "project.json"), "old\n");
        EXPECT_EQ(fx::names_in(dir.path()), std::vector<std::string>{"project.json"});
    }
}

TEST(DurableReplace, AStopAfterTheRenameLeavesTheNewFilePlaced) {
    // These stages come after the rename, so the new content stays and placed is true.
    for (Stage stage : {Stage::Placed, Stage::FolderSynced}) {
        TempFolder dir;
        fx::write_bytes(dir / "project.json", "old\n");
        Recorder observer;
        observer.stop_at = stage;
        auto failed = durable::replace(dir.path(), ProjectFile::Project, "new\n", observer);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().placed);
        EXPECT_TRUE(failed.error().error.is<ProjectError::Interrupted>());
        EXPECT_EQ(fx::read_bytes(dir / "project.json"), "new\n");
    }
}

TEST(DurableReplace, AFailedRenameIsDiskReplaceAndRemovesThePartial) {
    TempFolder dir;
    // A non-empty folder under the target's name lets writing, flushing and verifying succeed, but
    // makes the rename fail.
    fs::create_directories(dir / "project.json" / "inside");
    Unobserved observer;
    auto failed = durable::replace(dir.path(), ProjectFile::Project, "new\n", observer);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().placed);
    const auto* disk = std::get_if<ProjectError::Disk>(&failed.error().error.value);
    ASSERT_NE(disk, nullptr) << failed.error().error.debug();
    EXPECT_EQ(disk->stage, DiskStage::Replace);
    // The partial was removed, leaving only the folder.
    EXPECT_EQ(fx::names_in(dir.path()), std::vector<std::string>{"project.json"});
}

TEST(DurablePartial, TakenNamesAreSkippedSixteenTimesAtMost) {
    TempFolder dir;
    // n is the value the next partial takes. Files at n..n+14 make the first 15 attempts meet
    // EEXIST, so the 16th attempt, n+15, succeeds.
    std::uint64_t n = next_counter(dir.path());
    for (std::uint64_t i = 0; i < 15; ++i) fx::write_bytes(dir / partial_name("project.json", n + i), "");
    auto partial = durable::create_partial(dir.path(), "project.json");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->path, dir / partial_name("project.json", n + 15));

    // n+15 is used, so the counter now stands at n+16. Files at n+16..n+31 make all 16 attempts
    // fail, which answers AlreadyExists.
    n += 16;
    for (std::uint64_t i = 0; i < 16; ++i) fx::write_bytes(dir / partial_name("project.json", n + i), "");
    EXPECT_EQ(durable::create_partial(dir.path(), "project.json").error(),
              (ProjectError{ProjectError::Disk{DiskStage::Create, tessal_platform::IoKind::AlreadyExists}}));
}

TEST(DurablePartial, RemovesOnlyRegularManifestPartials) {
    TempFolder dir;
    // Three entries match and are regular files: the autosave, project and discarded-autosave
    // partials. ".tmp" lacks the marker, "other" is not a manifest name, and the last partial name
    // has no leading dot.
    for (const char* name : {".autosave.json.tessal-partial-9-3", ".project.json.tessal-partial-1-1",
                             ".discarded-autosave.json.tessal-partial-x", ".project.json.tmp",
                             ".other.json.tessal-partial-1-1", "project.json.tessal-partial-1-1", "project.json"})
        fx::write_bytes(dir / name, "x");
    // A folder with a matching name is not a regular file, so it stays.
    fs::create_directory(dir / ".project.json.tessal-partial-5-5");
    // A symlink stays even though it points at a regular file, because the type is checked without
    // following links.
    fs::create_symlink(dir / "project.json", dir / ".autosave.json.tessal-partial-7-7");
    auto removed = durable::remove_partials(dir.path());
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 3u);
    EXPECT_EQ(fx::names_in(dir.path()),
              (std::vector<std::string>{".autosave.json.tessal-partial-7-7", ".other.json.tessal-partial-1-1",
                                        ".project.json.tessal-partial-5-5", ".project.json.tmp", "project.json",
                                        "project.json.tessal-partial-1-1"}));
    // A second pass finds nothing to remove and answers 0.
    EXPECT_EQ(durable::remove_partials(dir.path()).value(), 0u);
    // A missing folder fails when it is opened, as Read with NotFound.
    EXPECT_EQ(durable::remove_partials(dir / "missing").error(),
              (ProjectError{ProjectError::Disk{DiskStage::Read, tessal_platform::IoKind::NotFound}}));
}

}  // namespace durable_test
