/*
 * Tests `writable_folder` against real temporary folders, symlinks, paths under the volumes
 * folder, `/proc` and a tmpfs. It also checks `last_name` with a table of path texts and their
 * expected splits, or refusals.
 */
#include "store/projects/volume.hpp"

#include <gtest/gtest.h>

#include "platform/data_volume.hpp"
#include "platform/testing/tmpfs.hpp"
#include "store/projects/testing/folders.hpp"

namespace volume_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using fx::TempFolder;
namespace fs = std::filesystem;

TEST(WritableFolder, GivesTheCanonicalPathOfAFolderOnTheDataVolume) {
    TempFolder dir;
    fs::create_directory(dir / "music");
    fs::create_directory_symlink(dir / "music", dir / "alias");
    EXPECT_EQ(writable_folder(dir / "music").value(), dir / "music");
    // `realpath` follows `alias` to `dir/music`, so `..` leads to `dir` and the result is
    // `dir/music`; comparing with `dir / "music"` assumes the temporary folder's own path is
    // already canonical.
    EXPECT_EQ(writable_folder(dir / "alias" / ".." / "music" / ".").value(), dir / "music");
}

TEST(WritableFolder, RefusesFilesMissingFoldersAndOtherVolumes) {
    TempFolder dir;
    fx::write_bytes(dir / "file", "x");
    const ProjectError not_a_folder{ProjectError::NotAFolder{}};
    const ProjectError outside{ProjectError::OutsideDataVolume{}};
    EXPECT_EQ(writable_folder(dir / "file").error(), not_a_folder);
    EXPECT_EQ(writable_folder(dir / "missing").error(), not_a_folder);
    // Under the volumes folder, whether or not anything is there.
    EXPECT_EQ(writable_folder("/Volumes/Card/Projects").error(), outside);
    EXPECT_EQ(writable_folder("/System/Volumes/Data/Volumes/Card").error(), outside);
    fs::create_directory_symlink("/Volumes", dir / "vols");
    // The symlink's own path passes the text check, and only its resolved target is refused.
    EXPECT_EQ(writable_folder(dir / "vols").error(), outside);
    // /proc is another device than the data volume.
    EXPECT_EQ(writable_folder("/proc").error(), outside);
}

TEST(WritableFolder, ATmpfsIsOutsideUnlessItStandsInForTheDataVolume) {
    std::string why;
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    // The test is skipped, with the reason from `why`, when no tmpfs can be mounted here.
    if (!tmpfs) GTEST_SKIP() << why;
    EXPECT_EQ(writable_folder(tmpfs->path()).error(), ProjectError{ProjectError::OutsideDataVolume{}});
    tessal_platform::testing::DataVolumeStandIn stand_in(tmpfs->path());
    // While `stand_in` lives, the same tmpfs path is accepted, which shows the device comparison
    // uses whatever `data_volume()` reports.
    EXPECT_EQ(writable_folder(tmpfs->path()).value(), tmpfs->path());
}

TEST(LastName, SplitsOffAPlainFinalName) {
    struct Case {
        const char* path;
        std::optional<std::pair<const char*, const char*>> split;
    } cases[] = {
        {"/a/b", {{"/a", "b"}}},   {"/a/b/", {{"/a", "b"}}}, {"b", {{".", "b"}}},  {"/b", {{"/", "b"}}},
        {"a//b", {{"a/", "b"}}},  {"", std::nullopt},       {"/", std::nullopt}, {"/a/..", std::nullopt},
        {"/a/.", std::nullopt},   {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = last_name(c.path);
        // `ASSERT` stops the test on a presence mismatch, so the later lines never dereference an
        // empty `split` or `got`.
        ASSERT_EQ(got.has_value(), c.split.has_value()) << c.path;
        if (got) {
            EXPECT_EQ(got->parent, fs::path(c.split->first)) << c.path;
            EXPECT_EQ(got->name, c.split->second) << c.path;
        }
    }
}

}  // namespace volume_test
