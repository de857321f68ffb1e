/*
 * Tests path splitting, the prefix checks and the walk over real links and missing folders.
 * `VolumesWalk` gives each test a fresh canonical folder so that link texts and counts of "../"
 * are exact. Its `reaches` calls the walk with "/" as the current folder and, by default, no
 * volumes identity, so only prefixes and link texts can answer true. `FolderAt` fixes the current
 * folder for relative paths, so the outcomes do not depend on where the tests run.
 */
#include "store/volumes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace store_volumes_test {

using namespace tessal_store::volumes;
namespace fs = std::filesystem;

namespace {

class FolderAt final : public FolderIo {
public:
    // A fixed current folder, so relative walks do not depend on where the test process runs.
    explicit FolderAt(std::string here) : here_(std::move(here)) {}
    std::string here() const override { return here_; }

private:
    std::string here_;
};

class VolumesWalk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-volumes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Canonical, so the folder's path holds no link or "." and `up_to_root` counts exactly the
        // components the walk climbs.
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool reaches(const fs::path& path, std::optional<detail::FolderIdentity> volumes = {}) {
        // The current folder is "/" and the identity is absent unless a test gives one.
        return detail::path_reaches_volumes(path.string(), FolderAt("/"), volumes);
    }
    static detail::FolderIdentity identity(const fs::path& folder) {
        struct stat st{};
        EXPECT_EQ(::lstat(folder.c_str(), &st), 0);
        return {st.st_dev, st.st_ino};
    }
    // "../" once per component of the folder: from it back to the root.
    std::string up_to_root() const {
        // For "/tmp/tessal-volumes-abc" the parts are "/", "tmp" and "tessal-volumes-abc", giving
        // "../../".
        std::string up;
        for (const auto& part : dir_)
            if (part != "/") up += "../";
        return up;
    }
    fs::path dir_;
};

}  // namespace

TEST(VolumesSteps, SplitIntoRootParentAndNames) {
    using K = Step::Kind;
    // The doubled root slash gives one Root, "." gives nothing, and the trailing "//" adds no
    // empty Name.
    EXPECT_EQ(steps("//a/./b/../c//"),
              (std::vector<Step>{{K::Root, {}}, {K::Name, "a"}, {K::Name, "b"}, {K::Parent, {}}, {K::Name, "c"}}));
    EXPECT_EQ(steps("a"), (std::vector<Step>{{K::Name, "a"}}));
    EXPECT_TRUE(steps("").empty());
    EXPECT_TRUE(steps(".").empty());
    EXPECT_EQ(steps("/"), (std::vector<Step>{{K::Root, {}}}));
}

TEST(VolumesPrefix, PrefixesAnswerWithoutTheDisk) {
    struct Case {
        const char* path;
        // Each case is answered by the prefixes alone. The match is case-sensitive and
        // whole-component, so "/VolumesX" and "/volumes" miss. "Volumes" under a missing folder
        // that is not the root is walked by text and never forms the prefix.
        bool reaches;
    } cases[] = {
        {"/Volumes", true},
        {"/Volumes/", true},
        {"//Volumes", true},
        {"/Volumes/Card/mg1.wav", true},
        {"/./Volumes/Card", true},
        {"/Volumes/../Users", true},
        {"/System/Volumes/Data/Volumes/Card", true},
        {"/.vol/16777220/2", true},
        {"/VolumesX/Card", false},
        {"/volumes/Card", false},
        {"/System/Volumes/Data/VolumesX", false},
        {"/tessal-no-such-folder/Volumes/Card", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_reaches_volumes(c.path), c.reaches) << c.path;
    }
    EXPECT_TRUE(has_volume_prefix("/.vol/1"));
    // Without `with_vol` only the first two prefixes count.
    EXPECT_FALSE(has_volume_prefix("/.vol/1", false));
}

TEST(VolumesPrefix, RelativePathsWalkFromTheCurrentFolder) {
    EXPECT_TRUE(detail::path_reaches_volumes("Volumes/Card", FolderAt("/"), std::nullopt));
    // Root, tmp, Parent, Volumes: the raw text has no prefix, but after ".." the place is "/" and
    // then "/Volumes".
    EXPECT_TRUE(detail::path_reaches_volumes("../Volumes", FolderAt("/tmp"), std::nullopt));
    EXPECT_FALSE(detail::path_reaches_volumes("Volumes/Card", FolderAt("/tmp"), std::nullopt));
    // An empty path adds no steps, so the current folder's own steps decide.
    EXPECT_TRUE(detail::path_reaches_volumes("", FolderAt("/Volumes/Card"), std::nullopt));
    // Once the walk has left the root, ".." climbs back within the path.
    EXPECT_TRUE(detail::path_reaches_volumes("/tmp/../Volumes", FolderAt("/"), std::nullopt));
    EXPECT_FALSE(RealFolders{}.here().empty());
}

TEST_F(VolumesWalk, FollowsAbsoluteAndRelativeLinks) {
    fs::create_symlink("/Volumes/Card", dir_ / "card");
    EXPECT_TRUE(reaches(dir_ / "card" / "x.wav"));
    EXPECT_TRUE(reaches(dir_ / "card"));
    EXPECT_TRUE(path_reaches_volumes((dir_ / "card" / "x.wav").string()));

    // A relative link text continues from the folder that holds the link.
    fs::create_directory(dir_ / "inner");
    // The link lies in "inner", one level below the folder, so one more "../" than `up_to_root`
    // gives is needed to reach "/" before "Volumes/Card".
    fs::create_symlink(up_to_root() + "../Volumes/Card", dir_ / "inner" / "up");
    EXPECT_TRUE(reaches(dir_ / "inner" / "up" / "a.wav"));
    fs::create_symlink("card", dir_ / "inner" / "sibling");
    // "card" resolves within "inner", where nothing of that name exists; it is walked by its text
    // and meets no prefix.
    EXPECT_FALSE(reaches(dir_ / "inner" / "sibling"));  // inner/card does not exist
    fs::create_symlink("../card", dir_ / "inner" / "parent");
    // "../card" leads to the folder's own "card" link, whose absolute text is then followed.
    EXPECT_TRUE(reaches(dir_ / "inner" / "parent" / "a.wav"));
}

TEST_F(VolumesWalk, StaysOnThisDiskForPlainAndMissingPaths) {
    fs::create_directory(dir_ / "music");
    std::ofstream(dir_ / "music" / "a.wav") << "x";
    fs::create_symlink(dir_ / "music", dir_ / "alias");
    EXPECT_FALSE(reaches(dir_ / "music" / "a.wav"));
    // The link is followed to a plain folder on this disk, so nothing matches.
    EXPECT_FALSE(reaches(dir_ / "alias" / "a.wav"));
    EXPECT_FALSE(reaches(dir_ / "new" / "project"));
    // "new" is missing; "deeper" and ".." are handled in the missing part, ending at
    // "new/project", which is still under the folder.
    EXPECT_FALSE(reaches(dir_ / "new" / "deeper" / ".." / "project"));
}

// A missing folder does not end the walk: its text is walked on, so a path
// that would reach the volumes folder once the folder exists reaches it now.
TEST_F(VolumesWalk, APathThroughAMissingFolderIsWalkedByItsText) {
    // "new" is missing (count 1), and ".." brings the walk back to the folder; then the "../"
    // parts climb to "/" and "Volumes" forms the prefix.
    const std::string through = (dir_ / "new").string() + "/../" + up_to_root() + "Volumes/Card/x";
    EXPECT_TRUE(reaches(through));
    EXPECT_TRUE(path_reaches_volumes(through));
    fs::create_directory(dir_ / "new");
    EXPECT_TRUE(reaches(through));  // the same text, now that "new" exists

    // Climbing back out of the missing part resumes the walk on the disk,
    // where a link is followed again.
    fs::create_symlink("/Volumes/Card", dir_ / "card");
    // The count goes 1, 2, then back down to 0 at the folder itself, so "card" is lstat'd again
    // and its link is followed.
    EXPECT_TRUE(reaches((dir_ / "missing" / "deeper" / ".." / ".." / "card" / "x").string()));
    // One ".." leaves the walk in "missing" with count 1, so "card" is taken as text and never
    // followed.
    EXPECT_FALSE(reaches((dir_ / "missing" / "deeper" / ".." / "card" / "x").string()));
    // Relative from a missing current folder.
    EXPECT_TRUE(detail::path_reaches_volumes("../../Volumes", FolderAt("/no-such-folder"), std::nullopt));
}

TEST_F(VolumesWalk, LinkCyclesReachTheVolumes) {
    fs::create_symlink(dir_ / "l2", dir_ / "l1");
    fs::create_symlink(dir_ / "l1", dir_ / "l2");
    // Each turn of the cycle counts a link, until the count passes 40.
    EXPECT_TRUE(reaches(dir_ / "l1" / "x"));
    fs::create_symlink("self", dir_ / "self");
    EXPECT_TRUE(reaches(dir_ / "self"));
}

TEST_F(VolumesWalk, FortyLinksAreFollowedAndTheFortyFirstAnswersYes) {
    // chain/c0 -> c1 -> ... -> cN, where cN is a folder.
    auto chain = [&](int links, const std::string& tag) {
        const fs::path end = dir_ / (tag + std::to_string(links));
        // Only the last element is a folder; c0 to c(N-1) are links with relative texts.
        fs::create_directory(end);
        for (int i = links - 1; i >= 0; --i)
            fs::create_symlink(tag + std::to_string(i + 1), dir_ / (tag + std::to_string(i)));
        return dir_ / (tag + "0") / "x";
    };
    // Forty links bring the count to 40, which does not pass the limit; the 41st link in the
    // second chain does.
    EXPECT_FALSE(reaches(chain(40, "a")));
    EXPECT_TRUE(reaches(chain(41, "b")));
}

TEST_F(VolumesWalk, OtherNamesOfTheVolumesFolderMatchByDeviceAndInode) {
    fs::create_directory(dir_ / "vols");
    fs::create_directory(dir_ / "other");
    fs::create_symlink(dir_ / "vols", dir_ / "alias");
    // The test's own "vols" folder stands as the volumes folder, by its device and inode.
    const auto volumes = identity(dir_ / "vols");
    EXPECT_TRUE(reaches(dir_ / "vols" / "Card", volumes));
    EXPECT_TRUE(reaches(dir_ / "alias" / "Card", volumes));
    EXPECT_FALSE(reaches(dir_ / "other" / "Card", volumes));
    // Without an identity, "vols" matches nothing, since its path holds no prefix.
    EXPECT_FALSE(reaches(dir_ / "vols" / "Card", std::nullopt));
}

}  // namespace store_volumes_test
