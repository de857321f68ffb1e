#include "store/volumes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace tessal_store::volumes;
namespace fs = std::filesystem;

namespace {

class VolumesWalk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-volumes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool reaches(const fs::path& path, std::optional<detail::FolderIdentity> volumes = {}) {
        return detail::path_reaches_volumes_from(path.string(), "/", volumes);
    }
    static detail::FolderIdentity identity(const fs::path& folder) {
        struct stat st{};
        EXPECT_EQ(::lstat(folder.c_str(), &st), 0);
        return {st.st_dev, st.st_ino};
    }
    fs::path dir_;
};

}  // namespace

TEST(VolumesPrefix, PrefixesAnswerWithoutTheDisk) {
    struct Case {
        const char* path;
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
        {"/System/Volumes/Data/VolumesX", false},
        {"/tessal-no-such-folder/Volumes/Card", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_reaches_volumes(c.path), c.reaches) << c.path;
    }
}

TEST(VolumesPrefix, RelativePathsWalkFromTheCurrentFolder) {
    EXPECT_TRUE(detail::path_reaches_volumes_from("Volumes/Card", "/", std::nullopt));
    EXPECT_TRUE(detail::path_reaches_volumes_from("../Volumes", "/tmp", std::nullopt));
    EXPECT_FALSE(detail::path_reaches_volumes_from("Volumes/Card", "/tmp", std::nullopt));
    // Once the walk has left the root, ".." climbs back within the path.
    EXPECT_TRUE(detail::path_reaches_volumes_from("/tmp/../Volumes", "/", std::nullopt));
}

TEST_F(VolumesWalk, FollowsAbsoluteAndRelativeLinks) {
    fs::create_symlink("/Volumes/Card", dir_ / "card");
    EXPECT_TRUE(reaches(dir_ / "card" / "x.wav"));
    EXPECT_TRUE(reaches(dir_ / "card"));

    // A relative link text continues from the folder that holds the link.
    std::string up;
    for (auto it = dir_.begin(); it != dir_.end(); ++it)
        if (*it != "/") up += "../";
    fs::create_directory(dir_ / "inner");
    fs::create_symlink(up + "../Volumes/Card", dir_ / "inner" / "up");
    EXPECT_TRUE(reaches(dir_ / "inner" / "up" / "a.wav"));
    fs::create_symlink("card", dir_ / "inner" / "sibling");
    EXPECT_FALSE(reaches(dir_ / "inner" / "sibling"));  // inner/card does not exist
    fs::create_symlink("../card", dir_ / "inner" / "parent");
    EXPECT_TRUE(reaches(dir_ / "inner" / "parent" / "a.wav"));
}

TEST_F(VolumesWalk, StaysOnThisDiskForPlainAndMissingPaths) {
    fs::create_directory(dir_ / "music");
    std::ofstream(dir_ / "music" / "a.wav") << "x";
    fs::create_symlink(dir_ / "music", dir_ / "alias");
    EXPECT_FALSE(reaches(dir_ / "music" / "a.wav"));
    EXPECT_FALSE(reaches(dir_ / "alias" / "a.wav"));
    EXPECT_FALSE(reaches(dir_ / "new" / "project"));
}

TEST_F(VolumesWalk, LinkCyclesReachTheVolumes) {
    fs::create_symlink(dir_ / "l2", dir_ / "l1");
    fs::create_symlink(dir_ / "l1", dir_ / "l2");
    EXPECT_TRUE(reaches(dir_ / "l1" / "x"));
    fs::create_symlink("self", dir_ / "self");
    EXPECT_TRUE(reaches(dir_ / "self"));
}

TEST_F(VolumesWalk, OtherNamesOfTheVolumesFolderMatchByDeviceAndInode) {
    fs::create_directory(dir_ / "vols");
    fs::create_directory(dir_ / "other");
    fs::create_symlink(dir_ / "vols", dir_ / "alias");
    const auto volumes = identity(dir_ / "vols");
    EXPECT_TRUE(reaches(dir_ / "vols" / "Card", volumes));
    EXPECT_TRUE(reaches(dir_ / "alias" / "Card", volumes));
    EXPECT_FALSE(reaches(dir_ / "other" / "Card", volumes));
    EXPECT_FALSE(reaches(dir_ / "vols" / "Card", std::nullopt));
}
