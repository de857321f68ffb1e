/*
 * Tests for the relink content search. Each test builds a folder tree under a temporary folder. It
 * searches for the registry's two lost sources, "kick" of 4 bytes and "snare!" of 6 bytes, and
 * checks the candidates found, files_seen and the bound reported. The last two tests need a tmpfs
 * mount and a helper run as another user. They check that the search stays on one volume and fails
 * on folders it cannot read.
 */
#include "store/projects/relink.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/testing/tmpfs.hpp"
#include "store/projects/testing/folders.hpp"

namespace relink_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using relink::Bound;
using relink::RelinkCandidate;
using relink::SearchLimits;
using tessal_store::sources::SourceId;
using fx::TempFolder;
namespace fs = std::filesystem;

namespace {

SourceId id(std::uint64_t n) { return SourceId::issued(n); }

// Sources 1 "kick" and 2 "snare!", whose files are gone. (A registry never
// holds two sources of the same bytes.)
tessal_store::sources::SourceRegistry lost_sources() {
    return fx::registry_of({{"/lost/kick.wav", "kick"}, {"/lost/snare.wav", "snare!"}});
}

}  // namespace

TEST(RelinkSearch, FindsCopiesUnderOtherNamesInOrder) {
    TempFolder dir;
    fs::create_directories(dir / "b" / "deeper");
    fx::write_bytes(dir / "b" / "renamed.aif", "kick");
    fx::write_bytes(dir / "a.wav", "kick");
    fx::write_bytes(dir / "b" / "deeper" / "s.wav", "snare!");
    fx::write_bytes(dir / "b" / "other.wav", "snare?");  // same length, other bytes
    fx::write_bytes(dir / "noise.wav", "a longer file");
    // Source 99 is unknown to the registry and is passed over. other.wav has the same 6-byte
    // length as "snare!", so it is hashed, but it does not match. The candidates are ordered by
    // source and then by path, so "a.wav" comes before "b/renamed.aif".
    auto search = relink::find_by_content(lost_sources(), {id(2), id(1), id(99)}, dir.path(), {});
    ASSERT_TRUE(search) << search.error().debug();
    EXPECT_EQ(search->candidates, (std::vector<RelinkCandidate>{
                                      {id(1), dir / "a.wav"},
                                      {id(1), dir / "b" / "renamed.aif"},
                                      {id(2), dir / "b" / "deeper" / "s.wav"},
                                  }));
    // All five regular files are counted, whatever their length.
    EXPECT_EQ(search->files_seen, 5u);
    EXPECT_FALSE(search->bound);

    // With no sources asked for, the walk still lists and counts every file.
    auto none = relink::find_by_content(lost_sources(), {}, dir.path(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->candidates.empty());
    EXPECT_EQ(none->files_seen, 5u);
}

TEST(RelinkSearch, LinksAreNeverFollowed) {
    TempFolder dir;
    fs::create_directories(dir / "start");
    fs::create_directories(dir / "elsewhere");
    fx::write_bytes(dir / "elsewhere" / "kick.wav", "kick");
    fs::create_symlink(dir / "elsewhere" / "kick.wav", dir / "start" / "link.wav");
    fs::create_directory_symlink(dir / "elsewhere", dir / "start" / "folder");
    // Neither link is counted as a file or entered as a folder. The folder link is not a folder
    // entry, so it does not count as another volume either.
    auto search = relink::find_by_content(lost_sources(), {id(1)}, dir / "start", {});
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->candidates.empty());
    EXPECT_EQ(search->files_seen, 0u);
    EXPECT_FALSE(search->bound);
}

TEST(RelinkSearch, BoundsOfDepthFilesAndBytes) {
    TempFolder dir;
    fs::path deep = dir.path();
    for (int level = 1; level <= 9; ++level) {
        deep /= "l" + std::to_string(level);
        fs::create_directory(deep);
        if (level == 8) fx::write_bytes(deep / "kick.wav", "kick");
    }
    fx::write_bytes(deep / "kick.wav", "kick");  // level 9: never reached
    // l1 is level 1, so l8 is level 8 and is still listed. l9 would be level 9, past the default
    // depth, so its file is never seen and the bound is Depth.
    auto search = relink::find_by_content(lost_sources(), {id(1)}, dir.path(), {});
    ASSERT_TRUE(search);
    ASSERT_EQ(search->candidates.size(), 1u);
    EXPECT_EQ(search->candidates[0].path.parent_path().filename(), "l8");
    EXPECT_EQ(search->bound, Bound::Depth);

    // A file past the byte budget is not hashed, and the walk goes on to
    // smaller ones.
    fx::write_bytes(dir / "a.wav", "snare!");
    // With a budget of 5 bytes, a.wav is listed first at the start folder. Its 6 bytes would
    // exceed the budget, so the Bytes bound is met and the file is skipped. The 4-byte kick in l8
    // then fits. The later Depth bound is not reported because Bytes came first.
    auto small = relink::find_by_content(lost_sources(), {id(1), id(2)}, dir.path(), {8, 20'000, 5});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->bound, Bound::Bytes);
    ASSERT_EQ(small->candidates.size(), 1u);
    EXPECT_EQ(small->candidates[0].source, id(1));
    EXPECT_EQ(small->files_seen, 2u);
}

TEST(RelinkSearch, TheFileAfterTheLimitEndsTheSearch) {
    TempFolder dir;
    for (int i = 0; i < 20'001; ++i) fx::write_bytes(dir / ("f" + std::to_string(i)), "");
    // With depth 0, the subfolder "a" sorts before "f0" and so meets Depth first. The file bound
    // met later is not reported.
    fs::create_directory(dir / "a");  // listed first: with depth 0 its bound comes first
    auto search = relink::find_by_content(lost_sources(), {id(1)}, dir.path(), {0, 20'000, 1 << 20});
    ASSERT_TRUE(search);
    // The walk stops at the 20,001st file, which is counted before the limit is checked.
    EXPECT_EQ(search->files_seen, 20'001u);
    EXPECT_EQ(search->bound, Bound::Depth);
    // With the default depth, "a" is simply queued. The first bound met is then Files, and "a" is
    // never listed.
    search = relink::find_by_content(lost_sources(), {id(1)}, dir.path(), {});
    ASSERT_TRUE(search);
    EXPECT_EQ(search->bound, Bound::Files);
    EXPECT_EQ(search->files_seen, 20'001u);
}

TEST(RelinkSearch, OtherVolumesAreNotEntered) {
    TempFolder dir;
    fs::create_directory(dir / "card");
    std::string why;
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    // Mounting needs privileges the test may lack, so it is skipped rather than failed.
    if (!tmpfs) GTEST_SKIP() << why;
    fx::write_bytes(tmpfs->path() / "kick.wav", "kick");
    // The tmpfs itself, and a bind of it inside the start folder.
    ASSERT_EQ(fx::shell("mount --bind " + fx::quoted(tmpfs->path()) + " " + fx::quoted(dir / "card")), 0);
    // The bind mount is removed lazily on scope exit, even when an assertion fails first.
    struct Unbind {
        fs::path at;
        ~Unbind() { fx::shell("umount -l " + fx::quoted(at)); }
    } unbind{dir / "card"};
    auto search = relink::find_by_content(lost_sources(), {id(1)}, dir.path(), {});
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->candidates.empty());
    // "card" is on another device from the start folder, so it is not entered and its kick is not
    // found.
    EXPECT_EQ(search->bound, Bound::OtherVolume);
}

TEST(RelinkSearch, UnreadableFoldersFailTheSearch) {
    TempFolder dir;
    // The start folder cannot be stat'ed, so the errno becomes a read-stage NotFound.
    EXPECT_EQ(relink::find_by_content(lost_sources(), {}, dir / "missing", {}).error(),
              (ProjectError{ProjectError::Disk{DiskStage::Read, tessal_platform::IoKind::NotFound}}));
    fs::create_directories(dir / "start" / "closed");
    fx::write_bytes(dir / "start" / "closed" / "x.wav", "x");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "start").c_str(), 0755);
    ::chmod((dir / "start" / "closed").c_str(), 0700);
    // As another user than the folder's owner, through the helper program.
    const std::string out = fx::shell_output("setpriv --reuid 65534 --regid 65534 --clear-groups " +
                                                  fx::helper_path() + " relink " + fx::quoted(dir / "start"));
    // The start folder itself is readable. Failing to list "closed" still fails the whole search
    // instead of skipping that folder.
    EXPECT_EQ(out, "error Disk { stage: Read, kind: PermissionDenied }\n");
}

}  // namespace relink_test
