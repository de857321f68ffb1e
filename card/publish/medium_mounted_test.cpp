// The card root on real FAT32 cards served through FUSE: free room as mtools
// reads it from the image, exclusive renames on a file system without
// RENAME_NOREPLACE, and where the root is mounted from.
#include "card/publish/medium.hpp"

#include "card/publish/testing/cards.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <regex>

namespace tessal_card::publish::medium::medium_mounted_test {
namespace {

namespace fs = std::filesystem;
using namespace publish::testing;

// Free clusters times the cluster size, as minfo reads them from the image.
std::uint64_t free_bytes_by_minfo(const std::string& image, std::uint64_t& cluster_bytes) {
    // Runs minfo on the image file itself, so the expected figures come from the FAT structures on
    // the image rather than from the mounted file system that space_of asks.
    const auto run = tessal_testing::run_program({"/usr/bin/minfo", "-i", image, "::"});
    std::smatch m;
    // Each pattern must match minfo's output. On a miss the expectation fails with the output
    // attached, and the lambda yields 0 instead of calling stoull on an empty match.
    auto number = [&](const char* pattern) -> std::uint64_t {
        EXPECT_TRUE(std::regex_search(run.out, m, std::regex(pattern))) << pattern << "\n" << run.out;
        return m.empty() ? 0 : std::stoull(m[1]);
    };
    // Cluster bytes are sector size times sectors per cluster; for example, 512-byte sectors and 8
    // sectors per cluster give 4096.
    cluster_bytes = number("sector size: (\\d+) bytes") * number("cluster size: (\\d+) sectors");
    return number("free clusters=(\\d+)") * cluster_bytes;
}

TEST(CardRootOnACard, FreeRoomAgreesWithMinfo) {
    // Two card sizes, each with one file written into the image before it is attached, so the free
    // count is not that of an empty card.
    for (const auto& [mib, reel_bytes] : {std::pair{64u, 300000u}, std::pair{1024u, 3000000u}}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        TempDir dir;
        const std::string image = (dir / "card.img").string();
        ASSERT_TRUE(tessal_testing::make_card_image(image, {.serial = unique_serial(), .mib = mib}));
        ASSERT_TRUE(tessal_testing::put_file(image, "mg1.wav", random_bytes(reel_bytes, mib)));
        // The volume name carries the process id, so runs in parallel attach under different
        // names.
        auto card = tessal_testing::AttachedCard::attach(image, {.name = "ROOM" + std::to_string(::getpid())});
        ASSERT_TRUE(card) << card.error();
        auto room = space_of(card->mount_path());
        ASSERT_TRUE(room) << room.error().text();
        std::uint64_t cluster = 0;
        // free_bytes_by_minfo fills `cluster` as it runs, so the next line can compare block_bytes
        // with it.
        EXPECT_EQ(room->free_bytes, free_bytes_by_minfo(image, cluster));
        EXPECT_EQ(room->block_bytes, cluster);
        EXPECT_GT(room->free_bytes, 0u);
    }
}

TEST(CardRootOnACard, ExclusiveRenamesWhereTheFileSystemHasNone) {
    TempDir dir;
    auto card = TestCard::make(dir.path(), {}, unique_serial(), "RENAME" + std::to_string(::getpid()));
    ASSERT_TRUE(card) << card.error();
    const fs::path mount = card->mount();
    write_file(mount / "a", "first");
    write_file(mount / "b", "second");
    auto root = CardRoot::open(mount.string());
    ASSERT_TRUE(root);
    // What the FUSE server answers the system call itself.
    EXPECT_EQ(::renameat2(root->fd(), "a", root->fd(), "c", RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::renameat2(root->fd(), "a", root->fd(), "b", RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EEXIST);

    // The exclusive CardRoot::rename is expected to succeed even though the kernel flag alone is
    // refused on this file system.
    ASSERT_TRUE(root->rename("a", "c", true));
    EXPECT_EQ(root->rename("c", "b", true).error(), MediumError::os(EEXIST));
    // FAT compares names without regard to case, so "B" is the same entry as "b" and the exclusive
    // rename must refuse it.
    EXPECT_EQ(root->rename("c", "B", true).error(), MediumError::os(EEXIST));  // names differ in case only
    EXPECT_EQ(read_file(mount / "b"), "second");
    ASSERT_TRUE(root->rename("c", "b", false));
    EXPECT_EQ(read_file(mount / "b"), "first");
    // create opens with O_EXCL, so the name that differs only in case counts as taken as well.
    EXPECT_EQ(root->create("B").error(), MediumError::os(EEXIST));
    EXPECT_TRUE(root->flush());
    // After a became c and c replaced b, only b remains.
    EXPECT_EQ(root->list()->size(), 1u);
}

TEST(CardRootOnACard, WhereTheRootIsMountedFrom) {
    TempDir dir;
    auto card = TestCard::make(dir.path(), {}, unique_serial(), "FROM" + std::to_string(::getpid()));
    ASSERT_TRUE(card) << card.error();
    {
        // The root is opened inside a block, so its descriptor is closed before the card is
        // unmounted below.
        auto root = CardRoot::open(card->mount());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->mounted_from().value(), (Mounted{card->device(), false}));
    }
    ASSERT_EQ(tessal_testing::diskutil({"unmount", card->device()}).status, 0);
    // Mounts the same device read-only at the same place, so mounted_from must now report
    // read_only and create must fail with EROFS.
    ASSERT_EQ(tessal_testing::diskutil({"mount", "readOnly", "-mountPoint", card->mount(), card->device()}).status, 0);
    auto root = CardRoot::open(card->mount());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mounted_from().value(), (Mounted{card->device(), true}));
    EXPECT_EQ(root->create("new").error(), MediumError::os(EROFS));
}

}  // namespace
}  // namespace tessal_card::publish::medium::medium_mounted_test
