/*
 * Tests plan(), which turns a card-set revision, facts about each reel and the card's cluster
 * size, capacity and use into per-row figures, problems, warnings and byte totals. Helpers build
 * reel facts keyed by reel id and card facts with a 32 KiB cluster and a 1 GB card by default. The
 * cases pin cluster rounding of files and reservations, the order of problems and warnings, the
 * room needed while a slot file is replaced, saturation at the integer limits, and the contiguity
 * gap finder.
 */
#include "store/card_sets/plan.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/card_sets/testing/builders.hpp"

namespace tessal_store::card_sets::plan::plan_test {
namespace {

using namespace card_sets::testing;

constexpr std::uint64_t KiB32 = 32'768;
constexpr std::uint64_t GB = 1'000'000'000;

// Builds reel facts from pairs of an id number and a fact, turning each number into a reel id.
ReelFacts facts(std::initializer_list<std::pair<std::uint64_t, ReelFact>> list) {
    ReelFacts out;
    for (const auto& [id, fact] : list) out.emplace(reel(id), fact);
    return out;
}

// Card facts with the given cluster size, capacity and used bytes; slot files and the settings
// file size keep their defaults unless a test sets them.
CardFacts card(std::uint64_t cluster = KiB32, std::uint64_t capacity = GB, std::uint64_t used = 0) {
    CardFacts c;
    c.cluster_bytes = cluster;
    c.capacity_bytes = capacity;
    c.used_bytes = used;
    return c;
}

fact::Renders renders(std::uint64_t frames, std::uint64_t splices) { return {frames, splices}; }

TEST(Plan, RowFigures) {
    const auto p = plan(revision_of(1, {{1, 1}, {2, 2, 1'000}, {3, 3, 7}}),
                        facts({{1, renders(48'000, 1)}, {2, renders(48'000, 1)}, {3, renders(0, 0)}}), card());
    ASSERT_EQ(p.rows.size(), 3u);
    // 48,000 frames plan 384,080 bytes, which round up to 12 clusters of 32,768, that is 393,216;
    // spare frames are the 8,388,608 a reel holds minus the rendered frames.
    EXPECT_EQ(p.rows[0].planned, (RowFigures{48'000, 1, 384'080, 393'216, 0, 8'388'608 - 48'000}));
    // 8,000 more bytes still fit the 12 clusters.
    EXPECT_EQ(p.rows[1].planned->reserve_bytes, 0u);
    // Spare frames subtract the reservation as well as the rendered frames.
    EXPECT_EQ(p.rows[1].planned->spare_frames, 8'388'608u - 48'000 - 1'000);
    EXPECT_EQ(p.rows[2].planned, (RowFigures{0, 0, 44, KiB32, 0, 8'388'608 - 7}));
    EXPECT_TRUE(p.problems.empty());
    // Reel bytes total the rounded footprints: two rows of 12 clusters and one row of a single
    // cluster.
    EXPECT_EQ(p.reels_bytes, 2 * 393'216 + KiB32);

    // A reservation that crosses a cluster boundary takes the next cluster.
    const auto more = plan(revision_of(1, {{1, 1, 2'000}}), facts({{1, renders(48'000, 1)}}), card());
    // The same reel with 2,000 frames reserved needs one more cluster, and the plan's reserve
    // total sums that cluster.
    EXPECT_EQ(more.rows[0].planned->reserve_bytes, KiB32);
    EXPECT_EQ(more.reserve_bytes, KiB32);
}

TEST(Plan, RowProblemsInSlotOrder) {
    const auto p = plan(revision_of(1, {{1, 1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}),
                        facts({{1, renders(8'388'608, 1)},
                               {2, renders(10, 0)},
                               {3, renders(0, 1)},
                               {4, renders(1'000, 301)},
                               {5, fact::Refused{"The source is missing."}},
                               {7, renders(300, 300)}}),
                        card());
    // Reels 2 to 4 are refused with one shared text from the builders; reel 6 has no fact at all,
    // so it is missing rather than refused.
    const std::string outside(outside_writer);
    const std::vector<Problem> expected = {
        problem::ReservationTooLarge{reel(1), 8'388'608, 1, slot(1)},
        problem::ReelRefused{outside, reel(2), slot(2)},
        problem::ReelRefused{outside, reel(3), slot(3)},
        problem::ReelRefused{outside, reel(4), slot(4)},
        problem::ReelRefused{"The source is missing.", reel(5), slot(5)},
        problem::ReelMissing{reel(6), slot(6)},
    };
    // Problems follow slot order, one per faulty row; reel 7 with 300 splices raises nothing while
    // reel 4 with 301 is refused.
    EXPECT_EQ(p.problems, expected);
    // The reel over the limit with its reservation is still planned.
    ASSERT_TRUE(p.rows[0].planned.has_value());
    EXPECT_EQ(p.rows[0].planned->spare_frames, 0u);
    // Rows 2 to 6, refused or missing, carry no planned figures.
    for (int i = 1; i < 6; ++i) EXPECT_FALSE(p.rows[i].planned.has_value()) << i;
    EXPECT_TRUE(p.rows[6].planned.has_value());
}

TEST(Plan, NothingAndSettings) {
    const auto settings = profile({{"vsop", "1"}});
    auto none = plan(revision_of(1, {}), {}, card());
    // An empty revision with no settings gives the Nothing problem; one cluster of free room is
    // still required, and with nothing to write the plan counts as enough.
    EXPECT_EQ(none.problems, (std::vector<Problem>{problem::Nothing{}}));
    EXPECT_EQ(none.peak_bytes, 0u);
    EXPECT_EQ(none.required_free_bytes, KiB32);
    EXPECT_TRUE(none.enough);

    // Three clusters in use, of which the 1,200-byte settings file takes one; the other two count
    // as other bytes, and rewriting the settings changes nothing.
    CardFacts known = card(KiB32, GB, 3 * KiB32);
    known.settings_file_bytes = 1'200;
    const auto applied = plan(revision_of(1, {}, settings), {}, known);
    EXPECT_TRUE(applied.problems.empty());
    EXPECT_EQ(applied.settings_bytes, KiB32);
    EXPECT_EQ(applied.peak_bytes, KiB32);  // the one step (settings, settings)
    EXPECT_EQ(applied.change_bytes, 0);
    EXPECT_EQ(applied.other_bytes, 2 * KiB32);
    EXPECT_TRUE(applied.warnings.empty());

    // With the card's default facts the profile is reported as not applied and counts no bytes, so
    // the plan again has nothing to write.
    const auto unknown = plan(revision_of(1, {}, settings), {}, card());
    EXPECT_EQ(unknown.problems, (std::vector<Problem>{problem::Nothing{}}));
    EXPECT_EQ(unknown.warnings, (std::vector<Warning>{warning::SettingsNotApplied{}}));
    EXPECT_EQ(unknown.settings_bytes, 0u);
}

TEST(Plan, NoClusterSizeComesFirst) {
    // A cluster size of 0 is the first problem listed, and footprints, peak and required room all
    // come out as 0.
    const auto p = plan(revision_of(1, {{1, 1}}), facts({{1, renders(48'000, 1)}}), card(0));
    EXPECT_EQ(p.problems, (std::vector<Problem>{problem::NoClusterSize{}}));
    EXPECT_EQ(p.rows[0].planned->footprint_bytes, 0u);
    EXPECT_EQ(p.peak_bytes, 0u);
    EXPECT_EQ(p.required_free_bytes, 0u);

    const auto empty = plan(revision_of(1, {}), {}, card(0));
    // With no cluster size and nothing to write, both problems appear, the cluster problem first.
    EXPECT_EQ(empty.problems, (std::vector<Problem>{problem::NoClusterSize{}, problem::Nothing{}}));
}

TEST(Plan, TemporaryRoomPeaksAndChanges) {
    const std::uint64_t c = KiB32;
    // Replacing a file of 10 clusters by one of 4.
    CardFacts replacing = card(c, GB, 10 * c);
    replacing.slot_files[slot(1)] = 10 * c;
    const auto smaller = plan(revision_of(1, {{1, 1}}), facts({{1, renders((4 * c - 56 - 24) / 8, 1)}}), replacing);
    ASSERT_EQ(smaller.rows[0].planned->footprint_bytes, 4 * c);
    // The peak is the new file alone, 4 clusters, and the change is 4 − 10 = −6 clusters; all 10
    // used clusters belong to the replaced file, so other bytes are 0.
    EXPECT_EQ(smaller.peak_bytes, 4 * c);
    EXPECT_EQ(smaller.change_bytes, -6 * static_cast<std::int64_t>(c));
    EXPECT_EQ(smaller.other_bytes, 0u);
    EXPECT_EQ(smaller.remaining, (Remaining{remaining::Left{GB - 4 * c}}));
    // Required free room is the peak plus one cluster: 4 + 1 = 5 clusters, just as the 12-cluster
    // reel below needs 13.
    EXPECT_EQ(smaller.required_free_bytes, 5 * c);
    EXPECT_EQ(smaller.free_bytes, GB - 10 * c);

    // Two new files of 3 and 5 clusters with nothing to replace.
    const auto two = plan(revision_of(1, {{1, 1}, {2, 2}}),
                          facts({{1, renders((3 * c - 80) / 8, 1)}, {2, renders((5 * c - 80) / 8, 1)}}), card());
    // With nothing replaced, both new files are held at once: the peak is 3 + 5 = 8 clusters, and
    // the change is the same 8 clusters.
    EXPECT_EQ(two.peak_bytes, 8 * c);
    EXPECT_EQ(two.change_bytes, 8 * static_cast<std::int64_t>(c));
}

TEST(Plan, CapacityAndFreeRoom) {
    const std::uint64_t c = KiB32;
    // 12 clusters of reel on a card of 20 clusters with 10 in use.
    const auto over = plan(revision_of(1, {{1, 1}}), facts({{1, renders(48'000, 1)}}), card(c, 20 * c, 10 * c));
    EXPECT_EQ(over.remaining, (Remaining{remaining::Short{2 * c}}));
    EXPECT_EQ(over.problems, (std::vector<Problem>{problem::OverCapacity{2 * c},
                                                   problem::NotEnoughRoom{13 * c, 10 * c}}));
    EXPECT_FALSE(over.enough);
    EXPECT_GT(over.required_free_bytes, over.free_bytes);

    // A full card with nothing to write: not enough, but no problem for it.
    CardFacts full = card(c, 20 * c, 20 * c);
    // On a full card even the single required cluster does not fit, so enough is false, yet the
    // only problem listed is Nothing.
    full.settings_file_bytes = 10;
    const auto idle = plan(revision_of(1, {}), {}, full);
    EXPECT_FALSE(idle.enough);
    EXPECT_EQ(idle.problems, (std::vector<Problem>{problem::Nothing{}}));

    // Used room below what is replaced stops at 0.
    CardFacts odd = card(c, 20 * c, c);
    odd.slot_files[slot(1)] = 5 * c;
    EXPECT_EQ(plan(revision_of(1, {{1, 1}}), facts({{1, renders(48'000, 1)}}), odd).other_bytes, 0u);
}

TEST(Plan, FiguresSaturate) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // Each reel rounds to one cluster of half the largest value plus one; two of them exceed 64
    // bits, so the totals saturate at the maximum, and free room is 0 because used equals
    // capacity.
    const auto p = plan(revision_of(1, {{1, 1}, {2, 2}}),
                        facts({{1, renders(8'388'608, 300)}, {2, renders(8'388'608, 300)}}),
                        card(largest / 2 + 1, largest, largest));
    EXPECT_EQ(p.rows[0].planned->footprint_bytes, largest / 2 + 1);
    EXPECT_EQ(p.reels_bytes, largest);
    EXPECT_EQ(p.peak_bytes, largest);  // the 128-bit running total does not wrap
    EXPECT_EQ(p.change_bytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(p.required_free_bytes, largest);
    EXPECT_EQ(p.free_bytes, 0u);
}

TEST(Plan, GapWarningComesFirst) {
    CardFacts with_file = card();
    // Slot 4 holds a file while the revision fills slots 1 and 2; the gap warning (slot 3 missing,
    // 4 moving to 3) is listed before the settings warning.
    with_file.slot_files[slot(4)] = 100;
    const auto p = plan(revision_of(1, {{1, 1}, {2, 2}}, profile({})), facts({{1, renders(10, 1)}, {2, renders(10, 1)}}),
                        with_file);
    ASSERT_EQ(p.warnings.size(), 2u);
    EXPECT_EQ(p.warnings[0], (Warning{warning::Gap{{slot(3)}, {{slot(4), slot(3)}}}}));
    EXPECT_EQ(p.warnings[1], (Warning{warning::SettingsNotApplied{}}));
}

TEST(Contiguity, MissingSlotsAndMoves) {
    using contiguity::Gap;
    // No slots, or slots already packed from 1, give no gap; a missing slot 1 moves every slot
    // down, and slot 32 jumps past 29 empty slots to 3.
    EXPECT_EQ(contiguity::gap({}), std::nullopt);
    EXPECT_EQ(contiguity::gap({slot(1), slot(2), slot(3)}), std::nullopt);
    EXPECT_EQ(contiguity::gap({slot(1), slot(2), slot(5)}), (Gap{{slot(3), slot(4)}, {{slot(5), slot(3)}}}));
    EXPECT_EQ(contiguity::gap({slot(2), slot(3)}), (Gap{{slot(1)}, {{slot(2), slot(1)}, {slot(3), slot(2)}}}));
    EXPECT_EQ(contiguity::gap({slot(1), slot(3), slot(32)}),
              (Gap{{slot(2), slot(4), slot(5), slot(6), slot(7), slot(8), slot(9), slot(10), slot(11), slot(12),
                    slot(13), slot(14), slot(15), slot(16), slot(17), slot(18), slot(19), slot(20), slot(21),
                    slot(22), slot(23), slot(24), slot(25), slot(26), slot(27), slot(28), slot(29), slot(30),
                    slot(31)},
                   {{slot(3), slot(2)}, {slot(32), slot(3)}}}));
}

}  // namespace
}  // namespace tessal_store::card_sets::plan::plan_test
