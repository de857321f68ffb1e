/*
 * Tests the state file's JSON form and the plist writer. Each test builds values in memory and
 * converts them to text and back, or to plist text, without running the tool or taking the lock.
 */
#include "tools/diskutil/plist.hpp"
#include "tools/diskutil/state.hpp"

#include <gtest/gtest.h>

namespace state_test {

using namespace tessal_diskutil;

TEST(StandInState, TextRoundTrip) {
    State state;
    Disk disk;
    disk.number = 7;
    // A path with spaces and quotes checks that the JSON text escapes strings and that the round
    // trip restores them exactly.
    disk.image = "/tmp/a \"b\".img";
    disk.name = "MG CARD";
    disk.fixed = true;
    disk.mount_point = "/Volumes/MG CARD 1";
    disk.made_folder = true;
    disk.daemon = ProcessId{1234, 99};
    disk.phase = Phase::Attached;
    disk.owner = ProcessId{55, 1};
    state.disks.push_back(disk);
    // Aggregate order is verb, disk, from, calls, caller, kind, argument, so this fault applies
    // from the second call and has already counted one call.
    state.faults.push_back(Fault{"info", 7, 2, 1, 4321, FaultKind::Uuid, "00000000-0000-0000-0000-000000000001"});

    auto back = from_text(to_text(state));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->disks.size(), 1u);
    const Disk& d = back->disks[0];
    EXPECT_EQ(d.image, disk.image);
    EXPECT_EQ(d.mount_point, disk.mount_point);
    EXPECT_TRUE(d.fixed);
    EXPECT_EQ(d.daemon, disk.daemon);
    // attacher was never set, so it is written as null and must come back empty.
    EXPECT_FALSE(d.attacher);
    EXPECT_EQ(d.phase, Phase::Attached);
    // whole_disk keeps its default false, so the volume device gains the "s1" slice suffix.
    EXPECT_EQ(d.volume_device(), "/dev/disk7s1");
    ASSERT_EQ(back->faults.size(), 1u);
    EXPECT_EQ(back->faults[0].kind, FaultKind::Uuid);
    EXPECT_EQ(back->faults[0].from, 2u);
    EXPECT_EQ(back->faults[0].calls, 1u);
    EXPECT_EQ(back->faults[0].caller, 4321);
    // A disk record missing its required fields makes the whole text unreadable, not a partial
    // state.
    EXPECT_FALSE(from_text("{\"disks\":[{\"number\":1}]}"));
}

TEST(StandInState, ACheckIsWrittenOnlyWhenOneRanAndIsReadWhenAbsent) {
    State state;
    state.disks.resize(2);
    state.disks[0].number = 4;
    state.disks[1].number = 5;
    state.disks[1].check = "The volume was not cleanly unmounted: fsck.vfat -a repaired it before it was mounted.";
    state.disks[1].check_output = "Dirty bit is set.\n";
    const std::string text = to_text(state);
    // The first disk's record is as builds without checks wrote it, and read it.
    ASSERT_NE(text.find("\"check\""), std::string::npos) << text;
    // find equal to rfind means the key "check" appears exactly once: only the disk whose check
    // ran wrote it. "check_output" does not match, because the quote after "check" is part of the
    // search.
    EXPECT_EQ(text.find("\"check\""), text.rfind("\"check\"")) << text;
    auto back = from_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->disks[0].check, "");
    EXPECT_EQ(back->disks[1].check, state.disks[1].check);
    EXPECT_EQ(back->disks[1].check_output, state.disks[1].check_output);
}

TEST(StandInPlist, EscapesTheFiveEntities) {
    EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    PlistWriter plist;
    plist.begin_dict();
    plist.key("VolumeName");
    plist.string("R&D");
    plist.end_dict();
    const std::string text = plist.finish();
    // The string sits inside the dict, one tab deep, with & escaped.
    EXPECT_NE(text.find("\t<string>R&amp;D</string>\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("</dict>\n</plist>\n"));
}

}  // namespace state_test
