/*
 * Exercises the capture helpers: comparing two volume records, deciding whether a store path lies
 * on the card's volume, re-reading files modified around the start of a capture, and recording
 * each problem only once in `capture::Notes`. Card files are written into a `TempTree` and opened
 * as an inventory root. Items get modification times set by hand so that the late-read window can
 * be exercised without waiting. `TestClock` replaces the real clock, so a pause returns at once
 * after recording its target and running a step the test supplies, such as deleting a file.
 */
#include "card/snapshot/capture.hpp"
#include "card/snapshot/late.hpp"
#include "card/snapshot/passes.hpp"

#include "card/testing/temp_tree.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace capture_test {

namespace fs = std::filesystem;
using namespace tessal_card::snapshot;
using tessal_card::testing::item_at;
using tessal_card::testing::TempTree;
namespace classify = tessal_card::volume::classify;
namespace reason = tessal_store::snapshots::manifest::reason;
using tessal_store::snapshots::PartialReason;
using tessal_store::snapshots::Sha256;

namespace {

// A supported, removable FAT32 record that the tests copy and then alter one field at a time, to
// see which fields the comparison reacts to.
capture::Volume card_volume() {
    capture::Volume v;
    v.mount_path = "/Volumes/MG";
    v.label = "MG";
    v.device = "/dev/disk4s1";
    v.uuid = "AC441BB0-71A5-1B5B-3AA8-82864EC7A493";
    // 64 << 20 is 67,108,864 bytes, which still fits in an int before it is assigned.
    v.media_bytes = 64 << 20;
    v.type_name = "msdos";
    v.classification = classify::Classification{classify::filesystem::Fat32{}, classify::Supported{}, true};
    v.removable = true;
    return v;
}

// A clock that never sleeps: it records the pause and runs the test's step
// in its place.
class TestClock final : public late::Clock {
public:
    // Milliseconds since the Unix epoch, as reported by `now_ms`; the tests set it directly and
    // nothing advances it.
    std::uint64_t now = 0;
    std::optional<std::uint64_t> slept_until;
    std::function<void()> during_pause;
    std::uint64_t now_ms() override { return now; }
    // Runs `during_pause` synchronously in place of sleeping, so whatever it changes on disk is
    // visible to the re-reads that follow.
    void sleep_until_ms(std::uint64_t unix_ms) override {
        slept_until = unix_ms;
        if (during_pause) during_pause();
    }
};

}  // namespace

// The label, mount path, read-only and removable flags, and the classification verdict may all
// change without `differs` reporting anything. The UUID, media size, device and file system are
// reported, always in that order.
TEST(CaptureVolumes, DiffersNamesEveryAspectThatMovedAndNothingElse) {
    const auto before = card_volume();
    EXPECT_EQ(capture::differs(before, before), std::nullopt);
    auto relabelled = before;
    relabelled.label = "OTHER";
    relabelled.mount_path = "/Volumes/OTHER";
    relabelled.read_only = true;
    relabelled.removable = false;
    relabelled.classification.verdict = classify::Refusal{classify::refusal::FixedMedia{}};
    EXPECT_EQ(capture::differs(before, relabelled), std::nullopt);

    auto other = before;
    other.uuid = "X";
    EXPECT_EQ(capture::differs(before, other), "changed: Volume UUID");
    other.media_bytes += 1;
    other.device = "/dev/disk5s1";
    // The fskit flag belongs to the classification, and the comparison reports it as "file
    // system", the same as a change of file system type does further down.
    other.classification.fskit = false;
    EXPECT_EQ(capture::differs(before, other), "changed: Volume UUID, media size, device, file system");
    auto fat16 = before;
    fat16.classification.filesystem = classify::filesystem::Fat16{};
    EXPECT_EQ(capture::differs(before, fat16), "changed: file system");
}

// Answers for a path that exists: true when it resolves inside the mount path or lies on the mount
// itself, false otherwise, and an error when the path cannot be inspected.
TEST(CaptureVolumes, AStoreIsOnTheVolumeInsideItsMountPathOrOnItsMount) {
    TempTree tree;
    fs::create_directories(tree / "card" / "store");
    fs::create_directories(tree / "elsewhere");
    fs::create_directory_symlink(tree / "card", tree / "link");
    auto volume = card_volume();
    volume.mount_path = (tree / "card").string();
    volume.device = "/dev/none";
    EXPECT_EQ(capture::store_is_on(volume, tree / "card" / "store"), true);
    EXPECT_EQ(capture::store_is_on(volume, tree / "link" / "store"), true);  // resolved first
    EXPECT_EQ(capture::store_is_on(volume, tree / "elsewhere"), false);
    // The same mount as the card's, by its mount point.
    volume.mount_path = "/";
    // The device "/dev/none" matches nothing here. `elsewhere` still counts as on the volume
    // because it sits on the mount whose mount point is "/", which is the chosen mount path.
    EXPECT_EQ(capture::store_is_on(volume, tree / "elsewhere"), true);

    // A path that does not exist is an `Inspection` error, not false, and its text is the path
    // followed by the OS message.
    auto missing = capture::store_is_on(volume, tree / "none");
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().get<capture::capture_error::Inspection>());
    EXPECT_EQ(missing.error().text(), (tree / "none").string() + ": No such file or directory (os error 2)");
}

TEST(CaptureLateReads, FilesModifiedAroundTheStartAreReadAgainAfterTheirSecondSettled) {
    TempTree card;
    card.write("early.wav", "e");
    card.write("edge.wav", "d");
    card.write("late.wav", "l");
    card.write("gone.wav", "g");
    card.write("old.wav", "o");
    auto root = tessal_card::inventory::Root::open(card.path().string());
    std::vector<late::ReadFile> files;
    auto add = [&](const char* name, std::int64_t modified, std::string digest_of) {
        auto item = *item_at(*root, name);
        // The file on disk keeps its real modification time, so any file in the window that is
        // read again differs from its item and is noted as changed.
        item.modified_seconds = modified;  // as the walk would have seen it
        files.push_back({item, Sha256::of(digest_of)});
    };
    // Start at second 1001 (window from 998), now at 1003.5 s (window to 1005).
    add("early.wav", 998, "e");
    add("edge.wav", 1005, "d");
    add("late.wav", 1000, "l");
    add("gone.wav", 1001, "g");
    add("old.wav", 997, "o");

    TestClock clock;
    clock.now = 1'003'500;
    // gone.wav is deleted while the clock "sleeps", so its second read finds nothing and it is
    // noted as vanished rather than changed.
    clock.during_pause = [&] { fs::remove(card / "gone.wav"); };
    std::vector<PartialReason> reasons;
    capture::Notes notes(reasons);
    late::late_reads(*root, files, 1001, notes, clock);
    // The newest selected second is 1005: settled at 1007.25 s.
    EXPECT_EQ(clock.slept_until, 1'007'250u);
    // The items carry modification times their files do not have, so every
    // file read again reads as changed, but the one gone during the pause;
    // old.wav lies outside the window and is not read again.
    EXPECT_EQ(reasons, (std::vector<PartialReason>{reason::ChangedDuringCapture{"early.wav"},
                                                    reason::ChangedDuringCapture{"edge.wav"},
                                                    reason::ChangedDuringCapture{"late.wav"},
                                                    reason::VanishedDuringCapture{"gone.wav"}}));
}

// A start second of 2000 puts the window's lower edge at 1997, so a file stamped 1995 is outside
// it. No file is selected, no pause is asked for and nothing is noted.
TEST(CaptureLateReads, NothingInTheWindowMeansNoPause) {
    TempTree card;
    card.write("old.wav", "o");
    auto root = tessal_card::inventory::Root::open(card.path().string());
    auto item = *item_at(*root, "old.wav");
    TestClock clock;
    clock.now = 2'000'000;
    item.modified_seconds = 1995;
    std::vector<late::ReadFile> files{{item, Sha256::of("o")}};
    std::vector<PartialReason> reasons;
    capture::Notes notes(reasons);
    late::late_reads(*root, files, 2000, notes, clock);
    EXPECT_EQ(clock.slept_until, std::nullopt);
    EXPECT_TRUE(reasons.empty());

    // A settle time already past: read again without a pause.
    files[0].item = *item_at(*root, "old.wav");
    // The settle time is the modification second plus 2.25 s, and now is that second plus 3 s, so
    // no pause is needed. The item is the real one, so the matching re-read adds no reason.
    clock.now = static_cast<std::uint64_t>(files[0].item.modified_seconds + 3) * 1000;
    late::late_reads(*root, files, static_cast<std::uint64_t>(files[0].item.modified_seconds), notes, clock);
    EXPECT_EQ(clock.slept_until, std::nullopt);
    EXPECT_TRUE(reasons.empty());
}

// File notes are kept once per path and kind; a second `unreadable` for "a" is dropped, so "e1"
// stays and "e2" never appears. Volume notes are kept once per code, so the second `volume_lost`
// is dropped.
TEST(CaptureNotes, EachProblemOfAFileOrTheVolumeIsNotedOnce) {
    std::vector<PartialReason> reasons;
    capture::Notes notes(reasons);
    notes.changed("a");
    notes.changed("a");
    notes.vanished("a");
    notes.unreadable("a", "e1");
    notes.unreadable("a", "e2");
    notes.note(capture::code::volume_lost, "", reason::VolumeLost{"first"});
    notes.note(capture::code::volume_lost, "", reason::VolumeLost{"second"});
    // Distinct codes are kept separately even when they carry the same reason type, here two
    // `VolumeChanged` entries.
    notes.note(capture::code::volume_limit, "", reason::VolumeChanged{"limit"});
    notes.note(capture::code::volume_changed, "", reason::VolumeChanged{"uuid"});
    EXPECT_EQ(reasons, (std::vector<PartialReason>{reason::ChangedDuringCapture{"a"}, reason::VanishedDuringCapture{"a"},
                                                    reason::Unreadable{"a", "e1"}, reason::VolumeLost{"first"},
                                                    reason::VolumeChanged{"limit"}, reason::VolumeChanged{"uuid"}}));
}

}  // namespace capture_test
