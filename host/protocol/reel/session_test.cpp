// The reel session: how it is made, numbered, replaced and summarised, its
// commit's audition states, and undo, redo and the forgetting of history.
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include "reel/compile.hpp"

#include <gtest/gtest.h>

namespace tessal_host::protocol::reel::reel_session_test {
namespace {

using namespace testing;
using wire::GestureCode;

// Returns the Applied outcome, or a static default one after a failed expectation. The refusal
// code in the message is read only when the expectation fails.
const wire::gesture_outcome::Applied& applied(const wire::GestureOutcome& o) {
    static const wire::gesture_outcome::Applied none{};
    const auto* a = std::get_if<wire::gesture_outcome::Applied>(&o);
    EXPECT_NE(a, nullptr) << "refused with code " << static_cast<int>(std::get<1>(o).reason.code);
    return a ? *a : none;
}

// Yields `other` after a failed expectation when the outcome was applied.
GestureCode refusal(const wire::GestureOutcome& o) {
    const auto* r = std::get_if<wire::gesture_outcome::Refused>(&o);
    EXPECT_NE(r, nullptr);
    return r ? r->reason.code : GestureCode::other;
}

// The current revision's splice ids in reel order.
std::vector<std::uint64_t> ids(const ReelSession& s) {
    std::vector<std::uint64_t> out;
    for (const auto& splice : s.arrangement.current().splices()) out.push_back(splice.id.get());
    return out;
}

TEST(ReelSession, AFreshSessionIsAnEmptyUnnamedReelWithNothingStaged) {
    auto recorded = std::make_shared<Recorded>();
    auto s = new_session(recorded);
    const auto summary = s.summary();
    // Session numbers are never 0.
    EXPECT_NE(summary.at.session, 0u);
    EXPECT_EQ(summary.at.reel, 1u);
    EXPECT_EQ(summary.at.revision, 1u);
    EXPECT_EQ(summary.splices, 0u);
    EXPECT_EQ(summary.frames, 0u);
    EXPECT_EQ(summary.audition, wire::AuditionState(wire::audition_state::Empty{}));
    EXPECT_EQ(summary.undo, 0u);
    EXPECT_EQ(summary.redo, 0u);
    // Both limits come from the arrangement's profile, not the lifted display profile.
    EXPECT_EQ(summary.max_splices, 300u);
    EXPECT_EQ(summary.max_frames, 8'388'608u);
    EXPECT_EQ(summary.sources, 0u);
    EXPECT_TRUE(s.pristine_starter());
    // The empty reel's compile is refused as EmptyReel, so nothing reaches the audition callback.
    EXPECT_TRUE(recorded->staged.empty());
    ASSERT_EQ(s.shelf.reels.size(), 1u);
    // The only reel is id 1, so the next free id is 2.
    EXPECT_EQ(s.shelf.next, 2u);
}

TEST(ReelSession, SessionNumbersHashTheClockTheProcessAndACount) {
    // Worked out with Python's hashlib over the same 28 bytes.
    EXPECT_EQ(session::session_number_of(1'700'000'000'123'456'789, 4242, 7), 2'779'149'514u);
    EXPECT_EQ(session::session_number_of(0, 1, 0), 661'284'756u);
    // The count keeps two numbers of the same nanosecond apart.
    EXPECT_NE(session::session_number_of(5, 9, 0), session::session_number_of(5, 9, 1));
    // The atomic count differs between the two calls even if the clock does not.
    EXPECT_NE(session::fresh_session_number(), session::fresh_session_number());
}

TEST(ReelSession, DisplayNamesReplaceControlsAndStopAtTheLastWholeCharacter) {
    std::string two_byte;
    for (int i = 0; i < 150; ++i) two_byte += "\xC3\xA9";  // 300 bytes of "é"
    // 150 two-byte characters make 300 bytes; the cut keeps 127 whole characters, 254 bytes,
    // rather than splitting one at 255.
    EXPECT_EQ(session::display_name(two_byte).str().size(), 254u);
    // The tab and the two-byte control character each become a single "?".
    EXPECT_EQ(session::display_name("a\tb\xC2\x85" "c").str(), "a?b?c");
    EXPECT_EQ(session::display_name("").str(), "");
    // With one-byte characters the cut falls exactly at 255 bytes.
    EXPECT_EQ(session::display_name(std::string(300, 'x')).str(), std::string(255, 'x'));
}

TEST(ReelSession, ReplacingWithNoReelsLeavesOneUnnamedEmptyReel) {
    auto s = new_session();
    load(s, 3);
    s.preview_counter = 9;
    s.waiting = true;
    // Taking no reels gives the empty arrangement, and preview counter and waiting are reset.
    s.replace(77, SourceRegistry{}, shelf::Reels{});
    EXPECT_EQ(s.at(), (wire::RevisionRef{77, 1, 1}));
    EXPECT_EQ(s.audition, wire::AuditionState(wire::audition_state::Empty{}));
    ASSERT_EQ(s.shelf.reels.size(), 1u);
    EXPECT_FALSE(s.shelf.reels[0].name);
    EXPECT_EQ(s.preview_counter, 0u);
    EXPECT_FALSE(s.waiting);
}

TEST(ReelSession, ReplacingTakesTheNextReelIdPastEveryReel) {
    auto s = new_session();
    shelf::Reels reels;
    reels.reels.emplace_back(arrangement_of({}, 1), std::string("one"));
    reels.reels.emplace_back(arrangement_of({}, 7), std::nullopt);
    reels.reels.emplace_back(arrangement_of({}, 3), std::string("three"));
    reels.next = 4;
    s.replace(5, SourceRegistry{}, std::move(reels));
    // ids 1, 7 and 3 with next 4 give max(4, 2, 8, 4) = 8.
    EXPECT_EQ(s.shelf.next, 8u);
    ASSERT_EQ(s.shelf.reels.size(), 3u);
    EXPECT_EQ(s.shelf.reels[0].name, "one");
    // The first reel is current, so its entry holds no arrangement; the others keep theirs.
    EXPECT_FALSE(s.shelf.reels[0].arrangement);
    EXPECT_EQ(s.shelf.reels[1].id.get(), 7u);
    EXPECT_TRUE(s.shelf.reels[1].arrangement);
}

TEST(ReelSession, AnEditedReelInsertedPastTheEndIsAppendedAndCurrent) {
    auto s = new_session();
    // Position 40 is clamped to the shelf's size, 1.
    s.insert_edited(40, tessal_reel::ReelId::issued(9), std::string("edited"), arrangement_of({}, 9));
    ASSERT_EQ(s.shelf.reels.size(), 2u);
    // The former current reel now holds its arrangement on the shelf.
    EXPECT_TRUE(s.shelf.reels[0].arrangement);
    EXPECT_FALSE(s.shelf.reels[1].arrangement);
    EXPECT_EQ(s.shelf.reels[1].name, "edited");
    EXPECT_EQ(s.at().reel, 9u);
}

TEST(ReelSession, RenamingRegisteringOrEditingEndsThePristineStarter) {
    auto named = new_session();
    named.shelf.reels[0].name = "mine";
    EXPECT_FALSE(named.pristine_starter());

    auto with_source = new_session();
    shelf::Reels reels = shelf::Reels::empty();
    // The same number is passed back, so only the registry changes.
    with_source.replace(with_source.number, registry_of({100}), std::move(reels));
    EXPECT_FALSE(with_source.pristine_starter());

    auto edited = new_session();
    // Inserting silence adds a splice and an undo step.
    applied(edited.unless_waiting(Gesture{reel::gesture::InsertSilence{0, 10}}));
    EXPECT_FALSE(edited.pristine_starter());
}

TEST(ReelSession, TheCommitStagesWhatCompilesAndReportsTheRest) {
    auto recorded = std::make_shared<Recorded>();
    auto s = new_session(recorded);
    load(s, 300);
    // After `load`, exactly one revision has reached the audition callback.
    ASSERT_EQ(recorded->staged.size(), 1u);
    const auto plan = *tessal_reel::compile::compile(s.arrangement.current(), s.arrangement.profile());
    const auto& staged = std::get<wire::audition_state::Staged>(s.audition);
    EXPECT_EQ(staged.plan_digest.str(), tessal_platform::to_hex(plan->plan_digest()));
    EXPECT_EQ(staged.audio_digest.str(), tessal_platform::to_hex(plan->audio_digest()));
    EXPECT_EQ(recorded->staged.back().revision, s.at().revision);
    // Compared as pointers: the staged revision carries the session's own factory.
    EXPECT_EQ(recorded->staged.back().sources, s.factory);
    const auto before = s.at();

    // A 301st splice is over the device's limit: a state, not a refusal.
    const auto grown = applied(s.unless_waiting(Gesture{reel::gesture::InsertSilence{300, 48}}));
    EXPECT_EQ(grown.reel.audition, wire::AuditionState(wire::audition_state::OverLimit{}));
    EXPECT_EQ(grown.reel.splices, 301u);
    // The length comes from the display plan, compiled without the device limits.
    EXPECT_EQ(grown.reel.frames, 300u * 4'800u + 48u);
    // An over-limit revision is not staged, so the count stays at one.
    EXPECT_EQ(recorded->staged.size(), 1u);

    const auto undone = applied(s.step(true));
    EXPECT_EQ(undone.reel.at, before);
    EXPECT_EQ(undone.reel.audition, wire::AuditionState(staged));
    // Undo commits again, restaging the earlier revision with the same digests.
    EXPECT_EQ(recorded->staged.size(), 2u);
}

TEST(ReelSession, UndoAndRedoStepThroughTheHistoryUnderTheRevisionsTheyHad) {
    auto s = new_session();
    // A fresh session has no step to undo.
    EXPECT_EQ(refusal(s.step(true)), GestureCode::nothing_to_undo);
    load(s, 4);
    const auto before = s.at();
    const auto splices_before = ids(s);
    // Removing splice 2 leaves splices 1, 3 and 4, and a new edit leaves nothing to redo.
    const auto edited = applied(s.unless_waiting(Gesture{reel::gesture::RemoveAudio{{2}}}));
    EXPECT_EQ(refusal(s.step(false)), GestureCode::nothing_to_redo);
    const auto undone = applied(s.step(true));
    EXPECT_EQ(undone.reel.at, before);
    EXPECT_TRUE(undone.created.empty());
    EXPECT_EQ(ids(s), splices_before);
    const auto redone = applied(s.step(false));
    EXPECT_EQ(redone.reel.at, edited.reel.at);
    EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1, 3, 4}));
}

TEST(ReelSession, StartingHistoryHereKeepsTheRevisionAndItsIdentifiers) {
    auto s = new_session();
    load(s, 2);
    applied(s.unless_waiting(Gesture{reel::gesture::Duplicate{1}}));
    // Two duplicates of splice 1 on a two-splice reel issue splice ids 3 and 4.
    applied(s.unless_waiting(Gesture{reel::gesture::Duplicate{1}}));
    const auto at = s.at();
    s.start_history_here();
    const auto summary = s.summary();
    EXPECT_EQ(summary.undo, 0u);
    EXPECT_EQ(summary.redo, 0u);
    EXPECT_EQ(summary.at, at);
    const auto next = applied(s.unless_waiting(Gesture{reel::gesture::Duplicate{1}}));
    // The kept watermark makes the next issued splice id 5, not a reused one.
    EXPECT_EQ(next.created, (wire::CreatedIds{5}));
    EXPECT_GT(next.reel.at.revision, at.revision);
}

TEST(ReelSession, RebindingOffersTheSuggestDomainOnlySourcesThatFitThirtyTwoBits) {
    auto recorded = std::make_shared<Recorded>();
    auto s = new_session(recorded);
    // The second source holds one frame more than 32 bits can count.
    s.replace(s.number, registry_of({1'000, 4'294'967'296ull}), shelf::Reels::empty());
    ASSERT_FALSE(recorded->sources.empty());
    ASSERT_EQ(recorded->sources.back().size(), 1u);
    EXPECT_EQ(recorded->sources.back()[0].frames, 1'000u);
    EXPECT_EQ(recorded->sources.back()[0].path, "/nowhere/source-1.wav");
    // The factory holds both sources even though only one was offered.
    EXPECT_EQ(s.factory->paths().size(), 2u);
}

}  // namespace
}  // namespace tessal_host::protocol::reel::reel_session_test
