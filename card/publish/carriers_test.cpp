// The carriers of a card, read from listings made here in the form the disk
// tool prints, with a probe in place of its information query.
#include "card/publish/carriers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace tessal_card::publish::carriers::carriers_test {
namespace {

using namespace std::chrono_literals;

// The card's UUID in uppercase; one test passes it in lowercase to check that the match ignores
// case.
const std::string uuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
// Passed as media_bytes; frames matter to the hold-back check only when their size equals this
// exactly.
constexpr std::uint64_t card_bytes = 1'073'741'824;

// Helpers that build plist fragments in the form the scanner reads: a string value, a key followed
// by its value, and an integer Size member.
std::string str(std::string_view text) { return "<string>" + std::string(text) + "</string>"; }
std::string member(std::string_view key, std::string_view value) { return "<key>" + std::string(key) + "</key>" + std::string(value); }
std::string size_of(std::uint64_t bytes) { return member("Size", "<integer>" + std::to_string(bytes) + "</integer>"); }

// One partition of a disk. Its size defaults to the card's, so a slice without a UUID holds the
// answer back unless it is given another size.
struct Slice {
    std::string id;
    std::string content;
    std::uint64_t size = card_bytes;
    std::optional<std::string> uuid;
};

// A disk's dictionary with its slices, as "list -plist" shows one.
std::string disk(const std::string& id, const std::string& content, std::uint64_t size, const std::vector<Slice>& slices,
                 const std::optional<std::string>& volume_uuid = std::nullopt) {
    // Slices go into a "Partitions" array before the disk's own Size and VolumeUUID, so the
    // scanner closes them before the disk. The MountPoint member is written but never read.
    std::string out = "<dict>\n" + member("Content", str(content)) + member("DeviceIdentifier", str(id));
    if (!slices.empty()) {
        out += "<key>Partitions</key>\n<array>\n";
        for (const auto& s : slices) {
            out += "<dict>" + member("Content", str(s.content)) + member("DeviceIdentifier", str(s.id)) +
                   member("MountPoint", str("/Volumes/CARD")) + size_of(s.size);
            if (s.uuid) out += member("VolumeUUID", str(*s.uuid));
            out += "</dict>\n";
        }
        out += "</array>\n";
    }
    out += size_of(size);
    if (volume_uuid) out += member("VolumeUUID", str(*volume_uuid));
    return out + "</dict>\n";
}

// AllDisks lists `all` purely for counting; its names are never compared with the dictionaries, so
// tests can list fewer names than disks. WholeDisks comes after the AllDisks array has closed, so
// its string is not counted.
std::string listing(const std::vector<std::string>& all, const std::vector<std::string>& disks) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n\t<key>AllDisks</key>\n\t<array>\n";
    for (const auto& id : all) out += "\t\t" + str(id) + "\n";
    out += "\t</array>\n\t<key>AllDisksAndPartitions</key>\n\t<array>\n";
    for (const auto& d : disks) out += d;
    return out + "\t</array>\n\t<key>WholeDisks</key>\n\t<array>\n\t\t<string>disk0</string>\n\t</array>\n</dict>\n</plist>\n";
}

// Neither the host disk nor its slice has the card's size or a UUID, and its whole disk is
// partitioned, so it is neither a carrier nor a doubt.
const std::string own_disk = disk("disk0", "GUID_partition_scheme", 500'000'000'000,
                                  {{"disk0s1", "Apple_APFS", 499'000'000'000, std::nullopt}});
std::string card_disk(const std::string& card_uuid = uuid) {
    // Only the slice is the card's size; the whole disk is 1,048,576 bytes larger, so it never
    // holds the answer back.
    return disk("disk4", "FDisk_partition_scheme", card_bytes + 1'048'576, {{"disk4s1", "DOS_FAT_32", card_bytes, card_uuid}});
}

// Remembers what it was asked; knows only the devices it is told.
struct FakeProbe {
    std::map<std::string, std::string> known;
    std::vector<std::string> asked;
    // The returned function captures `this`, so the FakeProbe must outlive it. Every call is
    // recorded in `asked`, including calls for devices it does not know.
    Probe probe() {
        return [this](const std::string& device) -> std::optional<std::string> {
            asked.push_back(device);
            auto at = known.find(device);
            if (at == known.end()) return std::nullopt;
            return at->second;
        };
    }
};

Answer read(const std::string& text, std::optional<std::string> identified, FakeProbe& probe) {
    return read_listing(text, uuid, identified, card_bytes, probe.probe());
}

using Devices = std::vector<std::string>;
// Build expected Answer values, settled and held back, for comparison.
Answer carriers(Devices devices) { return devices; }
Answer unread(Unread why) { return std::unexpected(std::move(why)); }

TEST(Carriers, APartitionedCardInAnyLetterCase) {
    FakeProbe probe;
    const auto text = listing({"disk0", "disk0s1", "disk4", "disk4s1"}, {own_disk, card_disk()});
    EXPECT_EQ(read(text, "/dev/disk4s1", probe), carriers({"/dev/disk4s1"}));
    std::string lower = uuid;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(read(listing({"disk0", "disk4", "disk4s1"}, {own_disk, card_disk(lower)}), "/dev/disk4s1", probe),
              carriers({"/dev/disk4s1"}));
    // The probe is never asked, because every candidate frame already has a VolumeUUID or is a
    // partitioned disk.
    EXPECT_TRUE(probe.asked.empty());
    // A clone of the card is a second carrier, whichever is listed first.
    const auto clone = disk("disk5", "FDisk_partition_scheme", card_bytes + 1'048'576, {{"disk5s1", "DOS_FAT_32", card_bytes, uuid}});
    // The order follows the dictionaries, so disk5s1 comes first; the AllDisks names only count.
    EXPECT_EQ(read(listing({"disk5", "disk4"}, {clone, card_disk()}), "/dev/disk4s1", probe),
              carriers({"/dev/disk5s1", "/dev/disk4s1"}));
}

TEST(Carriers, ACardWithoutAPartitionMapIsProbed) {
    // A whole disk with FAT content and no slices is volume-only, so its identity comes from the
    // probe at /dev/disk4.
    FakeProbe probe{{{"/dev/disk4", uuid}}, {}};
    const auto whole = disk("disk4", "DOS_FAT_32", card_bytes, {});
    EXPECT_EQ(read(listing({"disk0", "disk4"}, {own_disk, whole}), "/dev/disk4", probe), carriers({"/dev/disk4"}));
    EXPECT_EQ(probe.asked, Devices{"/dev/disk4"});
    // Unconfirmed by the probe, it is a volume of the card's size that cannot be told apart.
    FakeProbe silent;
    // With no probe answer the disk matches the card's size without an identity: Unreadable when
    // it is the identified device, Unidentified when no device was identified.
    EXPECT_EQ(read(listing({"disk4"}, {whole}), "/dev/disk4", silent), unread({Unread::Unreadable{}}));
    EXPECT_EQ(read(listing({"disk4"}, {whole}), std::nullopt, silent), unread({Unread::Unidentified{"/dev/disk4"}}));
}

TEST(Carriers, AVolumeOfTheCardsSizeWithoutIdentityHoldsTheAnswerBack) {
    // Content names that match the FAT rule hold back; "Microsoft Basic Data Partition" is not an
    // exact match and APFS names no FAT.
    const std::pair<std::string, bool> contents[] = {
        {"DOS_FAT_32", true},
        {"Windows_fat32", true},
        {"Microsoft Basic Data", true},
        {"MICROSOFT BASIC DATA", true},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", true},
        {"Apple_APFS", false},
        {"Microsoft Basic Data Partition", false},
    };
    for (const auto& [content, holds_back] : contents) {
        SCOPED_TRACE(content);
        FakeProbe probe;
        // The whole disk is 512 bytes larger and partitioned, so only the slice is a candidate.
        const auto other = disk("disk6", "FDisk_partition_scheme", card_bytes + 512, {{"disk6s1", content, card_bytes, std::nullopt}});
        const auto answer = read(listing({"disk4", "disk4s1", "disk6", "disk6s1"}, {card_disk(), other}), "/dev/disk4s1", probe);
        if (holds_back) {
            EXPECT_EQ(answer, unread({Unread::Unidentified{"/dev/disk6s1"}}));
        } else {
            EXPECT_EQ(answer, carriers({"/dev/disk4s1"}));
        }
    }
    // Another size, or an identity, lets it pass.
    FakeProbe probe;
    // The slice is one byte short, so it passes. The whole disk is exactly the card's size but is
    // neither FAT-named nor volume-only, so it passes too.
    const auto smaller = disk("disk6", "FDisk_partition_scheme", card_bytes, {{"disk6s1", "DOS_FAT_32", card_bytes - 1, std::nullopt}});
    EXPECT_EQ(read(listing({"disk4", "disk6"}, {card_disk(), smaller}), "/dev/disk4s1", probe), carriers({"/dev/disk4s1"}));
}

TEST(Carriers, TheIdentifiedDeviceGoneOrUnreadable) {
    FakeProbe probe;
    const auto text = listing({"disk0", "disk4"}, {own_disk, card_disk()});
    // No dictionary names /dev/disk9s1, so the identified card is gone.
    EXPECT_EQ(read(text, "/dev/disk9s1", probe), unread({Unread::Gone{}}));
    // With no identified device and nothing matching, the empty list is a settled answer, not a
    // doubt.
    EXPECT_EQ(read(listing({"disk0"}, {own_disk}), std::nullopt, probe), carriers({}));
    const auto blank = disk("disk4", "FDisk_partition_scheme", card_bytes, {{"disk4s1", "DOS_FAT_32", card_bytes, std::nullopt}});
    EXPECT_EQ(read(listing({"disk4"}, {blank}), "/dev/disk4s1", probe), unread({Unread::Unreadable{}}));
    EXPECT_EQ(read(listing({"disk4"}, {blank}), std::nullopt, probe), unread({Unread::Unidentified{"/dev/disk4s1"}}));
}

TEST(Carriers, ListingsThatNameNoDisk) {
    FakeProbe probe;
    const auto described = card_disk();
    // The card's dictionary is present, but the empty AllDisks array makes this an unread listing.
    std::string empty = listing({}, {described});
    EXPECT_EQ(read(empty, std::nullopt, probe), unread({Unread::Listing{}}));
    std::string self_closed = empty;
    // The first "<array>" belongs to the empty AllDisks, so it and its closing tag become one
    // self-closed tag.
    self_closed.replace(self_closed.find("<array>"), std::string("<array>\n\t</array>").size(), "<array/>");
    ASSERT_NE(self_closed.find("<array/>"), std::string::npos);
    EXPECT_EQ(read(self_closed, std::nullopt, probe), unread({Unread::Listing{}}));
    EXPECT_EQ(read("<plist><dict>" + described + "</dict></plist>", std::nullopt, probe), unread({Unread::Listing{}}));
    EXPECT_EQ(read("", std::nullopt, probe), unread({Unread::Listing{}}));
}

TEST(Carriers, TheWordsOfEachDoubt) {
    EXPECT_EQ(Unread{Unread::Listing{}}.words(), "the attached volumes could not be listed; try again");
    EXPECT_EQ(Unread{Unread::Gone{}}.words(), "the card Tessal identified is no longer attached");
    EXPECT_EQ(Unread{Unread::Unidentified{"/dev/disk6s1"}}.words(),
              "another volume the size of this card (/dev/disk6s1) can't be identified; eject it and try again");
    EXPECT_EQ(Unread{Unread::Unreadable{}}.words(), "the card Tessal identified can't be read right now; try again");
}

TEST(Carriers, ListingsAreRetriedUntilOneSettles) {
    FakeProbe probe;
    const auto good = listing({"disk4"}, {card_disk()});
    const auto doubtful = listing({"disk4", "disk6"}, {card_disk(), disk("disk6", "FDisk_partition_scheme", 1,
                                                                         {{"disk6s1", "DOS_FAT_32", card_bytes, std::nullopt}})});
    // Hands back the answers in turn, repeating the last once they run out, and counts the calls
    // through the reference.
    auto runner_of = [](std::vector<std::expected<std::string, std::string>> answers, int& calls) -> ListingRunner {
        return [answers = std::move(answers), &calls]() {
            const auto& answer = answers[std::min<std::size_t>(calls, answers.size() - 1)];
            ++calls;
            return answer;
        };
    };
    int calls = 0;
    EXPECT_EQ(carriers_from(runner_of({std::unexpected("diskutil list did not finish in time"), good}, calls), uuid,
                            "/dev/disk4s1", card_bytes, 6, 1ms, probe.probe()),
              carriers({"/dev/disk4s1"}));
    // The failed first run is retried after one pause, and the settled second answer stops the
    // loop.
    EXPECT_EQ(calls, 2);

    calls = 0;
    EXPECT_EQ(carriers_from(runner_of({std::unexpected("fails")}, calls), uuid, "/dev/disk4s1", card_bytes, 6, 1ms,
                            probe.probe()),
              unread({Unread::Listing{}}));
    // A runner that always fails uses all six attempts and ends as Listing.
    EXPECT_EQ(calls, 6);

    // A doubt about a volume outlasts later listings that could not be read.
    calls = 0;
    // disk6s1 is the card's size with no UUID, so the first listing is a doubt. The failure and
    // "<plist/>" (no AllDisks) that follow cannot replace it, and because nothing settles, all six
    // attempts run.
    EXPECT_EQ(carriers_from(runner_of({doubtful, std::unexpected("fails"), std::string("<plist/>")}, calls), uuid,
                            "/dev/disk4s1", card_bytes, 6, 1ms, probe.probe()),
              unread({Unread::Unidentified{"/dev/disk6s1"}}));
    EXPECT_EQ(calls, 6);

    calls = 0;
    (void)carriers_from(runner_of({std::unexpected("fails")}, calls), uuid, std::nullopt, card_bytes, 0, 1ms, probe.probe());
    EXPECT_EQ(calls, 1);
}

TEST(Carriers, VolumeOnlyDisks) {
    auto frame = [](std::string id, std::optional<std::string> content = std::nullopt) {
        return Frame{card_bytes, std::move(id), std::nullopt, std::move(content)};
    };
    const std::vector<Frame> sliced = {frame("disk4s1"), frame("disk4"), frame("disk40"), frame("disk40s1")};
    // disk4s1 is listed, so disk4 is not volume-only.
    EXPECT_FALSE(volume_only(frame("disk4"), sliced));
    // disk40s1 is not a slice of disk4, because the check looks for "disk4s".
    EXPECT_TRUE(volume_only(frame("disk4"), {frame("disk40s1"), frame("disk4")}));
    // "/dev/" is removed from the frame's own identifier as well as from the others.
    EXPECT_TRUE(volume_only(frame("/dev/disk4"), {frame("disk40s1")}));
    EXPECT_FALSE(volume_only(frame("/dev/disk4"), {frame("/dev/disk4s2")}));
    EXPECT_FALSE(volume_only(frame("disk4", "FDisk_partition_scheme"), {}));
    EXPECT_TRUE(volume_only(frame("disk4", "DOS_FAT_32"), {}));
    // A slice, a bare "disk", a non-digit suffix, an "rdisk" prefix and a trailing space are all
    // refused.
    for (std::string id : {"disk4s1", "disk", "diskx", "rdisk4", "disk4 "}) EXPECT_FALSE(volume_only(frame(id), {})) << id;
    EXPECT_FALSE(volume_only(Frame{}, {}));
}

TEST(Carriers, WhatTheScannerReads) {
    const std::string text =
        "<!-- <dict> --><?xml?><plist><dict><key>AllDisks</key><array><string>a</string><string>b</string></array>"
        "<dict><key>Size</key><integer>+5</integer><key>DeviceIdentifier</key><string> disk1 </string>"
        "<key>DeviceIdentifier</key><string>disk2</string><key>Content</key><string>A&amp;B</string></dict>"
        "<dict><key>Size</key><integer>5x</integer></dict>"
        "<dict><key>Size</key><integer>18446744073709551616</integer><key>VolumeUUID</key><true/><string>U</string></dict>"
        "<dict><key>Size</key><integer>18446744073709551615</integer></dict>"
        "<dict><key>DeviceIdentifier</key><string>open";
    const Scan scanned = scan(text);
    // Only the two strings inside AllDisks are counted.
    EXPECT_EQ(scanned.all_disks, 2u);
    // The frames in the order they close; the last two never close, nor does the outer one.
    ASSERT_EQ(scanned.frames.size(), 4u);
    // "+5" reads as 5, the second DeviceIdentifier overwrites the first, and the entity in the
    // content is kept as written, not decoded.
    EXPECT_EQ(scanned.frames[0], (Frame{5, "disk2", std::nullopt, "A&amp;B"}));
    EXPECT_EQ(scanned.frames[1], Frame{});
    EXPECT_EQ(scanned.frames[2], Frame{});  // the value after <true/> has lost its key
    // The largest 64-bit value is accepted, while the value one above it left the previous frame
    // without a size.
    EXPECT_EQ(scanned.frames[3].size, 18446744073709551615u);
    EXPECT_EQ(device_path("disk4s1"), "/dev/disk4s1");
    EXPECT_EQ(device_path("/dev/disk4s1"), "/dev/disk4s1");
}

// Three thousand mangled listings from a fixed seed, made by deleting runs, inserting characters,
// copying fragments and truncating, alternating between an identified device and none. The scanner
// must never fail on them.
TEST(Carriers, MangledListingsNeverBreakTheScanner) {
    const std::string base = listing({"disk0", "disk0s1", "disk4", "disk4s1", "disk5"},
                                     {own_disk, card_disk(), disk("disk5", "DOS_FAT_32", card_bytes, {})});
    const std::string alphabet = "<>/!? \n\tkeydictarraystringintegerAllDisksSizeVolumeUUIDDeviceIdentifier0123456789+-";
    std::mt19937 random(20240611);
    FakeProbe probe{{{"/dev/disk5", uuid}}, {}};
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 12);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text.erase(at, 1 + random() % 16); break;
            case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            case 2: text.insert(at, text.substr(random() % text.size(), random() % 64)); break;
            default: text.resize(at); break;
            }
        }
        const auto answer = read(text, round % 2 ? std::optional<std::string>("/dev/disk4s1") : std::nullopt, probe);
        if (!answer) continue;
        // What is settled names only devices the listing holds.
        for (const auto& device : *answer) EXPECT_NE(text.find(device.substr(5)), std::string::npos) << device;
    }
}

}  // namespace
}  // namespace tessal_card::publish::carriers::carriers_test
