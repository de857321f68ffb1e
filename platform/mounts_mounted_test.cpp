// Mount facts of cards served through FUSE, as the disk-tool stand-in mounts them.
#include "platform/mounts.hpp"

#include "platform/fat.hpp"
#include "platform/files.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>

namespace mounts_mounted_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary folder for card images and removes it, with everything in it,
// afterwards.
class MountedCard : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-mounts-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the real folder name; a null
        // answer ends the test before dir_ is set.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds an image named after its FAT width inside dir_ (for example 16.img) and attaches it
    // under the given volume name. The first step's error text is passed up unchanged.
    std::expected<tessal_testing::AttachedCard, std::string> card(int fat, const std::string& name) {
        auto image = tessal_testing::make_card_image(dir_ + "/" + std::to_string(fat) + ".img", {.fat = fat});
        if (!image) return std::unexpected(image.error());
        return tessal_testing::AttachedCard::attach(*image, {.name = name});
    }

    std::string dir_;
};

}  // namespace

TEST_F(MountedCard, FatTypesSubtypesAndTheSource) {
    struct Case { int fat; const char* type; std::uint32_t subtype; };
    // A fat of 0 asks for exFAT; FAT widths 32, 16 and 12 are expected as msdos with subtypes 2, 1
    // and 0.
    for (const Case& c : {Case{32, "msdos", 2}, Case{16, "msdos", 1}, Case{12, "msdos", 0}, Case{0, "exfat", 0}}) {
        auto attached = card(c.fat, "MG CARD");  // a space, escaped in the mount table
        ASSERT_TRUE(attached) << attached.error();
        // The trailing "/." checks that a path inside the mount resolves to the mount itself.
        auto facts = mounts::mount_facts(attached->mount_path() + "/.");
        ASSERT_TRUE(facts) << facts.error().error.text();
        EXPECT_EQ(facts->mounted_on, attached->mount_path()) << c.fat;
        EXPECT_EQ(facts->mounted_from, attached->device()) << c.fat;
        EXPECT_EQ(facts->type_name, c.type) << c.fat;
        EXPECT_EQ(facts->subtype, c.subtype) << c.fat;
        // The card is served through FUSE and attached writable, so each case expects user space
        // and not read-only.
        EXPECT_TRUE(facts->user_space) << c.fat;
        EXPECT_FALSE(facts->read_only) << c.fat;
    }
}

TEST_F(MountedCard, ReadOnlyAfterARemount) {
    auto attached = card(32, "MGCARD");
    ASSERT_TRUE(attached) << attached.error();
    // The remount goes through the disk tool; the device name must be the same afterwards.
    ASSERT_EQ(tessal_testing::diskutil({"unmount", attached->device()}).status, 0);
    ASSERT_EQ(tessal_testing::diskutil({"mount", "readOnly", "nobrowse", attached->device()}).status, 0);
    auto facts = mounts::mount_facts(attached->mount_path());
    ASSERT_TRUE(facts) << facts.error().error.text();
    EXPECT_TRUE(facts->read_only);
    EXPECT_EQ(facts->mounted_from, attached->device());
}

TEST_F(MountedCard, FreeRoomOfACardIsItsClustersNotTheServersBlocks) {
    auto attached = card(32, "MGCARD");
    ASSERT_TRUE(attached) << attached.error();
    auto before = mounts::free_room(attached->mount_path());
    ASSERT_TRUE(before) << before.error().text();
    EXPECT_EQ(before->block_bytes, 512u);  // mkfs.vfat's cluster on 64 MiB
    EXPECT_EQ(before->free_bytes, (129022u - 1u) * 512u);  // every data cluster but the root folder's

    {
        // The inner block closes the stream, so the bytes reach the card before free room is read
        // again.
        std::ofstream file(attached->mount_path() + "/mg1.wav", std::ios::binary);
        file << std::string(10000, 'x');
    }
    auto after = mounts::free_room(attached->mount_path());
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(before->free_bytes - after->free_bytes, 20u * 512u);  // 10,000 bytes take 20 clusters
}

}  // namespace mounts_mounted_test
