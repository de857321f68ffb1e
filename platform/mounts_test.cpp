/*
 * Unit tests of mount-table parsing and of the mount facts of the running machine.
 * detail::parse_mountinfo turns mountinfo-format text into entries, and detail::entry_for picks
 * among them by device numbers. detail::card_type_name maps Linux type names onto card names.
 * mount_facts, own_disk and free_room are checked against hand-built facts and against the real
 * root.
 */
#include "platform/mounts.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace mounts_test {

using namespace tessal_platform::mounts;

TEST(Mountinfo, FieldsUnescapedAndOptionalFieldsSkipped) {
    // Only three lines are well formed. "not a line" has too few fields, "x:1" is not a device
    // number, and the last line has nothing after the separator, so all three are dropped. The
    // optional fields shared:5 and master:2 before "-" are skipped. The octal escapes \040, \134,
    // \011 and \012 become a space, a backslash, a tab and a newline.
    const std::string text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "46 28 0:41 / /Volumes/MG\\040CARD rw,nosuid shared:5 master:2 - fuse.fusefat /dev/disk4s1 rw\n"
        "not a line\n"
        "47 28 0:42 / /Volumes/back\\134slash\\011tab rw - tmpfs tmp\\012fs rw\n"
        "48 28 x:1 / /bad rw - tmpfs tmpfs rw\n"
        "49 28 0:43 / /no-source rw -\n";
    const auto entries = detail::parse_mountinfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].id, 46u);
    EXPECT_EQ(entries[1].major, 0u);
    EXPECT_EQ(entries[1].minor, 41u);
    EXPECT_EQ(entries[1].mount_point, "/Volumes/MG CARD");
    EXPECT_EQ(entries[1].type, "fuse.fusefat");
    EXPECT_EQ(entries[1].source, "/dev/disk4s1");
    EXPECT_EQ(entries[2].mount_point, "/Volumes/back\\slash\ttab");
    EXPECT_EQ(entries[2].source, "tmp\nfs");
    EXPECT_EQ(detail::unescape("a\\04"), "a\\04");  // cut short: kept as it is
    // A 9 is not an octal digit, so the sequence is kept as written rather than decoded.
    EXPECT_EQ(detail::unescape("\\999"), "\\999");
}

TEST(Mountinfo, TheLastMountOfADeviceWins) {
    // Device 0:5 is mounted twice; entry_for answers the later entry, /c, and nothing for the
    // absent 0:7.
    const auto entries = detail::parse_mountinfo(
        "1 0 0:5 / /a rw - tmpfs one rw\n2 0 0:6 / /b rw - tmpfs two rw\n3 0 0:5 / /c rw - tmpfs three rw\n");
    EXPECT_EQ(detail::entry_for(entries, 0, 5)->mount_point, "/c");
    EXPECT_FALSE(detail::entry_for(entries, 0, 7));
}

TEST(Mountinfo, CardTypeNames) {
    // The FAT spellings (vfat, msdos, fuse.fusefat) become msdos and the exFAT spellings become
    // exfat. Every other name, the bare fuseblk and the empty name among them, passes through
    // unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"vfat", "msdos"},        {"msdos", "msdos"},       {"fuse.fusefat", "msdos"}, {"exfat", "exfat"},
        {"fuse.exfat", "exfat"},  {"fuseblk.exfat", "exfat"}, {"ext4", "ext4"},        {"fuseblk", "fuseblk"},
        {"fuse.sshfs", "fuse.sshfs"}, {"", ""},
    };
    for (const auto& [linux_type, card_type] : names) EXPECT_EQ(detail::card_type_name(linux_type), card_type);
}

TEST(MountFacts, RootAndRefusals) {
    auto root = mount_facts("/");
    ASSERT_TRUE(root) << root.error().error.text();
    EXPECT_EQ(root->mounted_on, "/");
    EXPECT_FALSE(root->user_space);

    using namespace std::string_view_literals;
    // The path holds a NUL byte, so it cannot reach a C path call and is refused with EINVAL.
    auto with_nul = mount_facts("/tmp\0x"sv);
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().error.code, EINVAL);
    EXPECT_EQ(mount_facts("/no/such/path/here").error().error.code, ENOENT);
}

TEST(MountFacts, TheComputersOwnDiskIsLocalAndNeitherFuseNorACardFileSystem) {
    struct Case {
        const char* type;
        bool user_space;
        bool own;
    };
    // Only local kernel file systems count as the machine's own disk. Card file systems are not
    // own with or without FUSE, and neither are network or other FUSE file systems.
    const Case cases[] = {
        {"ext4", false, true},  {"tmpfs", false, true},   {"xfs", false, true},      {"btrfs", false, true},
        {"msdos", true, false}, {"msdos", false, false},  {"exfat", false, false},   {"fuseblk", true, false},
        {"fuse.sshfs", true, false}, {"nfs4", false, false}, {"cifs", false, false},
    };
    for (const auto& c : cases) {
        MountFacts facts;
        facts.type_name = c.type;
        facts.user_space = c.user_space;
        EXPECT_EQ(own_disk(facts), c.own) << c.type << (c.user_space ? " through FUSE" : "");
    }
    auto root = mount_facts("/");
    ASSERT_TRUE(root) << root.error().error.text();
    EXPECT_TRUE(own_disk(*root)) << root->type_name;
}

TEST(FreeRoom, OtherVolumesThroughStatvfs) {
    auto room = free_room("/");
    ASSERT_TRUE(room) << room.error().text();
    EXPECT_GT(room->block_bytes, 0u);
    EXPECT_GT(room->free_bytes, 0u);
}

}  // namespace mounts_test
