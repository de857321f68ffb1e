/*
 * Tests the card-set edit model through CardSet's public calls. A restored set keeps a revision
 * and a next number that must lie above it. Every edit that changes the slots or the settings
 * profile commits a revision numbered next and advances next by one, while an edit whose result
 * equals the current revision returns no revision and leaves next alone. Refused edits carry a
 * readable text and leave the set equal to its earlier copy, the highest 64-bit number is never
 * handed out, and renaming uses no number.
 */
#include "store/card_sets/set.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/card_sets/testing/builders.hpp"

namespace tessal_store::card_sets::set_test {
namespace {

using namespace testing;

// The highest 64-bit value; the last-number test places next there so that no number is left to
// commit.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// The refusal's text, or "not refused" when the edit succeeded, so an unexpected success fails the
// comparison with a readable value instead of reading an absent error.
std::string refused(const EditResult& result) { return result ? "not refused" : result.error().text(); }

TEST(CardSetRestore, NextMustBeAboveTheRevision) {
    // Next equal to the revision (3 and 3) is refused; 4 is the smallest next that restore
    // accepts.
    EXPECT_FALSE(CardSet::restore(CardSetId({}), *CardSetName::make("A"), revision_of(3, {}), 3).has_value());
    auto set = CardSet::restore(CardSetId({}), *CardSetName::make("A"), revision_of(3, {}), 4);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->next(), 4u);
    EXPECT_EQ(set->revision().revision().get(), 3u);
}

TEST(CardSetEdits, ACommitTakesNextAndAnUnchangedResultTakesNothing) {
    CardSet set = card_set({{1, 10}});
    // card_set starts at revision 1 with next 2, so the first committed edit becomes revision 2
    // and next becomes 3.
    EXPECT_EQ(set.assign(slot(2), reel(11)).value(), rev(2));
    EXPECT_EQ(set.next(), 3u);
    EXPECT_EQ(set.revision().revision(), rev(2));
    EXPECT_EQ(set.assign(slot(2), reel(11)).value(), std::nullopt);  // already there
    // Each of these edits leaves the revision as it was, so each returns no revision and next
    // stays 3.
    EXPECT_EQ(set.reserve(slot(2), 0).value(), std::nullopt);
    EXPECT_EQ(set.move_to(slot(1), slot(1)).value(), std::nullopt);
    EXPECT_EQ(set.make_contiguous().value(), std::nullopt);
    EXPECT_EQ(set.set_settings(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(set.swap(slot(1), slot(1)).value(), std::nullopt);
    EXPECT_EQ(set.next(), 3u);

    // This reservation is accepted; one frame more is refused in the refusal test.
    EXPECT_EQ(set.reserve(slot(2), 8'388'608).value(), rev(3));
    EXPECT_EQ(set.revision().at(slot(2))->reserve_frames, 8'388'608u);
    EXPECT_EQ(set.unassign(slot(1)).value(), rev(4));
    EXPECT_EQ(slots_of(set), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(set.set_settings(profile({{"vsop", "1"}})).value(), rev(5));
    // Setting an equal profile a second time is an unchanged result and takes no number.
    EXPECT_EQ(set.set_settings(profile({{"vsop", "1"}})).value(), std::nullopt);
    // Edits of the slots keep the profile.
    EXPECT_EQ(set.move_to(slot(2), slot(6)).value(), rev(6));
    EXPECT_TRUE(set.revision().settings().has_value());
    // The reservation went with the reel from slot 2 to slot 6.
    EXPECT_EQ(set.revision().at(slot(6))->reserve_frames, 8'388'608u);
}

TEST(CardSetEdits, RefusalsNameWhatIsInTheWay) {
    CardSet set = card_set({{1, 10}, {3, 12}});
    // A copy kept to show, after all the cases, that no refused edit changed the set.
    const CardSet before = set;
    struct Case {
        EditResult result;
        const char* text;
    };
    // The edits run while the vector is built, in order; all are refused, so each one sees the
    // same starting set.
    const std::vector<Case> cases = {
        // Another reel in the slot is told even when the new reel sits elsewhere.
        {set.assign(slot(1), reel(12)), "slot 1 already holds reel 10."},
        {set.assign(slot(2), reel(12)), "Reel 12 is already in slot 3."},
        {set.unassign(slot(2)), "slot 2 holds no reel."},
        {set.move_to(slot(2), slot(4)), "slot 2 holds no reel."},
        {set.move_to(slot(1), slot(3)), "slot 3 already holds reel 12."},
        {set.swap(slot(5), slot(6)), "slot 5 holds no reel."},
        {set.reserve(slot(2), 9'000'000), "slot 2 holds no reel."},
        {set.reserve(slot(3), 8'388'609),
         "slot 3's reservation of 8388609 frames is more than a reel holds."},
        {set.set_settings(profile({}, "MG205")), "the settings profile is for MG205, not MG204."},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(c.result), c.text);
    EXPECT_EQ(set, before);
    // Slot 3 holds a reel, so the size check is reached and the error carries the amount and the
    // slot; for the empty slot 2 the missing reel is told first.
    EXPECT_EQ(set.reserve(slot(3), 9'000'000).error(),
              (EditRefusal{EditRefusal::Model{ModelRefusal{ModelRefusal::ReservationTooLarge{9'000'000, slot(3)}}}}));
}

TEST(CardSetEdits, SwapAndMakeContiguous) {
    CardSet set = card_set({{2, 20, 5}, {5, 50}, {9, 90}});
    // Slots 2, 5 and 9 become 1, 2 and 3 in the same order, each reservation staying with its
    // reel.
    EXPECT_TRUE(set.make_contiguous().value().has_value());
    EXPECT_EQ(slots_of(set), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(set.revision().at(slot(1))->reel, reel(20));
    EXPECT_EQ(set.revision().at(slot(1))->reserve_frames, 5u);
    EXPECT_EQ(set.revision().at(slot(3))->reel, reel(90));

    // Both held: the reels exchange slots and their reservations go with them.
    EXPECT_TRUE(set.swap(slot(1), slot(3)).value().has_value());
    EXPECT_EQ(set.revision().at(slot(1))->reel, reel(90));
    EXPECT_EQ(set.revision().at(slot(3))->reserve_frames, 5u);
    // An empty a and a held b: b's reel moves into a.
    EXPECT_TRUE(set.swap(slot(7), slot(2)).value().has_value());
    EXPECT_EQ(set.revision().at(slot(7))->reel, reel(50));
    EXPECT_EQ(set.revision().at(slot(2)), nullptr);
    // A held a and an empty b: a's reel moves into b.
    EXPECT_TRUE(set.swap(slot(1), slot(4)).value().has_value());
    // Slot 1 was emptied into 4 and slot 2 into 7, which leaves 3, 4 and 7.
    EXPECT_EQ(slots_of(set), (std::vector<std::uint32_t>{3, 4, 7}));
}

TEST(CardSetEdits, TheLastNumberIsNeverUsed) {
    // Revision largest - 1 with next at largest: the one number left is the one never used.
    CardSet set = card_set({{1, 10}}, largest - 1, largest);
    // An unchanged result needs no number, so it still succeeds at the end of the numbers.
    EXPECT_EQ(set.assign(slot(1), reel(10)).value(), std::nullopt);
    // A change needs a number, and next is the one value never given out, so the edit is refused.
    EXPECT_EQ(refused(set.assign(slot(2), reel(11))), "This card set has used every revision number.");
    EXPECT_EQ(set.next(), largest);
    // The refused assignment left the slots as they were.
    EXPECT_EQ(slots_of(set), (std::vector<std::uint32_t>{1}));
}

TEST(CardSetRename, UsesNoNumber) {
    CardSet set = card_set({});
    // Renaming to the current name changes nothing and returns false.
    EXPECT_FALSE(set.rename(*CardSetName::make("Live set")));
    EXPECT_TRUE(set.rename(*CardSetName::make("Studio")));
    EXPECT_EQ(set.name().text(), "Studio");
    // Neither rename took a number: next is still the starting 2.
    EXPECT_EQ(set.next(), 2u);
}

}  // namespace
}  // namespace tessal_store::card_sets::set_test
