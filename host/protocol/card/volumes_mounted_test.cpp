// The listing behind `card.volumes` and the last listing, over real cards in
// a folder of the test's own.
#include "host/protocol/card/volumes.hpp"

#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace card_volumes_mounted_test {

using namespace tessal_host::protocol::card;
using namespace std::chrono_literals;
using tessal_testing::AttachedCard;
namespace diskutil = tessal_card::volume::diskutil;
namespace fs = std::filesystem;

namespace {

// Builds the disk-info function from the testing disk tool, the same seam volumes_in fills with
// probe::disk_tool().
diskutil::Result real_tool(const std::string& path, std::chrono::milliseconds timeout) {
    return diskutil::disk_info_with(tessal_testing::diskutil_tool, path, timeout);
}

class LastListing : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the buffer holds the created
        // directory's name.
        std::string pattern = (fs::temp_directory_path() / "tessal-listing-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The path is resolved to its canonical form, so the mount paths expected below compare
        // equal to those the listing reports.
        dir_ = fs::canonical(pattern).string();
        fs::create_directory(dir_ + "/volumes");
    }
    void TearDown() override {
        // Cards are detached before their folder is removed, since their images and mount points
        // live under dir_.
        cards_.clear();
        fs::remove_all(dir_);
    }

    // Cards are kept in a deque, so the reference returned here stays valid as later cards are
    // pushed.
    AttachedCard& card(const std::string& folder, std::uint32_t serial) {
        auto image = tessal_testing::make_card_image(dir_ + "/" + folder + ".img", {.serial = serial});
        EXPECT_TRUE(image) << image.error();
        auto attached = AttachedCard::attach(*image);
        EXPECT_TRUE(attached) << attached.error();
        cards_.push_back(std::move(*attached));
        fs::create_directory(dir_ + "/volumes/" + folder);
        auto moved = cards_.back().move_to(dir_ + "/volumes/" + folder);
        EXPECT_TRUE(moved) << moved.error();
        return cards_.back();
    }

    std::expected<std::vector<CardVolume>, tessal_host::protocol::Refusal> list() {
        // Each listing gets a 20-second budget and uses the real tool, so the test's fault
        // settings take effect.
        return volumes_in_with(dir_ + "/volumes", 20s, real_tool);
    }

    std::string dir_;
    std::deque<AttachedCard> cards_;
};

}  // namespace

TEST_F(LastListing, KeysFindTheirVolumesUntilTheNextListing) {
    auto& a = card("A", 0xA);
    card("B", 0xB);
    const auto first = list();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 2u);
    // The first summary is card A, since its mount path sorts before B's.
    const auto found = listed((*first)[0].key.str());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mount_path, dir_ + "/volumes/A");
    EXPECT_EQ(found->device, a.device());
    EXPECT_FALSE(listed(std::string(64, '0')));

    // A failing listing leaves the earlier keys usable.
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", a.device(), "fail", "busy", "--caller", std::to_string(::getpid())}).status, 0);
    // The single failing volume makes the whole listing answer unavailable rather than a shorter
    // list.
    EXPECT_FALSE(list());
    // The failed listing did not replace the stored one, so A's earlier key still resolves.
    EXPECT_TRUE(listed((*first)[0].key.str()));
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", a.device(), "none"}).status, 0);

    // The same card mounted again at the same place keeps its key; at another place it gets another.
    ASSERT_TRUE(a.move_to(dir_ + "/volumes/A"));
    const auto again = list();
    ASSERT_TRUE(again);
    // The mount path, UUID and media size are unchanged, so the key is the same.
    EXPECT_EQ((*again)[0].key, (*first)[0].key);
    fs::create_directory(dir_ + "/volumes/A 1");
    ASSERT_TRUE(a.move_to(dir_ + "/volumes/A 1"));
    const auto moved = list();
    ASSERT_TRUE(moved);
    // Only the mount path changed, and that alone gives a different key.
    EXPECT_NE((*moved)[0].key, (*first)[0].key);
    // The new listing replaced the old one, so the earlier key no longer resolves.
    EXPECT_FALSE(listed((*first)[0].key.str()));
    EXPECT_TRUE(listed((*moved)[0].key.str()));

    cards_.clear();
    // With every card detached, the listing still succeeds but is empty, and it empties the last
    // listing too.
    const auto empty = list();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(listed((*moved)[0].key.str()));
}

TEST_F(LastListing, MediaTooLargeToSummariseStaysListed) {
    auto& huge = card("H", 0x1);
    const std::string plist = dir_ + "/huge.plist";
    // The reported size is 2^52, one byte over largest_summarised_media, so summary drops this
    // volume.
    std::ofstream(plist) << "<plist><dict><key>VolumeUUID</key><string>0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9</string>"
                            "<key>Size</key><integer>4503599627370496</integer>"
                            "<key>Removable</key><true/></dict></plist>";
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", huge.device(), "print", plist, "--caller", std::to_string(::getpid())}).status, 0);
    const auto answered = list();
    ASSERT_TRUE(answered);
    // The listing succeeds with no summaries even though a card is mounted.
    EXPECT_TRUE(answered->empty());

    // Only mount_path, uuid and media_bytes feed the key, so these three fields rebuild it without
    // a listing.
    Volume expected;
    expected.mount_path = dir_ + "/volumes/H";
    expected.uuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    expected.media_bytes = 4503599627370496ULL;
    const auto found = listed(key(expected).str());
    ASSERT_TRUE(found);
    // The unsummarised volume is still stored whole in the last listing.
    EXPECT_EQ(found->media_bytes, 4503599627370496ULL);
}

}  // namespace card_volumes_mounted_test
