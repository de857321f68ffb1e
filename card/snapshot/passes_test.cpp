/*
 * Tests the three read passes against a temporary card folder: each test writes files, takes their
 * walk records, then changes, stops or damages things before reading. Files are built a few bytes
 * past whole 1 MiB buffers, so reads cross chunk boundaries. The hash pass cases cover each way a
 * file can differ from its record; the stage and store cases also require the store's temporary
 * folder to be empty once writers are dropped.
 */
#include "card/snapshot/passes.hpp"

#include "card/testing/temp_tree.hpp"
#include "platform/testing/tmpfs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace passes_test {

namespace fs = std::filesystem;
using namespace tessal_card::snapshot::passes;
using tessal_card::inventory::Item;
using tessal_card::inventory::Root;
using tessal_card::testing::entries_in;
using tessal_card::testing::item_at;
using tessal_card::testing::read_file;
using tessal_card::testing::TempTree;
using tessal_store::snapshots::SnapshotStore;

namespace {

// Puts a new file with other bytes in place of the old one, with the old
// one's modification time, so that only its serial number tells them apart.
void replace_keeping_time(const fs::path& path, const std::string& bytes) {
    // The old status gives both times; the rename then puts a file with a new serial number in
    // place, with size and time unchanged when the bytes have the same length.
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    const fs::path fresh = path.string() + ".new";
    // The stream is a temporary, closed at the end of this statement, so setting the times
    // afterwards is not undone by the write.
    std::ofstream(fresh, std::ios::binary) << bytes;
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
    fs::rename(fresh, path);
}

// For n = 2 the file is 2,097,169 bytes: two full 1 MiB reads, one of 17 bytes, and a last empty
// read that ends the loop.
std::string megabytes(std::size_t n, char fill) { return std::string(n * read_buffer_bytes + 17, fill); }

}  // namespace

TEST(CapturePasses, HashesWhatTheWalkSawAndNoticesEveryChange) {
    TempTree card;
    const std::string big = megabytes(2, 'r');
    card.write("mg1.wav", big);
    card.write("empty.txt", "");
    card.write("grows.wav", "1234");
    card.write("shrinks.wav", "1234");
    card.write("replaced.wav", "abcd");
    card.write("replaced-empty.txt", "");
    card.write("becomes-folder.wav", "x");
    card.write("becomes-link.wav", "x");
    card.write("goes.wav", "x");
    auto root = Root::open(card.path().string());
    ASSERT_TRUE(root);
    // Every file is recorded before the changes below, so each item keeps its first size, time and
    // serial number.
    auto walked = tessal_card::inventory::walk::walk_inventory(*root, tessal_card::inventory::CARD_LIMITS, true);
    ASSERT_TRUE(walked);
    // A name the walk did not record fails the test and yields an empty Item.
    auto item = [&](std::string_view name) {
        for (const auto& i : walked->items)
            if (i.display == name) return i;
        ADD_FAILURE() << name;
        return Item{};
    };

    // Growing and shrinking change the size; the two replacements keep size and time and change
    // only the serial number.
    std::ofstream(card / "grows.wav", std::ios::app) << "5";
    fs::resize_file(card / "shrinks.wav", 3);
    replace_keeping_time(card / "replaced.wav", "wxyz");
    replace_keeping_time(card / "replaced-empty.txt", "");
    fs::remove(card / "becomes-folder.wav");
    fs::create_directory(card / "becomes-folder.wav");
    fs::remove(card / "becomes-link.wav");
    fs::create_symlink("mg1.wav", card / "becomes-link.wav");
    fs::remove(card / "goes.wav");

    using tessal_store::snapshots::Sha256;
    EXPECT_EQ(hash_pass(*root, item("mg1.wav")), PassOutcome(outcome::Hashed{Sha256::of(big), false}));
    EXPECT_EQ(hash_pass(*root, item("empty.txt")), PassOutcome(outcome::Hashed{Sha256::of(""), false}));
    // An empty file passes although it was replaced, because the serial number is compared only
    // for a file of nonzero size.
    EXPECT_EQ(hash_pass(*root, item("replaced-empty.txt")), PassOutcome(outcome::Hashed{Sha256::of(""), false}));
    // Each fails the identity check on opening and ends as Changed rather than Unreadable.
    for (auto name : {"grows.wav", "shrinks.wav", "replaced.wav"})
        EXPECT_EQ(hash_pass(*root, item(name)), PassOutcome(outcome::Changed{})) << name;
    EXPECT_EQ(hash_pass(*root, item("goes.wav")), PassOutcome(outcome::Gone{}));
    // A folder or a link in a file's place is expected to be Unreadable, not Gone or Changed.
    for (auto name : {"becomes-folder.wav", "becomes-link.wav"})
        EXPECT_TRUE(std::holds_alternative<outcome::Unreadable>(hash_pass(*root, item(name)))) << name;
    EXPECT_EQ(hash_clutter(*root, item("goes.wav")), std::nullopt);
    EXPECT_EQ(hash_clutter(*root, item("mg1.wav")), Sha256::of(big));
}

TEST(CapturePasses, TheUntilTestStopsAfterAChunkAndIsNeverAskedForAnEmptyFile) {
    TempTree card;
    card.write("mg1.wav", megabytes(3, 'c'));
    card.write("empty.txt", "");
    auto root = Root::open(card.path().string());
    int asked = 0;
    // Answers true on its first call, so the read stops right after the first 1 MiB chunk; asked
    // counts the calls.
    const Until stop_at_first = [&] { return ++asked >= 1; };
    auto stopped = hash_pass_until(*root, *item_at(*root, "mg1.wav"), stop_at_first);
    EXPECT_EQ(stopped, PassOutcome(outcome::Unreadable{cancelled()}));
    EXPECT_EQ(std::get<outcome::Unreadable>(stopped).error.text(), "Card read cancelled");
    EXPECT_EQ(asked, 1);

    asked = 0;
    // An empty file reaches its end on the first read, before the test is ever polled, so asked
    // stays 0.
    EXPECT_TRUE(std::holds_alternative<outcome::Hashed>(hash_pass_until(*root, *item_at(*root, "empty.txt"),
                                                                        stop_at_first)));
    EXPECT_EQ(asked, 0);
}

TEST(CapturePasses, TheStagePassFillsTheCallersTemporaryBlob) {
    TempTree card, shelf;
    const std::string bytes = megabytes(1, 's');
    card.write("mg2.wav", bytes);
    auto root = Root::open(card.path().string());
    auto store = SnapshotStore::open(shelf.path());
    ASSERT_TRUE(store);
    const Until never = [] { return false; };
    {
        auto writer = store->blobs.writer();
        ASSERT_TRUE(writer);
        auto staged = stage_pass(*root, *item_at(*root, "mg2.wav"), *writer, never);
        ASSERT_TRUE(staged);
        using tessal_store::snapshots::Sha256;
        EXPECT_EQ(*staged, StageOutcome(outcome::Staged{Sha256::of(bytes), false}));
        EXPECT_EQ(read_file(writer->temporary_path()), bytes);
    }
    EXPECT_EQ(entries_in(shelf / "tmp"), 0u);  // dropped, never committed

    auto writer = store->blobs.writer();
    int calls = 0;
    // For 1 MiB plus 17 bytes the test is asked after each of the two chunks and answers true the
    // second time; a stop is an outcome, not a store error.
    auto stopped = stage_pass(*root, *item_at(*root, "mg2.wav"), *writer, [&] { return ++calls == 2; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, StageOutcome(outcome::Unreadable{cancelled()}));
}

TEST(CapturePasses, TheStorePassAddsABlobOnceAndThenOnlyRereads) {
    TempTree card, shelf;
    const std::string bytes = megabytes(2, 'b');
    card.write("mg1.wav", bytes);
    card.write("mg2.wav", std::string(bytes.size(), 'B'));
    auto root = Root::open(card.path().string());
    auto store = SnapshotStore::open(shelf.path());
    using tessal_store::snapshots::Sha256;
    const Sha256 digest = Sha256::of(bytes);
    const Item mg1 = *item_at(*root, "mg1.wav");

    // No blob exists yet, so the pass writes one and reports it added.
    EXPECT_EQ(store_pass(*root, mg1, digest, *store), StoreOutcome(outcome::Stored{digest, false, true}));
    const fs::path blob = store->blobs.path_under(digest);
    EXPECT_EQ(read_file(blob), bytes);
    struct stat first {};
    ::stat(blob.c_str(), &first);

    // The blob now exists and verifies, so the pass only rereads the file; the same serial number
    // shows it was not rewritten.
    EXPECT_EQ(store_pass(*root, mg1, digest, *store), StoreOutcome(outcome::Stored{digest, false, false}));
    struct stat second {};
    ::stat(blob.c_str(), &second);
    EXPECT_EQ(second.st_ino, first.st_ino);  // nothing written
    EXPECT_EQ(entries_in(shelf / "tmp"), 0u);

    // Other bytes under a stored digest of the same size: the second read disagrees.
    EXPECT_EQ(store_pass(*root, *item_at(*root, "mg2.wav"), digest, *store), StoreOutcome(outcome::Changed{}));
    // Bytes that hash to another digest than the hash pass found.
    EXPECT_EQ(store_pass(*root, *item_at(*root, "mg2.wav"), Sha256::of("other"), *store),
              StoreOutcome(outcome::Changed{}));
    // Neither disagreeing case leaves a temporary behind.
    EXPECT_EQ(entries_in(shelf / "tmp"), 0u);
}

TEST(CapturePasses, AStoredBlobThatFailsItsProofIsCopiedAnew) {
    TempTree card, shelf;
    const std::string bytes = megabytes(1, 'd');
    card.write("mg1.wav", bytes);
    auto root = Root::open(card.path().string());
    auto store = SnapshotStore::open(shelf.path());
    using tessal_store::snapshots::Sha256;
    const Sha256 digest = Sha256::of(bytes);
    const Item mg1 = *item_at(*root, "mg1.wav");
    ASSERT_EQ(store_pass(*root, mg1, digest, *store), StoreOutcome(outcome::Stored{digest, false, true}));

    // One byte of the stored blob flipped, its length unchanged.
    const fs::path blob = store->blobs.path_under(digest);
    std::string damaged = bytes;
    // A flipped bit keeps the length, so the blob still matches the size but fails verify.
    damaged[1000] ^= 1;
    fs::remove(blob);
    std::ofstream(blob, std::ios::binary) << damaged;
    ASSERT_FALSE(store->blobs.verify(digest));

    // The failed proof sends the pass down the writing path, so the blob counts as added again.
    EXPECT_EQ(store_pass(*root, mg1, digest, *store), StoreOutcome(outcome::Stored{digest, false, true}));
    EXPECT_TRUE(store->blobs.verify(digest));
}

TEST(CapturePasses, AFullStoreIsAnUnreadableFileAndLeavesNoTemporary) {
    std::string why;
    // A 1 MiB tmpfs cannot hold the 2 MiB file; where none can be mounted the test is skipped with
    // the reason given.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << why;
    TempTree card;
    const std::string bytes = megabytes(2, 'f');
    card.write("mg1.wav", bytes);
    auto root = Root::open(card.path().string());
    auto store = SnapshotStore::open(tmpfs->path() / "store");
    ASSERT_TRUE(store);
    using tessal_store::snapshots::Sha256;
    auto outcome = store_pass(*root, *item_at(*root, "mg1.wav"), Sha256::of(bytes), *store);
    ASSERT_TRUE(std::holds_alternative<outcome::Unreadable>(outcome));
    const auto& error = std::get<outcome::Unreadable>(outcome).error;
    // The failed write becomes an Unreadable outcome carrying the write's own error kind and text.
    EXPECT_EQ(error.kind, tessal_platform::IoKind::StorageFull);
    EXPECT_TRUE(error.text().starts_with("write temporary blob ")) << error.text();
    EXPECT_TRUE(error.text().ends_with("No space left on device (os error 28)")) << error.text();
    // The writer is dropped inside the pass, so no temporary remains.
    EXPECT_EQ(entries_in(tmpfs->path() / "store" / "tmp"), 0u);
}

}  // namespace passes_test
