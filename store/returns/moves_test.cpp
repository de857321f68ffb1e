#include "store/returns/moves.hpp"

#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

namespace moves_test {

using namespace tessal_store::returns;
using change::Row;
using change::RowStatus;
using moves::Move;
namespace kit = tessal_store::returns::testing;

namespace {

// Rows of slot files, one per slot in order, each with the blobs of its two sides.
struct Slots {
    kit::Store store;
    std::vector<Row> rows;

    void slot(int number, std::optional<kit::Bytes> before, std::optional<kit::Bytes> after) {
        Row row;
        row.path = "mg" + std::string(1, card_file::slot_characters[number - 1]) + ".wav";
        row.kind = card_file::CardFile::of(row.path);
        if (before) row.before = store.put(*before);
        if (after) row.after = store.put(*after);
        row.status = !row.before ? RowStatus::added
                     : !row.after ? RowStatus::missing
                     : *row.before == *row.after ? RowStatus::unchanged
                                                 : RowStatus::changed;
        rows.push_back(std::move(row));
    }
    std::vector<Move> moves() {
        Facts before(store.blobs()), after(store.blobs());
        return moves::find_moves(rows, before, after);
    }
};

kit::Bytes reel_no(std::uint64_t seed, std::vector<std::uint64_t> boundaries = {}) {
    return kit::reels::module_reel(2000, boundaries, seed);
}

}  // namespace

TEST(FindMoves, ReelsRotatedThroughThreeSlotsMakeThreeMoves) {
    Slots s;
    s.slot(1, reel_no(1), reel_no(3));
    s.slot(2, reel_no(2), reel_no(1));
    s.slot(3, reel_no(3), reel_no(2));
    EXPECT_EQ(s.moves(), (std::vector<Move>{{0, 1}, {1, 2}, {2, 0}}));
}

TEST(FindMoves, TwoSlotsHoldingOneSlotsBytesMakeNoMoveForIt) {
    Slots s;
    s.slot(1, reel_no(1), reel_no(4));
    s.slot(2, reel_no(2), reel_no(1));
    s.slot(3, reel_no(3), reel_no(1));
    EXPECT_EQ(s.moves(), std::vector<Move>{});
    // The same by audio: two rewrites of one reel with other markers.
    Slots t;
    t.slot(1, reel_no(1), reel_no(4));
    t.slot(2, reel_no(2), reel_no(1, {500}));
    t.slot(3, reel_no(3), reel_no(1, {700}));
    EXPECT_EQ(t.moves(), std::vector<Move>{});
}

TEST(FindMoves, AReelRewrittenElsewhereIsFoundByItsAudio) {
    Slots s;
    s.slot(1, reel_no(1), reel_no(4));
    s.slot(2, std::nullopt, reel_no(1, {500}));  // added, with other markers
    s.slot(3, reel_no(3), std::nullopt);         // missing
    s.slot(4, std::nullopt, reel_no(3));         // added, the same bytes
    EXPECT_EQ(s.moves(), (std::vector<Move>{{0, 1}, {2, 3}}));
}

TEST(FindMoves, AChangedRowWithTheSameAudioIsNoDestination) {
    Slots s;
    s.slot(1, reel_no(1), reel_no(1, {900}));  // the same audio, new markers
    s.slot(2, reel_no(1, {300}), std::nullopt);
    EXPECT_EQ(s.moves(), std::vector<Move>{});
    // A changed row whose later file is no reel is one.
    Slots t;
    t.slot(1, reel_no(1), kit::Bytes{'x'});
    t.slot(2, kit::Bytes{'x'}, std::nullopt);
    EXPECT_EQ(t.moves(), (std::vector<Move>{{1, 0}}));
}

}  // namespace moves_test
