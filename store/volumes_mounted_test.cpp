/*
 * Binds the real "/Volumes" onto an empty folder in a fresh temporary folder and checks that the
 * walk knows the bound folder by device and inode. It then unmounts it and checks that the same
 * text no longer reaches it.
 */
#include "store/volumes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/mount.h>
#include <unistd.h>

namespace store_volumes_mounted_test {

using namespace tessal_store::volumes;
namespace fs = std::filesystem;

// The volumes folder bound at another place is the same folder: the walk
// knows it by its device and inode.
TEST(VolumesBindMount, ABindMountOfTheVolumesFolderReachesIt) {
    std::string pattern = (fs::temp_directory_path() / "tessal-bind-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = fs::canonical(pattern);
    fs::create_directory(dir / "vols");
    // Unmounts (detached) and removes the folder on every way out of the test, including a failed
    // assertion.
    struct Cleanup {
        fs::path dir;
        bool mounted = false;
        ~Cleanup() {
            if (mounted) ::umount2((dir / "vols").c_str(), MNT_DETACH);
            fs::remove_all(dir);
        }
    } cleanup{dir};
    // Mounting needs rights the test may not have; it is skipped then.
    if (::mount("/Volumes", (dir / "vols").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount /Volumes here";
    cleanup.mounted = true;

    EXPECT_TRUE(path_reaches_volumes((dir / "vols" / "Card" / "mg1.wav").string()));
    EXPECT_TRUE(path_reaches_volumes((dir / "vols").string()));
    ASSERT_EQ(::umount2((dir / "vols").c_str(), 0), 0);
    cleanup.mounted = false;
    // Once unmounted, "vols" is a plain empty folder, "Card" is missing and walked by text, and no
    // prefix is met.
    EXPECT_FALSE(path_reaches_volumes((dir / "vols" / "Card" / "mg1.wav").string()));
}

}  // namespace store_volumes_mounted_test
