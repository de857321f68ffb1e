// The stand-in from outside: its verbs on real card images served through FUSE.
#include "platform/json.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"
#include "tools/diskutil/testing/image_folder_test.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace verbs_mounted_test {

namespace fs = std::filesystem;
using tessal_testing::AttachedCard;
using tessal_testing::diskutil;
using tessal_testing::run_program;

namespace {

// Uses lstat, so a link counts as present even when its target is gone, and a path is checked
// without following its last link.
bool present(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether a device link still leads to the image. Card tests of other mount
// namespaces share /dev, so a number given back may be taken again at once:
// the link may be there, but then it is another card's.
bool links_to(const std::string& link, const std::string& image) {
    std::error_code error;
    // read_symlink sets the error when the path is missing or is not a link; the answer is then
    // false, not an exception.
    const fs::path target = fs::read_symlink(link, error);
    // Both sides go through weakly_canonical, so a relative link target and an image path spelled
    // another way still compare equal when they name the same file.
    return !error && fs::weakly_canonical(target, error) == fs::weakly_canonical(image, error);
}

// A plain substring search over each line of this process's mountinfo, so the text may match a
// device source, a mount folder or any other field of a line.
bool in_mount_table(const std::string& text) {
    // Reads the mount table of the mount namespace the test runs in.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Processes whose arguments include `argument`.
int processes_with(const std::string& argument) {
    // Each process is counted once however often the argument appears, thanks to the break below;
    // only an exact argument matches, so the path must be spelled as the server was given it.
    int count = 0;
    // Entries of /proc that are not processes have no cmdline file; their stream fails to open and
    // adds nothing.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0'))
            if (arg == argument) {
                ++count;
                break;
            }
    }
    return count;
}

// A property list as Python's plistlib reads it, turned into JSON.
tessal_platform::json::Value plistlib(const std::string& plist, const std::string& dir) {
    // Every call writes the same file in dir, so each reading replaces the one before.
    const std::string path = dir + "/out.plist";
    std::ofstream(path, std::ios::binary) << plist;
    auto run = run_program({"/usr/bin/python3", "-c",
                            "import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
                            path});
    // On a bad plist the failures are recorded and an empty Value is returned, so the test goes on
    // and its own comparisons fail instead of crashing.
    EXPECT_EQ(run.status, 0) << run.err;
    auto value = tessal_platform::json::parse(run.out);
    EXPECT_TRUE(value) << run.out;
    return value.value_or(tessal_platform::json::Value{});
}

// ImageFolderTest gives each test its dir_ folder and the image() helper; the fixture adds
// nothing.
class StandIn : public tessal_testing::ImageFolderTest {};

}  // namespace

TEST_F(StandIn, InfoAndListAreRealPropertyLists) {
    // The name holds & and <, which a property list must escape; plistlib reads it back only when
    // the output is well-formed XML.
    auto card = AttachedCard::attach(image("a.img", {.serial = 0x12345678}), {.name = "R&D <1>"});
    ASSERT_TRUE(card) << card.error();
    auto info = diskutil({"info", "-plist", card->mount_path()});
    ASSERT_EQ(info.status, 0) << info.err;
    const auto facts = plistlib(info.out, dir_);
    EXPECT_EQ(facts["DeviceNode"], card->device());
    EXPECT_EQ(facts["VolumeName"], "R&D <1>");
    EXPECT_EQ(facts["FilesystemName"], "MS-DOS FAT32");
    // 64 * 1024 * 1024 = 67108864 bytes, the size the default image is expected to give the
    // volume.
    EXPECT_EQ(facts["Size"], 64 * 1024 * 1024);
    EXPECT_EQ(facts["Removable"], true);
    EXPECT_EQ(facts["RemovableMedia"], true);
    EXPECT_EQ(facts["Internal"], false);
    const std::string uuid = facts["VolumeUUID"];
    // Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12.
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    // The same answer by device node.
    EXPECT_EQ(plistlib(diskutil({"info", "-plist", card->device()}).out, dir_), facts);

    const auto listing = plistlib(diskutil({"list", "-plist"}).out, dir_);
    const auto& all = listing["AllDisks"];
    // AllDisks holds whole-disk identifiers such as diskN, the form card->disk() returns.
    EXPECT_NE(std::find(all.begin(), all.end(), card->disk()), all.end());
    // found makes the test fail when the card is missing from AllDisksAndPartitions, which the
    // loop alone would not catch.
    bool found = false;
    for (const auto& disk : listing["AllDisksAndPartitions"]) {
        if (disk["DeviceIdentifier"] != card->disk()) continue;
        found = true;
        EXPECT_EQ(disk["Content"], "FDisk_partition_scheme");
        ASSERT_EQ(disk["Partitions"].size(), 1u);
        // The single slice is named after its disk with "s1" appended.
        EXPECT_EQ(disk["Partitions"][0]["DeviceIdentifier"], card->disk() + "s1");
        EXPECT_EQ(disk["Partitions"][0]["VolumeUUID"], uuid);
        EXPECT_EQ(disk["Partitions"][0]["Size"], 64 * 1024 * 1024);
    }
    EXPECT_TRUE(found);
}

TEST_F(StandIn, SerialAndSizeMakeTheUuid) {
    // a and b share a serial and the default size, so they must get the same UUID; c differs only
    // in its serial and must get a different one.
    const std::string a = image("a.img", {.serial = 0x0000AAAA});
    const std::string b = image("b.img", {.serial = 0x0000AAAA});
    const std::string c = image("c.img", {.serial = 0x0000BBBB});
    std::vector<std::string> uuids;
    for (const auto& path : {a, b, c}) {
        auto card = AttachedCard::attach(path);
        ASSERT_TRUE(card) << card.error();
        uuids.push_back(plistlib(diskutil({"info", "-plist", card->device()}).out, dir_)["VolumeUUID"]);
    }
    EXPECT_EQ(uuids[0], uuids[1]);
    EXPECT_NE(uuids[0], uuids[2]);
}

TEST_F(StandIn, ATakenNameMountsAsNameOneAndTheNameStaysOutOfTheImage) {
    auto first = AttachedCard::attach(image("a.img"), {.name = "TWIN"});
    auto second = AttachedCard::attach(image("b.img"), {.name = "TWIN"});
    ASSERT_TRUE(first && second);
    // The second card's folder takes the " 1" suffix because the first already holds
    // /Volumes/TWIN.
    EXPECT_EQ(second->mount_path(), first->mount_path() + " 1");
    EXPECT_NE(first->disk(), second->disk());
    // The name is given to the mount only: a root folder with no entries shows nothing was written
    // into the image to carry it.
    EXPECT_TRUE(fs::is_empty(first->mount_path()));  // no label file
}

TEST_F(StandIn, UnmountMountReadOnlyEjectAndDetachLeaveNothingBehind) {
    const std::string path = image("a.img");
    auto card = AttachedCard::attach(path);
    ASSERT_TRUE(card) << card.error();
    // Kept as a copy because the later checks need the folder after the card has been unmounted
    // and ejected.
    const std::string mount = card->mount_path();
    {
        // The temporary stream closes at the end of the statement, so the bytes reach the server
        // before the unmount.
        std::ofstream(mount + "/mg1.wav", std::ios::binary) << std::string(50000, 'x');
    }
    ASSERT_EQ(diskutil({"unmount", card->device()}).status, 0);
    // Unmount takes away the /Volumes folder it had made for the card.
    EXPECT_FALSE(present(mount));
    EXPECT_EQ(processes_with(path), 0);  // the server has ended
    // fsck.vfat -n checks without changing anything: exit 0 means the unmount left the image
    // consistent.
    EXPECT_EQ(run_program({"/usr/sbin/fsck.vfat", "-n", path}).status, 0);

    ASSERT_EQ(diskutil({"mount", "readOnly", "nobrowse", card->device()}).status, 0);
    EXPECT_EQ(fs::file_size(mount + "/mg1.wav"), 50000u);
    // Opening a new file for writing fails on the read-only mount, so the stream tests false.
    EXPECT_FALSE(std::ofstream(mount + "/new.txt"));
    // A second mount of a mounted volume exits 1, readOnly or not.
    EXPECT_EQ(diskutil({"mount", "readOnly", card->device()}).status, 1);  // mounted already

    // Unmount also accepts the mount path instead of the device node.
    ASSERT_EQ(diskutil({"unmount", mount}).status, 0);
    const std::string elsewhere = dir_ + "/mp";
    fs::create_directory(elsewhere);
    ASSERT_EQ(diskutil({"mount", "readOnly", "nobrowse", "-mountPoint", elsewhere, card->device()}).status, 0);
    EXPECT_TRUE(fs::exists(elsewhere + "/mg1.wav"));

    // Eject is given the whole disk, not the slice, and takes the slice's mount with it.
    auto ejected = diskutil({"eject", card->whole_device()});
    ASSERT_EQ(ejected.status, 0) << ejected.err;
    EXPECT_FALSE(in_mount_table(card->device()));
    EXPECT_TRUE(fs::is_directory(elsewhere));  // a mount point the stand-in did not make stays
    // links_to rather than present: another namespace's test may already have taken the freed
    // number.
    EXPECT_FALSE(links_to(card->device(), path));
    EXPECT_FALSE(links_to(card->whole_device(), path));
    EXPECT_EQ(processes_with(path), 0);
    EXPECT_NE(diskutil({"info", "-plist", card->device()}).status, 0);
    EXPECT_EQ(run_program({"/usr/sbin/fsck.vfat", "-n", path}).status, 0);

    // Attaching the same image again proves eject left no server or record holding it.
    auto again = AttachedCard::attach(path);
    ASSERT_TRUE(again) << again.error();
    const std::string device = again->device(), folder = again->mount_path();
    again->detach();
    EXPECT_FALSE(links_to(device, path));
    EXPECT_FALSE(present(folder));
    EXPECT_FALSE(in_mount_table(device));
    EXPECT_EQ(processes_with(path), 0);
}

TEST_F(StandIn, AYankedCardFailsUntilDetached) {
    const std::string path = image("a.img");
    auto card = AttachedCard::attach(path);
    ASSERT_TRUE(card) << card.error();
    ASSERT_EQ(diskutil({"yank", card->device()}).status, 0);
    std::error_code error;
    // The constructor taking an error_code reports into it instead of throwing; a FUSE mount whose
    // server has died answers ENOTCONN.
    fs::directory_iterator(card->mount_path(), error);
    EXPECT_EQ(error.value(), ENOTCONN);
    const std::string device = card->device(), folder = card->mount_path();
    // Detach has to clear the mount even though its server is already gone.
    card->detach();
    EXPECT_FALSE(present(folder));
    EXPECT_FALSE(in_mount_table(device));
}

TEST_F(StandIn, TheServersHoldNoneOfTheCallersDescriptors) {
    // A lock held, on a descriptor the stand-in inherits, by whoever ran it
    // (as flock(1) does): it is free again once the caller lets it go.
    const std::string lock_path = dir_ + "/held.lock";
    // 32 asks for FAT32; 0 makes an exFAT image, as the trace names it, so both server kinds are
    // checked.
    for (int fat : {32, 0}) {
        SCOPED_TRACE(fat == 0 ? "exFAT" : "FAT32");
        // Opened without O_CLOEXEC, so the descriptor passes to the diskutil child and to any
        // server that child starts.
        const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(held, 0);
        // flock belongs to the open file description, so the lock lasts while any process still
        // holds a descriptor of it.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        auto card = AttachedCard::attach(image("fd" + std::to_string(fat) + ".img", {.fat = fat}));
        ::close(held);
        ASSERT_TRUE(card) << card.error();
        // A fresh open gives a new open file description, whose flock conflicts with the old one
        // if a server still holds it.
        const int again = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
        // LOCK_NB makes a held lock fail at once instead of blocking the test.
        EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the card's server holds the caller's lock";
        ::close(again);
    }
}

TEST_F(StandIn, WholeDiskVolumeHasNoSliceAndIsIdentifiedByInfo) {
    auto card = AttachedCard::attach(image("a.img"), {.whole_disk = true});
    ASSERT_TRUE(card) << card.error();
    // With --whole-disk there is no slice: the volume's device node is the whole disk's.
    EXPECT_EQ(card->device(), card->whole_device());
    const auto info = plistlib(diskutil({"info", "-plist", card->whole_device()}).out, dir_);
    EXPECT_EQ(info["DeviceNode"], card->whole_device());
    EXPECT_TRUE(info.contains("VolumeUUID"));
    const auto listing = plistlib(diskutil({"list", "-plist"}).out, dir_);
    for (const auto& disk : listing["AllDisksAndPartitions"]) {
        if (disk["DeviceIdentifier"] != card->disk()) continue;
        // The volume sits on the disk itself, so its entry has no Partitions and carries no
        // VolumeUUID; info above still reports one.
        EXPECT_FALSE(disk.contains("Partitions"));
        EXPECT_FALSE(disk.contains("VolumeUUID"));
        EXPECT_EQ(disk["Content"], "DOS_FAT_32");
    }
}

TEST_F(StandIn, FaultsFromTheNthCall) {
    auto card = AttachedCard::attach(image("a.img"), {.fixed = true});
    ASSERT_TRUE(card) << card.error();
    const std::string mount = card->mount_path();
    // Call 1 is spared; the fault starts at call 2.
    ASSERT_EQ(diskutil({"fault", "info", mount, "fail", "Could not do it", "--from", "2"}).status, 0);
    EXPECT_EQ(diskutil({"info", "-plist", mount}).status, 0);
    // Calls 2 and 3 both fail: the fault holds from the Nth call on, and calls by device count for
    // the same card as calls by mount path.
    for (int call = 2; call <= 3; ++call) {
        auto failed = diskutil({"info", "-plist", card->device()});  // the same card by its device
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, "Could not do it\n");
    }

    std::ofstream(dir_ + "/given", std::ios::binary) << "given bytes";
    // Setting another info fault on the card replaces the fail fault: the run below exits 0 with
    // the file's bytes as they are.
    ASSERT_EQ(diskutil({"fault", "info", mount, "print", dir_ + "/given"}).status, 0);
    auto printed = diskutil({"info", "-plist", mount});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, "given bytes");

    ASSERT_EQ(diskutil({"fault", "info", mount, "uuid", "11111111-2222-3333-4444-555555555555"}).status, 0);
    const auto other = plistlib(diskutil({"info", "-plist", mount}).out, dir_);
    EXPECT_EQ(other["VolumeUUID"], "11111111-2222-3333-4444-555555555555");
    // The --fixed attach, not the uuid fault, makes the card report itself fixed and internal.
    EXPECT_EQ(other["Removable"], false);  // attached --fixed
    EXPECT_EQ(other["Internal"], true);

    // A fault for another caller's runs leaves this one's alone.
    ASSERT_EQ(diskutil({"fault", "info", mount, "fail", "not for you", "--caller", "1"}).status, 0);
    EXPECT_EQ(diskutil({"info", "-plist", mount}).status, 0);
    // none clears the card's info fault; the UUID below returns to the one derived from the image.
    ASSERT_EQ(diskutil({"fault", "info", mount, "none"}).status, 0);
    EXPECT_NE(plistlib(diskutil({"info", "-plist", mount}).out, dir_)["VolumeUUID"], other["VolumeUUID"]);
    // An unknown fault kind, like an unknown card below, is refused with exit 1.
    EXPECT_EQ(diskutil({"fault", "info", mount, "explode"}).status, 1);
    EXPECT_EQ(diskutil({"fault", "info", "/no/such/card", "hang"}).status, 1);
}

TEST_F(StandIn, AHangingRunHoldsNoLock) {
    auto card = AttachedCard::attach(image("a.img"));
    ASSERT_TRUE(card) << card.error();
    // The hang fault is registered first, so the unmount spawned below never ends on its own.
    ASSERT_EQ(diskutil({"fault", "unmount", card->device(), "hang"}).status, 0);
    std::string tool = tessal_testing::diskutil_tool, verb = "unmount", device = card->device();
    char* argv[] = {tool.data(), verb.data(), device.data(), nullptr};
    char* no_environment[] = {nullptr};
    pid_t hanging = 0;
    // Spawned directly, with no environment, so the test can carry on while it hangs; diskutil()
    // would wait for it.
    ASSERT_EQ(::posix_spawn(&hanging, tool.c_str(), nullptr, nullptr, argv, no_environment), 0);
    // The destructor kills and reaps the hanging run on every way out of the test, ASSERT failures
    // included.
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{hanging};
    // Other verbs go on meanwhile, the card stays mounted.
    EXPECT_EQ(diskutil({"info", "-plist", card->device()}).status, 0);
    EXPECT_EQ(diskutil({"list", "-plist"}).status, 0);
    // The hang comes before any unmounting, so the card stays in the mount table.
    EXPECT_TRUE(in_mount_table(card->device()));
}

TEST_F(StandIn, ListFaultsShowAnotherCarrierOrAnUnidentifiedVolume) {
    // 67 MiB = 67 * 1024 * 1024 = 70254592 bytes, a size the unidentified volume is looked for by
    // below.
    auto card = AttachedCard::attach(image("a.img", {.mib = 67}));
    ASSERT_TRUE(card) << card.error();
    // Every diskutil run is started by this process, so its pid as --caller keeps the list faults
    // away from other tests' runs.
    const std::string me = std::to_string(::getpid());
    ASSERT_EQ(diskutil({"fault", "list", card->device(), "clone", "--caller", me}).status, 0);
    // Registered now so that the eject at the end leaves the disk listed.
    ASSERT_EQ(diskutil({"fault", "eject", card->device(), "stay-listed"}).status, 0);
    // Collects every slice whose UUID equals the card's own, read from info so the list fault
    // cannot change it.
    auto carriers = [&] {
        std::vector<std::string> out;
        const auto listing = plistlib(diskutil({"list", "-plist"}).out, dir_);
        const std::string uuid = plistlib(diskutil({"info", "-plist", card->device()}).out, dir_)["VolumeUUID"];
        for (const auto& disk : listing["AllDisksAndPartitions"])
            for (const auto& part : disk.value("Partitions", tessal_platform::json::Value::array()))
                if (part.value("VolumeUUID", "") == uuid) out.push_back(part["DeviceIdentifier"]);
        return out;
    };
    // The card itself plus the clone the fault adds.
    EXPECT_EQ(carriers().size(), 2u);

    ASSERT_EQ(diskutil({"fault", "list", card->device(), "unidentified", "--caller", me}).status, 0);
    bool unidentified = false;
    const auto faulty = plistlib(diskutil({"list", "-plist"}).out, dir_);
    for (const auto& disk : faulty["AllDisksAndPartitions"])
        for (const auto& part : disk.value("Partitions", tessal_platform::json::Value::array()))
            if (part["Size"] == 67 * 1024 * 1024 && !part.contains("VolumeUUID")) unidentified = true;
    EXPECT_TRUE(unidentified);

    ASSERT_EQ(diskutil({"eject", card->whole_device()}).status, 0);
    const auto listing = plistlib(diskutil({"list", "-plist"}).out, dir_);
    const auto& all = listing["AllDisks"];
    // The stay-listed fault keeps the ejected disk in AllDisks, though its mount is gone.
    EXPECT_NE(std::find(all.begin(), all.end(), card->disk()), all.end());  // ejected, still listed
    EXPECT_FALSE(in_mount_table(card->device()));
}

TEST_F(StandIn, ResetUndoesAnAttachKilledAtAnyStep) {
    const std::string path = image("a.img");
    // Each step kills the attach at a later point of its work; reset must undo all that was done
    // by then.
    for (const char* step : {"record", "links", "server"}) {
        auto killed = diskutil({"attach", path, "--name", "KILLED", "--die-after", step});
        // The tool kills itself with SIGKILL, which run_program reports as 128 + SIGKILL.
        EXPECT_EQ(killed.status, 128 + SIGKILL) << step << ": " << killed.err;
        ASSERT_EQ(diskutil({"reset"}).status, 0);
        EXPECT_FALSE(in_mount_table("/Volumes/KILLED")) << step;
        EXPECT_FALSE(present("/Volumes/KILLED")) << step;
        EXPECT_EQ(processes_with(path), 0) << step;
        // The image is free again.
        auto card = AttachedCard::attach(path, {.name = "KILLED"});
        ASSERT_TRUE(card) << step << ": " << card.error();
        // Getting /Volumes/KILLED again, not "KILLED 1", shows reset freed the folder the killed
        // attach had taken.
        EXPECT_EQ(card->mount_path(), "/Volumes/KILLED") << step;
    }
}

TEST_F(StandIn, ResetTakesOutTheLinksOfAnExfatAttachKilledWithItsServerRunning) {
    // The attach dies before it records the loop device its links lead to.
    const std::string path = image("x.img", {.fat = 0});
    auto killed = diskutil({"attach", path, "--name", "KILLED", "--die-after", "server"});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    // Whether the link leads to a loop device that serves this image. Other
    // tests attach cards meanwhile: once reset has freed the link's number and
    // the loop device, another card may take both again.
    const std::string image_path = fs::canonical(path).string();
    // A link counts only when it leads to /dev/loopN and sysfs names this image as that loop
    // device's backing file.
    auto serves_image = [&](const fs::path& link) {
        std::error_code error;
        const std::string loop = fs::read_symlink(link, error).string();
        if (error || !loop.starts_with("/dev/loop")) return false;
        // Strips "/dev/" to get the block device's name under /sys/block.
        std::ifstream backing("/sys/block/" + loop.substr(std::string("/dev/").size()) + "/loop/backing_file");
        std::string file;
        // backing_file holds the canonical path, hence image_path was made canonical above.
        return std::getline(backing, file) && file == image_path;
    };
    // Scans every diskN link in /dev, since the killed attach left no record of which numbers it
    // took.
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator("/dev"))
        if (entry.path().filename().string().starts_with("disk") && serves_image(entry.path()))
            links.push_back(entry.path());
    // Two links: one for the whole disk and one for the volume.
    ASSERT_EQ(links.size(), 2u);  // the whole disk's and the volume's

    ASSERT_EQ(diskutil({"reset"}).status, 0);
    EXPECT_FALSE(in_mount_table("/Volumes/KILLED"));
    // Each link is gone, or is another card's: one that leads to a loop device
    // serving another image, or to another image itself.
    auto another_cards = [&](const fs::path& link) {
        std::error_code error;
        const std::string target = fs::read_symlink(link, error).string();
        if (error) return true;  // gone
        if (!target.starts_with("/dev/loop")) return target != image_path;
        std::ifstream backing("/sys/block/" + target.substr(std::string("/dev/").size()) + "/loop/backing_file");
        std::string file;
        return std::getline(backing, file) && file != image_path;
    };
    for (const auto& link : links) EXPECT_TRUE(another_cards(link)) << link << " was left behind";
}

TEST_F(StandIn, ParallelAttachesGetTheirOwnDisksAndFolders) {
    constexpr int count = 4;
    std::vector<std::string> images;
    for (int i = 0; i < count; ++i) images.push_back(image("p" + std::to_string(i) + ".img"));
    // optional leaves each slot empty until its thread stores the attach result there.
    std::vector<std::optional<std::expected<AttachedCard, std::string>>> cards(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { cards[i] = AttachedCard::attach(images[i], {.name = "SAME"}); });
    for (auto& t : threads) t.join();
    std::set<std::string> disks, mounts;
    for (auto& card : cards) {
        // Fails when a thread stored nothing or its attach failed, printing the error in the
        // latter case.
        ASSERT_TRUE(card && *card) << (card && !*card ? card->error() : "");
        disks.insert((*card)->disk());
        mounts.insert((*card)->mount_path());
    }
    // Distinct numbers and distinct folders: the same name must end in different " N" suffixes.
    EXPECT_EQ(disks.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(mounts.size(), static_cast<std::size_t>(count));
}

TEST_F(StandIn, DetachingOneExfatCardLeavesAnotherServed) {
    // Every exFAT server runs the same program with the same options: only
    // the device given to it tells whose card it serves.
    auto first = AttachedCard::attach(image("x1.img", {.fat = 0}), {.name = "XONE"});
    ASSERT_TRUE(first) << first.error();
    auto second = AttachedCard::attach(image("x2.img", {.fat = 0}), {.name = "XTWO"});
    ASSERT_TRUE(second) << second.error();
    { std::ofstream(second->mount_path() + "/kept.txt") << "kept"; }
    first->detach();
    std::error_code error;
    // The second card still answers, so the detach stopped only the first card's server.
    EXPECT_TRUE(fs::exists(second->mount_path() + "/kept.txt", error)) << error.message();
    EXPECT_TRUE(in_mount_table(second->mount_path()));
}

TEST_F(StandIn, TakingOutACardLeavesAnotherCardUnderItsNumberAlone) {
    // Once a card's links are gone (an eject that leaves it listed), an
    // attach in another mount namespace may claim its number: the links then
    // lead to that card, and that card's server names the same device.
    auto card = AttachedCard::attach(image("mine.img"), {.name = "MINE"});
    ASSERT_TRUE(card) << card.error();
    const std::string other = image("other.img");
    const std::string whole = card->whole_device(), volume = card->device();
    // The other card's links go with the test, whatever its end.
    struct OtherLinks {
        std::string whole, volume, image;
        ~OtherLinks() {
            for (const std::string& link : {volume, whole})
                if (links_to(link, image)) ::unlink(link.c_str());
        }
    } other_links{whole, volume, other};
    for (const std::string& link : {whole, volume}) {
        // The new link is made under a temporary name and renamed over the old one, so the path is
        // never left without a link.
        const std::string fresh = link + ".other";
        ASSERT_EQ(::symlink(other.c_str(), fresh.c_str()), 0) << fresh;
        ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0) << link;
    }
    // The other card's server, as the process table shows it: fusefat with
    // the options that name the device. A shell that waits on a pipe, which
    // ends with the test even if the test ends early.
    std::string options = "rw+,noforget,fsname=" + volume + ",subtype=fusefat";
    std::string name = "/usr/bin/fusefat", flag = "-c", script = "read -r line";
    // The shell runs under the name /usr/bin/fusefat; the options become $0 of the script, so they
    // appear in its command line.
    char* argv[] = {name.data(), flag.data(), script.data(), options.data(), nullptr};
    int ends[2];
    // Both ends are close-on-exec; the dup2 below gives the shell a copy of the read end as stdin
    // without that flag.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The script reads stdin and ends once the write end closes, even if this process dies first.
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    pid_t server = 0;
    const int spawned = ::posix_spawn(&server, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    ASSERT_EQ(spawned, 0);

    card->detach();
    // With WNOHANG, waitpid returns 0 while the child still runs: the detach did not stop the
    // server that names the same device.
    EXPECT_EQ(::waitpid(server, nullptr, WNOHANG), 0) << "the other card's server was stopped";
    // The links now lead to the other image, and detach must leave them in place.
    EXPECT_TRUE(links_to(whole, other));
    EXPECT_TRUE(links_to(volume, other));
    EXPECT_FALSE(in_mount_table("/Volumes/MINE"));

    ::close(ends[1]);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}

}  // namespace verbs_mounted_test
