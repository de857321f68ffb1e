/*
 * Builds card images in a fresh temporary folder: FAT12, FAT16 and FAT32, plus exFAT when `fat` is
 * 0. It checks the kind and serial read from each image and that zero-filled or short files hold
 * no volume. It also checks free room against the cluster counts `fsck.fat` reports, including
 * FAT32 images whose FSInfo free count was patched. The folder is removed after each test.
 */
#include "platform/fat.hpp"

#include "platform/files.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fcntl.h>

namespace fat_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

namespace {

class FatImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-fat-XXXXXX").string();
        // `mkdtemp` replaces the XXXXXX in place, so each test gets its own folder.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string image(int fat, std::uint32_t mib = 64) {
        auto made = tessal_testing::make_card_image(dir_ + "/card.img", {.serial = 0x4D47ABCD, .mib = mib, .fat = fat});
        EXPECT_TRUE(made) << made.error();
        return made.value_or("");
    }

    static fat::BootSector boot_of(const std::string& path) {
        auto fd = open_file(path, O_RDONLY);
        EXPECT_TRUE(fd);
        auto boot = fat::boot_sector_of(fd->get());
        EXPECT_TRUE(boot && *boot);
        // A failed read already fails the expectations above, and a default BootSector lets the
        // test carry on.
        return boot && *boot ? **boot : fat::BootSector{};
    }

    // Free clusters as fsck.fat counts them: "N files, USED/TOTAL clusters".
    static std::uint64_t fsck_free_clusters(const std::string& path) {
        auto run = tessal_testing::run_program({"/usr/sbin/fsck.fat", "-n", path});
        std::smatch m;
        EXPECT_TRUE(std::regex_search(run.out, m, std::regex(R"((\d+)/(\d+) clusters)"))) << run.out;
        // Group 1 is the used clusters and group 2 the total, so free clusters are total minus
        // used.
        return std::stoull(m[2]) - std::stoull(m[1]);
    }

    static fat::Room room_of(const std::string& path) {
        auto fd = open_file(path, O_RDWR);
        auto boot = fat::boot_sector_of(fd->get());
        auto room = fat::free_room(fd->get(), **boot);
        EXPECT_TRUE(room);
        return room.value_or(fat::Room{});
    }

    static void patch_u32(const std::string& path, std::uint64_t offset, std::uint32_t value) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        for (int i = 0; i < 4; ++i) f.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }

    std::string dir_;
};

}  // namespace

TEST_F(FatImage, KindAndSerialFromTheClusterCount) {
    const std::pair<int, fat::Kind> kinds[] = {{12, fat::Kind::Fat12}, {16, fat::Kind::Fat16}, {32, fat::Kind::Fat32}};
    for (const auto& [bits, kind] : kinds) {
        const auto boot = boot_of(image(bits));
        EXPECT_EQ(boot.kind, kind) << bits;
        EXPECT_EQ(boot.serial, 0x4D47ABCDu) << bits;
    }
    EXPECT_EQ(boot_of(image(0)).kind, fat::Kind::Exfat);
}

TEST_F(FatImage, NoVolumeInZerosOrAShortFile) {
    const std::string path = dir_ + "/zeros";
    // One hundred bytes is shorter than a sector. 4096 zero bytes give a full sector whose zero
    // fields fail the parameter checks. Both report no volume rather than an error.
    for (std::size_t length : {std::size_t{100}, std::size_t{4096}}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(length, '\0');
        auto fd = open_file(path, O_RDONLY);
        auto boot = fat::boot_sector_of(fd->get());
        ASSERT_TRUE(boot);
        EXPECT_FALSE(*boot) << length;
    }
}

TEST_F(FatImage, FreeRoomMatchesFsckForEveryFat) {
    for (int bits : {12, 16, 32}) {
        const std::string path = image(bits);
        // Two files take up clusters, so the free count is checked on a volume that is not empty.
        ASSERT_TRUE(tessal_testing::put_file(path, "mg1.wav", std::string(300000, 'x')));
        ASSERT_TRUE(tessal_testing::put_file(path, "options.txt", "hello"));
        const auto boot = boot_of(path);
        const auto room = room_of(path);
        EXPECT_EQ(room.cluster_bytes, boot.cluster_bytes()) << bits;
        EXPECT_EQ(room.free_bytes, fsck_free_clusters(path) * boot.cluster_bytes()) << bits;
    }
}

TEST_F(FatImage, Fat32CountsItsFatWhenFsinfoIsUnknownOrTooLarge) {
    const std::string path = image(32);
    ASSERT_TRUE(tessal_testing::put_file(path, "mg1.wav", std::string(100000, 'x')));
    const auto boot = boot_of(path);
    const std::uint64_t counted = fsck_free_clusters(path) * boot.cluster_bytes();
    // The free count is at byte 488 of the FSInfo sector.
    const std::uint64_t free_count_at = std::uint64_t{boot.fsinfo_sector} * boot.bytes_per_sector + 488;
    // An unknown count and a count one above the data clusters must both make `free_room` scan the
    // FAT.
    for (std::uint32_t bogus : {0xFFFFFFFFu, boot.data_clusters + 1}) {
        patch_u32(path, free_count_at, bogus);
        EXPECT_EQ(room_of(path).free_bytes, counted) << bogus;
    }
    // A count FSInfo keeps is taken as it is.
    patch_u32(path, free_count_at, 1000);
    // A count within range is used as it stands, without being checked against the FAT.
    EXPECT_EQ(room_of(path).free_bytes, 1000 * boot.cluster_bytes());
}

}  // namespace fat_test
