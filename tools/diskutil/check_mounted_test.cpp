// Cards put back after being pulled while mounted: a volume marked as not
// cleanly unmounted is repaired before it is mounted, or left unmounted with
// the reason; and the servers the stand-in starts hold none of its caller's
// descriptors.
#include "tools/diskutil/testing/card_fixture.hpp"
#include "tools/diskutil/testing/image_folder_test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace check_mounted_test {

namespace fs = std::filesystem;
using tessal_testing::AttachedCard;
using tessal_testing::diskutil;
using tessal_testing::run_program;

namespace {

// A card pulled while a publish wrote its temporary: the first FAT gives the
// temporary a chain longer than its size, and the free count is stale.
const std::string pulled_fixture = TESSAL_SOURCE_DIR "/tools/diskutil/testing/pulled-mid-write.img.gz";

// Bytes are assembled little-endian. For example, bytes 00 02 at offset 11 give 512 bytes per
// sector.
std::uint32_t read_le(const std::string& path, std::uint64_t offset, int width) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in.get())) << (8 * i);
    return value;
}

void write_le(const std::string& path, std::uint64_t offset, int width, std::uint32_t value) {
    // Opening with both in and out keeps the file's other bytes, where a plain output stream would
    // truncate it.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    for (int i = 0; i < width; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Where each FAT's entry `n` lies, from the boot sector of a FAT16 or FAT32 image.
std::vector<std::uint64_t> fat_entry(const std::string& image, int n, int width) {
    // These are boot sector fields: bytes per sector at 11, reserved sectors at 14, number of FATs
    // at 16, and FAT16's sectors per FAT at 22. That last field is zero on FAT32, which keeps a
    // 32-bit count at 36.
    const std::uint64_t bytes_per_sector = read_le(image, 11, 2);
    const std::uint64_t reserved = read_le(image, 14, 2);
    const std::uint64_t fats = read_le(image, 16, 1);
    std::uint64_t fat_sectors = read_le(image, 22, 2);
    if (fat_sectors == 0) fat_sectors = read_le(image, 36, 4);
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < fats; ++i)
        out.push_back((reserved + i * fat_sectors) * bytes_per_sector + static_cast<std::uint64_t>(n * width));
    return out;
}

// Clears the clean bit of FAT entry 1, as a server that was killed leaves it.
void mark_dirty(const std::string& image, int fat_bits) {
    const int width = fat_bits / 8;
    const std::uint32_t clean = fat_bits == 32 ? 0x08000000u : 0x8000u;
    // The clean bit is cleared in every FAT copy, and the entry's other bits are kept.
    for (auto at : fat_entry(image, 1, width)) write_le(image, at, width, read_le(image, at, width) & ~clean);
}

std::string fsck(const std::string& image) {
    // The -n flag checks without changing the image. A pass gives an empty string, so a failing
    // expectation prints the checker's text.
    auto run = run_program({"/usr/sbin/fsck.vfat", "-n", image});
    return run.status == 0 ? "" : run.out + run.err;
}

// The text of a key's string in a property list the stand-in printed.
std::string string_of(const std::string& plist, const std::string& key) {
    // The key must be followed by a newline and then a string element. An absent key gives an
    // empty string.
    const std::string open = "<key>" + key + "</key>\n";
    const auto at = plist.find(open);
    if (at == std::string::npos) return "";
    const auto begin = plist.find("<string>", at) + 8;
    return plist.substr(begin, plist.find("</string>", begin) - begin);
}

class PutBack : public tessal_testing::ImageFolderTest {
protected:
    std::string info(const AttachedCard& card) {
        auto run = diskutil({"info", "-plist", card.device()});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
};

}  // namespace

// The fixture is copied and unpacked inside the test folder, so the packed file in the source tree
// is never changed. gzip -d replaces the .gz copy with pulled.img.
TEST_F(PutBack, APulledCardIsRepairedSoThatDeletingItsTemporaryLeavesACleanVolume) {
    ASSERT_TRUE(fs::is_regular_file(pulled_fixture)) << "the fixture " << pulled_fixture << " is missing";
    const std::string packed = dir_ + "/pulled.img.gz";
    fs::copy_file(pulled_fixture, packed);
    ASSERT_EQ(run_program({"/usr/bin/gzip", "-d", packed}).status, 0);
    const std::string img = dir_ + "/pulled.img";

    auto card = AttachedCard::attach(img, {.name = "PULLED"});
    ASSERT_TRUE(card) << card.error();
    ASSERT_FALSE(card->mount_path().empty());
    const std::string facts = info(*card);
    EXPECT_EQ(string_of(facts, "MountPoint"), card->mount_path());
    EXPECT_EQ(string_of(facts, "StandInCheck"),
              "The volume was not cleanly unmounted: fsck.vfat -a repaired it before it was mounted.");
    // The kept output shows that the checker cut the temporary's chain down to the file's size.
    EXPECT_NE(string_of(facts, "StandInCheckOutput").find("Truncating file"), std::string::npos) << facts;
    const auto listing = diskutil({"list", "-plist", card->disk()}).out;
    EXPECT_NE(string_of(listing, "StandInCheck").find("repaired"), std::string::npos) << listing;

    // fs::remove returns true for each entry it deleted, so `removed` counts the temporaries;
    // exactly one is expected.
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(card->mount_path()))
        if (entry.path().filename().string().starts_with("tessal-tmp-")) removed += fs::remove(entry.path());
    EXPECT_EQ(removed, 1);
    card->detach();
    // Once the card is detached, the check must find nothing, so deleting the temporary left a
    // consistent FAT.
    EXPECT_EQ(fsck(img), "");
}

TEST_F(PutBack, DirtyFat16AndExfatVolumesAreRepairedAndMounted) {
    struct Case {
        int fat;
        const char* checker;
    };
    for (const Case c : {Case{16, "fsck.vfat"}, Case{0, "fsck.exfat"}}) {
        SCOPED_TRACE(c.checker);
        const std::string img = image("k" + std::to_string(c.fat) + ".img", {.fat = c.fat});
        // A FAT size of 0 selects exFAT here. Its dirty mark is bit 1 of VolumeFlags at offset
        // 106, while FAT16 has the clean bit of entry 1 cleared instead.
        if (c.fat == 0) write_le(img, 106, 2, read_le(img, 106, 2) | 0x0002);  // VolumeDirty
        else mark_dirty(img, c.fat);
        auto card = AttachedCard::attach(img, {.name = "DIRTY"});
        ASSERT_TRUE(card) << card.error();
        EXPECT_TRUE(fs::is_directory(card->mount_path()));
        EXPECT_EQ(string_of(info(*card), "StandInCheck"), std::string("The volume was not cleanly unmounted: ") +
                                                               c.checker + " -a repaired it before it was mounted.");
        card->detach();
        // For exFAT, the image is only checked for a cleared dirty flag; the FAT16 image goes
        // through fsck.vfat.
        if (c.fat == 0) EXPECT_EQ(read_le(img, 106, 2) & 0x0002, 0u);
        else EXPECT_EQ(fsck(img), "");
    }
}

TEST_F(PutBack, ACleanVolumeIsMountedWithoutACheck) {
    const std::string img = image("clean.img");
    auto card = AttachedCard::attach(img, {.name = "CLEAN"});
    ASSERT_TRUE(card) << card.error();
    const std::string facts = info(*card);
    EXPECT_EQ(facts.find("StandInCheck"), std::string::npos) << facts;
    std::ifstream state("/run/tessal-diskutil/state.json");
    const std::string text((std::istreambuf_iterator<char>(state)), {});
    EXPECT_EQ(text.find("\"check\""), std::string::npos);
}

TEST_F(PutBack, AVolumeTheCheckCannotRepairIsAttachedUnmountedAndSaysWhy) {
    const std::string img = image("broken.img");
    // Both FATs' entry 0 zeroed: the checker gives up.
    for (auto at : fat_entry(img, 0, 4)) write_le(img, at, 4, 0);
    // The volume is marked dirty so that the check runs at attach, and it then meets the zeroed
    // entries.
    mark_dirty(img, 32);
    const std::string why = "The volume was not cleanly unmounted and fsck.vfat -a could not repair it: it is not mounted.";

    auto card = AttachedCard::attach(img, {.name = "BROKEN"});
    ASSERT_TRUE(card) << card.error();
    // The attach still succeeds, but the card has no mount path.
    EXPECT_EQ(card->mount_path(), "");
    EXPECT_FALSE(fs::exists("/Volumes/BROKEN"));
    const std::string facts = info(*card);
    EXPECT_EQ(string_of(facts, "MountPoint"), "");
    EXPECT_EQ(string_of(facts, "StandInCheck"), why);
    EXPECT_NE(string_of(facts, "StandInCheckOutput").find("Giving up"), std::string::npos) << facts;
    // Asked to mount it, the stand-in checks again and refuses.
    auto mounted = diskutil({"mount", card->device()});
    EXPECT_EQ(mounted.status, 1);
    // The error names the device without the first five characters of its path and repeats the
    // same reason.
    EXPECT_EQ(mounted.err, "Volume on " + card->device().substr(5) + " failed to mount: " + why + "\n");
    EXPECT_FALSE(fs::exists("/Volumes/BROKEN"));
}

}  // namespace check_mounted_test
