/*
 * Exercises `BlobStore` and `BlobWriter` in a scratch directory. The tests cover the on-disk
 * layout, reuse of an existing blob, how temporaries are named and removed, refusal of an
 * unexpected digest, replacement of wrong-length or damaged blobs, and what `contains` and
 * `verify` report for odd files at a blob's name. Several tests end by checking that `tmp` is
 * empty, which shows that each commit or drop cleaned up.
 */
#include "store/snapshots/blobs.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blobs_test {

using namespace tessal_store::snapshots;
using namespace tessal_store::snapshots::testing;
namespace fs = std::filesystem;

namespace {

class Blobs : public ::testing::Test {
protected:
    // Every test gets a fresh store; it is held in an optional because `BlobStore` can only be
    // made through `open`.
    void SetUp() override {
        auto opened = BlobStore::open(dir_.path() / "store");
        ASSERT_TRUE(opened) << opened.error().text();
        store_.emplace(std::move(*opened));
    }
    const BlobStore& store() const { return *store_; }

    // Writes the bytes in one piece and commits. Failures are recorded with EXPECT so that the
    // calling test still reports them.
    CommittedBlob put(std::string_view bytes, std::optional<Sha256> expected = std::nullopt) {
        auto writer = store().writer();
        EXPECT_TRUE(writer);
        EXPECT_TRUE(writer->write(bytes));
        auto committed = std::move(*writer).commit(expected);
        EXPECT_TRUE(committed) << committed.error().text();
        return *committed;
    }
    // Lists what is in `tmp`; the tests expect it to be empty after every commit or drop.
    std::vector<fs::path> temporaries() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(store().root() / "tmp")) out.push_back(e.path());
        return out;
    }

    ScratchDir dir_;
    std::optional<BlobStore> store_;
};

}  // namespace

TEST_F(Blobs, CommittedBlobsLieUnderTheirDigest) {
    const CommittedBlob abc = put("abc");
    // The first store of some bytes reports `new_blob` true and the exact length.
    EXPECT_EQ(abc, (CommittedBlob{Sha256::of("abc"), 3, true}));
    EXPECT_EQ(store().path_under(abc.sha256),
              store().root() / "blobs/ba/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256sum(store().path_under(abc.sha256)), abc.sha256.to_hex());
    EXPECT_TRUE(store().contains(abc.sha256, 3));
    // `contains` checks the size, so the right digest with length 4 is false.
    EXPECT_FALSE(store().contains(abc.sha256, 4));
    EXPECT_TRUE(store().verify(abc.sha256));

    // Zero bytes are still stored as a blob, found with size 0.
    const CommittedBlob empty = put("");
    EXPECT_EQ(empty, (CommittedBlob{Sha256::of(""), 0, true}));
    EXPECT_TRUE(store().contains(Sha256::of(""), 0));
    EXPECT_TRUE(temporaries().empty());

    // Written in pieces, the bytes count once all are written.
    auto writer = store().writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("ab"));
    ASSERT_TRUE(writer->write(""));
    ASSERT_TRUE(writer->write("c"));
    EXPECT_EQ(writer->written(), 3u);
    // Bytes fed in three pieces hash like one write. Because the blob already exists and verifies,
    // this commit keeps it and reports `new_blob` false.
    auto again = std::move(*writer).commit(Sha256::of("abc"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->new_blob);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(Blobs, OpeningKeepsWhatIsThereAndRefusesAFileAsRoot) {
    // Opening does not clear leftovers in `tmp`.
    write_file(store().root() / "tmp/old.part", "left behind");
    ASSERT_TRUE(BlobStore::open(store().root()));
    EXPECT_TRUE(fs::exists(store().root() / "tmp/old.part"));

    write_file(dir_.path() / "plain", "x");
    auto refused = BlobStore::open(dir_.path() / "plain");
    ASSERT_FALSE(refused);
    // The error names `blobs` under the plain file, which shows that folder is the first one
    // `open` tries.
    EXPECT_TRUE(refused.error().text().starts_with("create directory " + (dir_.path() / "plain/blobs").string() + ": "))
        << refused.error().text();
}

TEST_F(Blobs, TemporaryNamesSkipWhatExists) {
    // Predicts the counter's next value and occupies that name, so the writer must skip to `next +
    // 1`; this relies on no other writer taking a number in between.
    const std::uint64_t next = blobs::NEXT_TEMPORARY.load();
    const auto taken = store().root() / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(next) + ".part");
    write_file(taken, "someone else's");
    auto writer = store().writer();
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->temporary_path(),
              store().root() / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(next + 1) + ".part"));
    EXPECT_EQ(read_file(taken), "someone else's");
    const fs::path temporary = writer->temporary_path();
    { BlobWriter dropped = std::move(*writer); }
    EXPECT_FALSE(fs::exists(temporary));  // dropped uncommitted: removed
}

TEST_F(Blobs, AnExpectedDigestThatDiffersStoresNothing) {
    auto writer = store().writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("abc"));
    // `commit` is rvalue-qualified but leaves `writer` usable. After the refusal its file is
    // closed, so the later write reports "already committed".
    auto refused = std::move(*writer).commit(Sha256::of("abd"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "blob bytes hash to " + Sha256::of("abc").to_hex() + ", expected " +
                                          Sha256::of("abd").to_hex());
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(store().contains(Sha256::of("abc"), 3));
    auto after = writer->write("more");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "write temporary blob " + writer->temporary_path().string() + ": already committed");
}

// A file of another length at the blob's name fails `contains`, so the commit renames its own
// bytes over it.
TEST_F(Blobs, AStoredBlobOfAnotherLengthIsReplaced) {
    const auto digest = Sha256::of("abc");
    fs::create_directories(store().path_under(digest).parent_path());
    write_file(store().path_under(digest), "abcd");
    EXPECT_TRUE(put("abc").new_blob);
    EXPECT_EQ(read_file(store().path_under(digest)), "abc");
    EXPECT_TRUE(temporaries().empty());
}

// A blob damaged in place keeps its length; committing the same bytes must
// not take it for the real one.
TEST_F(Blobs, ADamagedBlobIsRepairedByTheNextCommitOfItsBytes) {
    const CommittedBlob first = put("the card's bytes");
    const fs::path path = store().path_under(first.sha256);
    std::string damaged = read_file(path);
    // Flipping one bit keeps the length, so `contains` still holds and only `verify` can detect
    // the damage.
    damaged[4] ^= 0x01;
    write_file(path, damaged);
    auto corrupt = store().verify(first.sha256);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().text(), "stored blob " + first.sha256.to_hex() + " is corrupt");

    // `verify` fails here, so the commit publishes and reports a new blob. The following put finds
    // a verified blob and reports none.
    const CommittedBlob second = put("the card's bytes");
    EXPECT_TRUE(second.new_blob);
    EXPECT_TRUE(store().verify(first.sha256));
    EXPECT_EQ(sha256sum(path), first.sha256.to_hex());
    EXPECT_FALSE(put("the card's bytes").new_blob);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(Blobs, WhatContainsAndVerifySeeOfTheFileAtTheName) {
    const auto digest = Sha256::of("abc");
    auto missing = store().verify(digest);
    ASSERT_FALSE(missing);
    // The error text carries the OS message and number for a missing file.
    EXPECT_EQ(missing.error().text(),
              "open blob " + store().path_under(digest).string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(store().contains(digest, 3));

    write_file(dir_.path() / "elsewhere", "abc");
    fs::create_directories(store().path_under(digest).parent_path());
    // A symlink to a 3-byte regular file counts, because `stat` follows links.
    fs::create_symlink(dir_.path() / "elsewhere", store().path_under(digest));
    EXPECT_TRUE(store().contains(digest, 3));

    const auto folder_digest = Sha256::of("folder");
    // A directory at the name fails for size 0 and even for the directory's own `st_size`, because
    // it is not a regular file.
    fs::create_directories(store().path_under(folder_digest));
    EXPECT_FALSE(store().contains(folder_digest, 0));
    struct stat st{};
    ASSERT_EQ(::stat(store().path_under(folder_digest).c_str(), &st), 0);
    EXPECT_FALSE(store().contains(folder_digest, static_cast<std::uint64_t>(st.st_size)));
}

TEST_F(Blobs, InspectReadsTheTemporaryOnlyWhenItsBytesAreTheExpectedOnes) {
    auto writer = store().writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("reel bytes"));
    bool called = false;
    // On a mismatch the reader is never called and the error is `BlobMismatch`.
    auto refused = writer->inspect(Sha256::of("other"), [&](int) {
        called = true;
        return 0;
    });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(called);
    EXPECT_TRUE(refused.error().get<StoreError::BlobMismatch>());

    // `pread` at offset 0 reads the bytes even though the write left the position at the end; the
    // `lseek` shows that a reader may move it.
    auto length = writer->inspect(Sha256::of("reel bytes"), [](int fd) {
        char buffer[32] = {};
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
        ::lseek(fd, 0, SEEK_END);  // readers may move the position
        return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    });
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, "reel bytes");
    // Dropped without commit: nothing stored, nothing left.
    { BlobWriter dropped = std::move(*writer); }
    EXPECT_FALSE(store().contains(Sha256::of("reel bytes"), 10));
    EXPECT_TRUE(temporaries().empty());
}

}  // namespace blobs_test
