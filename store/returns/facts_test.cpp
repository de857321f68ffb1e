/*
 * Tests the facts cache. Each blob's first answer (facts, not_a_reel or io) stands even after the
 * store changes under it, while a fresh cache sees the change. Region hashes match the splice and
 * audio digests that the facts report, and they are read from disk on every call.
 */
#include "store/returns/facts.hpp"

#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace returns_facts_test {

namespace fs = std::filesystem;
using namespace tessal_store::returns;
namespace kit = tessal_store::returns::testing;
using reel::ReelUnreadable;

TEST(Facts, EachBlobIsReadOnceWhateverItGave) {
    kit::Store store;
    const auto reel = store.put(kit::reels::module_reel(4800, {1200, 3000}, 1));
    const auto text = store.put(std::string_view("not a reel at all"));
    // This digest has no file in the store, so opening it fails.
    const auto absent = kit::digest(kit::Bytes{1, 2, 3});
    Facts facts(store.blobs());

    auto first = facts.get(reel);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->frames, 4800u);
    // Two cue points, at 1200 and 3000, split 4800 frames into three splices.
    EXPECT_EQ((*first)->splices.size(), 3u);
    EXPECT_EQ(facts.get(text), std::unexpected(ReelUnreadable::not_a_reel));
    EXPECT_EQ(facts.get(absent), std::unexpected(ReelUnreadable::io));

    // Gone from the store, or there now: the first answers stand.
    fs::remove(store.path_of(reel));
    fs::remove(store.path_of(text));
    const auto absent_path = store.path_of(absent);
    fs::create_directories(absent_path.parent_path());
    // A real reel is copied to where the absent digest's file would be. Its bytes do not hash to
    // that digest, yet the fresh cache below still reads it by path.
    fs::copy_file(store.path_of(store.put(kit::reels::module_reel(10, {}, 2))), absent_path);
    auto again = facts.get(reel);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(facts.get(text), std::unexpected(ReelUnreadable::not_a_reel));
    EXPECT_EQ(facts.get(absent), std::unexpected(ReelUnreadable::io));
    // A new cache reads what the store holds now.
    Facts fresh(store.blobs());
    EXPECT_EQ(fresh.get(reel), std::unexpected(ReelUnreadable::io));
    EXPECT_TRUE(fresh.get(absent));
}

TEST(Facts, RegionsHashStretchesOfTheStoredReel) {
    kit::Store store;
    const auto blob = store.put(kit::reels::module_reel(4800, {1200, 3000}, 3));
    Facts facts(store.blobs());
    const auto reel = **facts.get(blob);
    EXPECT_EQ(facts.region(blob, reel, 1200, 3000), reel.splices[1].sha256);
    EXPECT_EQ(facts.region(blob, reel, 0, 4800), reel.audio_sha256);
    // An empty stretch gives none, and so does one reaching past the 4800 frames.
    EXPECT_EQ(facts.region(blob, reel, 5, 5), std::nullopt);
    EXPECT_EQ(facts.region(blob, reel, 0, 4801), std::nullopt);
    // A blob missing from the store cannot be opened, so it gives none.
    EXPECT_EQ(facts.region(kit::digest(kit::Bytes{9}), reel, 0, 10), std::nullopt);
    // Read anew every time: a blob gone since gives none.
    fs::remove(store.path_of(blob));
    EXPECT_EQ(facts.region(blob, reel, 1200, 3000), std::nullopt);
}

}  // namespace returns_facts_test
