// Listing and describing real cards mounted in a folder of the test's own,
// through the disk-tool stand-in.
#include "card/volume/probe.hpp"

#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/mount.h>

namespace probe_mounted_test {

using namespace tessal_card::volume;
using namespace tessal_card::volume::probe;
using namespace std::chrono_literals;
using tessal_testing::AttachedCard;
namespace fs = std::filesystem;

namespace {

// Runs the testing tool's program with the given arguments, to mount, unmount or set faults
// outside the code under test.
tessal_testing::ProgramRun standin(std::vector<std::string> args) { return tessal_testing::diskutil(std::move(args)); }

// The default DiskInfoFn: the same run and parse as production, aimed at the testing tool's
// program.
diskutil::Result real_tool(const std::string& path, std::chrono::milliseconds timeout) {
    return diskutil::disk_info_with(tessal_testing::diskutil_tool, path, timeout);
}

// Each test gets a folder with volumes/ for mount points and images/ for card images. The folder
// is made canonical so that folder_path matches the realpath-based mount_path the probe reports.
class ProbeCards : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-probe-cards-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern).string();
        fs::create_directory(dir_ + "/volumes");
        fs::create_directory(dir_ + "/images");
    }
    void TearDown() override {
        // Cards are dropped and tmpfs mounts detached before the folder holding their mount points
        // is removed.
        cards_.clear();
        for (const auto& mount : tmpfs_) ::umount2(mount.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }

    // A card mounted at volumes/<folder>; its volume name is `name`.
    const AttachedCard& card(const std::string& folder, tessal_testing::ImageOptions image = {},
                             tessal_testing::AttachOptions attach = {}) {
        // Naming images by the count of cards so far gives each card its own file.
        const std::string path = dir_ + "/images/" + std::to_string(cards_.size()) + ".img";
        auto made = tessal_testing::make_card_image(path, image);
        // EXPECT, not ASSERT, because gtest's ASSERT macros need a function returning void, and
        // this one returns a reference.
        EXPECT_TRUE(made) << made.error();
        auto attached = AttachedCard::attach(path, attach);
        EXPECT_TRUE(attached) << attached.error();
        cards_.push_back(std::move(*attached));
        AttachedCard& c = cards_.back();
        fs::create_directory(folder_path(folder));
        auto moved = c.move_to(folder_path(folder));
        EXPECT_TRUE(moved) << moved.error();
        return c;
    }

    std::string folder_path(const std::string& folder) const { return dir_ + "/volumes/" + folder; }

    void tmpfs(const std::string& folder) {
        const std::string path = folder_path(folder);
        fs::create_directory(path);
        // A mount root that is not FAT, to show that listing skips other file systems.
        ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m"), 0);
        tmpfs_.push_back(path);
    }

    std::expected<std::vector<Volume>, VolumeError> list(std::chrono::milliseconds budget,
                                                         const diskutil::DiskInfoFn& tool = real_tool) {
        return list_with(dir_ + "/volumes", budget, tool);
    }

    std::string dir_;
    std::deque<AttachedCard> cards_;  // references to its cards stay valid
    std::vector<std::string> tmpfs_;
};

// Asks the tool directly for a device's UUID, so the listing's value can be checked against it;
// the result is empty if the answer does not parse.
std::string uuid_of(const std::string& device) {
    auto info = diskutil::parse(standin({"info", "-plist", device}).out);
    return info ? info->volume_uuid : "";
}

}  // namespace

// Only A and B are FAT mount roots: the link is not followed, the empty folder is no mount root,
// tmpfs is not FAT, and the file is no folder. A comes first although it was mounted second,
// because order is by path.
TEST_F(ProbeCards, OnlyFatMountRootsAreListedInPathOrder) {
    const auto& b = card("B", {.serial = 0xB}, {.name = "CARD B"});
    const auto& a = card("A", {.serial = 0xA}, {.name = "CARD A"});
    fs::create_directory_symlink(folder_path("A"), folder_path("0 link to A"));
    fs::create_directory(folder_path("empty"));
    tmpfs("tmp");
    std::ofstream(folder_path("file")) << "x";

    const auto listed = list(20s);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 2u);
    const Volume& first = (*listed)[0];
    EXPECT_EQ(first.mount_path, folder_path("A"));
    EXPECT_EQ(first.label, "CARD A");
    EXPECT_EQ(first.device, a.device());
    EXPECT_EQ(first.uuid, uuid_of(a.device()));
    // 64u << 20 is 67108864 bytes.
    EXPECT_EQ(first.media_bytes, 64u << 20);
    EXPECT_EQ(first.type_name, "msdos");
    EXPECT_EQ(first.classification,
              (classify::Classification{classify::filesystem::Fat32{}, classify::Supported{}, true}));
    EXPECT_TRUE(first.removable);
    EXPECT_FALSE(first.read_only);
    EXPECT_EQ((*listed)[1].mount_path, folder_path("B"));
    EXPECT_EQ((*listed)[1].device, b.device());
    // The two cards differ in serial, and their UUIDs differ as well.
    EXPECT_NE((*listed)[1].uuid, first.uuid);
}

// In sorted folder order the five cards are exfat, fat12, fat16, fixed and read-only, which is the
// order of the want table.
TEST_F(ProbeCards, VerdictsOfOtherFatsFixedMediaAndReadOnlyMounts) {
    card("exfat", {.fat = 0});
    card("fat12", {.fat = 12});
    card("fat16", {.fat = 16});
    card("fixed", {}, {.fixed = true});
    const auto& read_only = card("read-only");
    // The card is unmounted and then mounted read-only at the same folder, so it is still a mount
    // root there.
    ASSERT_EQ(standin({"unmount", read_only.device()}).status, 0);
    ASSERT_EQ(standin({"mount", "readOnly", "-mountPoint", folder_path("read-only"), read_only.device()}).status, 0);

    const auto listed = list(20s);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 5u);
    using namespace classify;
    const std::vector<std::pair<Filesystem, Verdict>> want = {
        {filesystem::Exfat{}, Refusal{refusal::Exfat{}}},
        {filesystem::FatSubtype{0}, Refusal{refusal::FatUnrecognised{0}}},
        {filesystem::Fat16{}, Refusal{refusal::Fat16{}}},
        {filesystem::Fat32{}, Refusal{refusal::FixedMedia{}}},
        {filesystem::Fat32{}, Supported{}},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*listed)[i].classification.filesystem, want[i].first) << (*listed)[i].mount_path;
        EXPECT_EQ((*listed)[i].classification.verdict, want[i].second) << (*listed)[i].mount_path;
        EXPECT_TRUE((*listed)[i].classification.fskit);
    }
    EXPECT_EQ((*listed)[0].type_name, "exfat");
    // The fixed card is FAT32, but its verdict is FixedMedia only because it is not removable;
    // read_only comes from the mount flags on their own.
    EXPECT_FALSE((*listed)[3].removable);
    EXPECT_TRUE((*listed)[4].read_only);
    EXPECT_FALSE((*listed)[3].read_only);
}

// The tool reports no volume name, so the label is the folder's name, with its space kept.
TEST_F(ProbeCards, AnUnnamedCardIsLabelledByItsFolder) {
    card("Folder Name", {}, {.name = ""});
    const auto listed = list(20s);
    ASSERT_TRUE(listed && listed->size() == 1u);
    EXPECT_EQ((*listed)[0].label, "Folder Name");
}

TEST_F(ProbeCards, InspectingAPathInsideACard) {
    card("A");
    fs::create_directory(folder_path("A") + "/sub");
    // The subfolder resolves to itself rather than to the card's root, so the mount-root check
    // fails and names that root.
    const auto inspected = inspect_with(folder_path("A") + "/sub", real_tool, 15s);
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().text(), "not the root of a volume; it lies inside " + folder_path("A"));
    // A path with a doubled and a trailing separator is the root itself.
    EXPECT_TRUE(inspect_with(dir_ + "/volumes//A/", real_tool, 15s));
}

TEST_F(ProbeCards, AHangingToolFailsTheListingForThatCard) {
    card("1");
    const auto& second = card("2");
    card("3");
    // Makes the tool hang when it is asked for info on the second card's device, with this
    // process's pid given as the caller.
    ASSERT_EQ(standin({"fault", "info", second.device(), "hang", "--caller", std::to_string(::getpid())}).status, 0);
    // Card 1 answers quickly; card 2's run gets what is left of 3 s and times out. Card 2 is still
    // mounted, so the listing fails, and card 3 is never asked.
    const auto listed = list(3s);
    ASSERT_FALSE(listed);
    const auto* undescribed = std::get_if<error::Undescribed>(&listed.error().value);
    ASSERT_NE(undescribed, nullptr) << listed.error().text();
    EXPECT_EQ(undescribed->path, folder_path("2"));
    EXPECT_EQ(undescribed->message, "diskutil did not answer in time");
    // The hung run was killed, not left behind.
    std::size_t left = 0;
    // Looks through /proc for a process whose command line, NUL-separated as cmdline stores it,
    // matches the hung run exactly.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string args((std::istreambuf_iterator<char>(in)), {});
        if (args == std::string(tessal_testing::diskutil_tool) + '\0' + "info" + '\0' + "-plist" + '\0' +
                        folder_path("2") + '\0')
            ++left;
    }
    EXPECT_EQ(left, 0u);
}

TEST_F(ProbeCards, ACardThatGoesAwayWhileItsToolHangsIsSkipped) {
    card("1");
    const auto& second = card("2");
    card("3");
    // The injected function unmounts card 2 and then reports a timeout; the second statfs no
    // longer finds a mount root there, so card 2 is skipped.
    const auto listed = list(20s, [&](const std::string& path, std::chrono::milliseconds timeout) -> diskutil::Result {
        if (path == folder_path("2")) {
            standin({"unmount", second.device()});
            return std::unexpected(diskutil::DiskInfoError{diskutil::DiskInfoError::Kind::Timeout, {}});
        }
        return real_tool(path, timeout);
    });
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 2u);
    // Card 3 moves up to second place once card 2 is dropped.
    EXPECT_EQ((*listed)[1].mount_path, folder_path("3"));
}

TEST_F(ProbeCards, ACardThatCannotBeDescribedFailsTheListing) {
    const auto& only = card("A");
    ASSERT_EQ(standin({"fault", "info", only.device(), "fail", "Could not find disk", "--caller", std::to_string(::getpid())}).status, 0);
    const auto listed = list(20s);
    ASSERT_FALSE(listed);
    // The Disk error's own text is wrapped as "could not describe <path>: ".
    EXPECT_EQ(listed.error().text(), "could not describe " + folder_path("A") + ": diskutil failed: Could not find disk");
}

TEST_F(ProbeCards, TheBudgetRunsOutBeforeTheNextCard) {
    card("1");
    card("2");
    std::vector<std::chrono::milliseconds> given;
    // With a 2 s budget, the first call sleeps 1.2 s, which leaves less than a second at card 2.
    // The listing fails there before calling the tool again, which is why given holds a single
    // timeout.
    const auto listed = list(2s, [&](const std::string& path, std::chrono::milliseconds timeout) {
        given.push_back(timeout);
        std::this_thread::sleep_for(1200ms);  // leaves less than a whole second
        return real_tool(path, timeout);
    });
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), "could not describe " + folder_path("2") + ": the 2 s allowed for listing ran out");
    ASSERT_EQ(given.size(), 1u);
    // The first timeout is the time left, capped at most_per_volume, so it is at most the budget.
    EXPECT_LE(given[0], 2s);
}

TEST_F(ProbeCards, AtMost32VolumesAndTheRestUnlooked) {
    // 33 cards, c00 to c32, each with its own serial; %02d keeps the names sorting in numeric
    // order.
    for (int i = 0; i < 33; ++i) {
        // Room for any int, so that no build warns of a cut name.
        char folder[16];
        std::snprintf(folder, sizeof folder, "c%02d", i);
        card(folder, {.serial = static_cast<std::uint32_t>(i + 1)});
    }
    std::vector<std::string> asked;
    const auto listed = list(20s, [&](const std::string& path, std::chrono::milliseconds timeout) {
        asked.push_back(path);
        // Every run's timeout is capped by most_per_volume.
        EXPECT_LE(timeout, 15s);
        return real_tool(path, timeout);
    });
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 32u);
    // c32 sorts last and is never asked about, because listing stops at 32 accepted volumes.
    EXPECT_EQ(listed->back().mount_path, folder_path("c31"));
    EXPECT_EQ(asked.size(), 32u);
}

}  // namespace probe_mounted_test
