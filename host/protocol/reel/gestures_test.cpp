// The twelve gestures on a session: the checks each makes before the model
// is asked, the model's refusals as the wire names them, the length trial,
// the boundary move, and the created identifiers.
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <gtest/gtest.h>

namespace tessal_host::protocol::reel::gestures_test {
namespace {

using namespace testing;
using namespace reel::gesture;
using wire::GestureCode;
using wire::GestureRefusal;

// The ids of the current revision's splices, in reel order.
std::vector<std::uint64_t> ids(const ReelSession& s) {
    std::vector<std::uint64_t> out;
    for (const auto& splice : s.arrangement.current().splices()) out.push_back(splice.id.get());
    return out;
}

// An expected refusal. The numbers default to zeros, so {code} alone means {code, {0, 0, 0}}.
struct Refused {
    GestureCode code;
    std::array<std::uint32_t, 3> numbers{};
};

// Refused with `code` and its numbers, and nothing changed.
void expect_refused(ReelSession& s, const Gesture& g, Refused expected, const std::string& what) {
    // The revision and undo count are noted first, so a refusal that still changed the session
    // fails the test.
    const auto before = s.at();
    const auto undo = s.arrangement.undo_count();
    const auto outcome = s.unless_waiting(g);
    const auto* r = std::get_if<wire::gesture_outcome::Refused>(&outcome);
    ASSERT_NE(r, nullptr) << what;
    EXPECT_EQ(r->reason, (GestureRefusal{expected.code, expected.numbers})) << what;
    EXPECT_EQ(s.at(), before) << what;
    EXPECT_EQ(s.arrangement.undo_count(), undo) << what;
}

wire::gesture_outcome::Applied expect_applied(ReelSession& s, const Gesture& g, const std::string& what = "") {
    const auto outcome = s.unless_waiting(g);
    const auto* a = std::get_if<wire::gesture_outcome::Applied>(&outcome);
    // gtest evaluates the message, and with it std::get<1>, only when the assertion fails, that
    // is, when the outcome holds the refusal. A refused gesture then returns an empty Applied.
    EXPECT_NE(a, nullptr) << what << ": refused " << static_cast<int>(std::get<1>(outcome).reason.code);
    return a ? *a : wire::gesture_outcome::Applied{};
}

// All cases run in turn on one ten-splice reel, which works only because each is refused and
// changes nothing. The numbers follow from the reel: ten splices of 4,800 frames make 48,000
// frames, so 4,800 is a boundary and 48,000 is past the end.
TEST(SessionGestures, EachGestureChecksWhatItCanBeforeTheModelIsAsked) {
    struct Case {
        std::string what;
        Gesture gesture;
        Refused refused;
    };
    // Some cases are caught by the session's own checks and others only by the model: gain to the
    // current value, a fade longer than its splice, a splice id the reel lacks, and a source file
    // that is absent.
    const std::vector<Case> cases = {
        {"remove nothing", RemoveAudio{{}}, {GestureCode::no_change}},
        {"remove 5 and 0", RemoveAudio{{5, 0}}, {GestureCode::unknown_splice, {0}}},
        {"remove one not there", RemoveAudio{{5, 77}}, {GestureCode::unknown_splice, {77}}},
        {"gain 2401", Gain{{1}, 2'401}, {GestureCode::gain_out_of_range}},
        {"gain -14401 before the list", Gain{{}, -14'401}, {GestureCode::gain_out_of_range}},
        {"gain of nothing", Gain{{}, 100}, {GestureCode::no_change}},
        {"gain to what it is", Gain{{1, 2}, 0}, {GestureCode::no_change}},
        {"fade of one frame", Fade{{1}, Edge::start, 1}, {GestureCode::fade_too_short}},
        {"fade of nothing", Fade{{}, Edge::start, 100}, {GestureCode::no_change}},
        {"fade longer than the splice", Fade{{1}, Edge::end, 9'000}, {GestureCode::fades_exceed_run, {0}}},
        {"silence of no frames", InsertSilence{0, 0}, {GestureCode::other}},
        {"silence past the end", InsertSilence{11, 10}, {GestureCode::index_out_of_range, {11, 10}}},
        {"duplicate 0", Duplicate{0}, {GestureCode::unknown_splice, {0}}},
        {"duplicate one not there", Duplicate{99}, {GestureCode::unknown_splice, {99}}},
        {"move 0", Move{0, 1}, {GestureCode::unknown_splice, {0}}},
        {"move past the end", Move{1, 10}, {GestureCode::index_out_of_range, {10, 10}}},
        {"rename 0", Rename{0, *text::Label::make("x")}, {GestureCode::unknown_splice, {0}}},
        {"trim 0", Trim{0, 0, Edge::start, 5}, {GestureCode::unknown_splice, {0}}},
        {"trim a span it lacks", Trim{1, 3, Edge::start, 5}, {GestureCode::span_out_of_range, {1, 3, 1}}},
        {"trim past the source", Trim{10, 0, Edge::end, 60'000}, {GestureCode::trim_outside_source}},
        {"trim to nothing", Trim{1, 0, Edge::end, 0}, {GestureCode::trim_outside_source}},
        {"join 0", RemoveBoundary{0}, {GestureCode::unknown_splice, {0}}},
        {"join the last", RemoveBoundary{10}, {GestureCode::no_following_splice, {10}}},
        {"split at a boundary", Split{4'800}, {GestureCode::already_a_boundary}},
        {"split at the reel's start", Split{0}, {GestureCode::position_outside_reel, {0}}},
        {"split past the end", Split{48'000}, {GestureCode::position_outside_reel, {48'000}}},
        {"normalise 0", Normalise{{0}, -100}, {GestureCode::unknown_splice, {0}}},
        {"normalise nothing", Normalise{{}, -100}, {GestureCode::no_change}},
        {"normalise above full scale", Normalise{{1}, 1}, {GestureCode::peak_out_of_range}},
        {"normalise below -60 dBFS", Normalise{{1}, -6'001}, {GestureCode::peak_out_of_range}},
        {"normalise a splice not there", Normalise{{42}, -100}, {GestureCode::unknown_splice, {42}}},
        {"normalise a file that is not there", Normalise{{1}, -100}, {GestureCode::source_unavailable}},
    };
    auto s = new_session();
    load(s, 10);
    for (const auto& c : cases) expect_refused(s, c.gesture, c.refused, c.what);
}

// On an empty reel no frame lies inside it, and there is no splice 1 whose boundary could move.
TEST(SessionGestures, OnAnEmptyReelASplitIsOutsideTheReelAtItsFrame) {
    auto s = new_session();
    expect_refused(s, Split{100}, {GestureCode::position_outside_reel, {100}}, "split");
    expect_refused(s, MoveBoundary{1, 100}, {GestureCode::unknown_splice, {1}}, "move boundary");
}

TEST(SessionGestures, WhileARecoveryIsOnOfferNothingChanges) {
    auto s = new_session();
    load(s, 3);
    // waiting is set directly. A gesture that would otherwise apply, and even one with an invalid
    // gain, is then refused.
    s.waiting = true;
    expect_refused(s, RemoveAudio{{1}}, {GestureCode::recovery_pending}, "remove");
    expect_refused(s, Gain{{1}, 99'999}, {GestureCode::recovery_pending}, "guard first");
}

TEST(SessionGestures, RemovingAListTakesEachSpliceOnceInOneStep) {
    auto s = new_session();
    load(s, 10);
    // Splice 5 is listed twice but removed once, and the two removals count as a single undo step.
    const auto a = expect_applied(s, RemoveAudio{{5, 5, 9}});
    EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1, 2, 3, 4, 6, 7, 8, 10}));
    EXPECT_EQ(a.reel.undo, 1u);
    EXPECT_TRUE(a.created.empty());
}

// In hundredths of a dB, +24 dB and -144 dB are the accepted bounds. A 0-frame fade after a
// 100-frame one removes it. Silence inserted at index 3 of three splices lands at the end with the
// new id 4.
TEST(SessionGestures, GainFadeAndSilenceAtTheirLimits) {
    auto s = new_session();
    load(s, 3);
    expect_applied(s, Gain{{1}, 2'400}, "gain +24 dB");
    expect_applied(s, Gain{{1}, -14'400}, "gain -144 dB");
    expect_applied(s, Fade{{2}, Edge::start, 100}, "fade in");
    const auto* faded = s.arrangement.current().splices()[1].spans[0].source();
    ASSERT_TRUE(faded && faded->fade_in());
    EXPECT_EQ(faded->fade_in()->frames(), 100u);
    expect_applied(s, Fade{{2}, Edge::start, 0}, "fade taken away");
    EXPECT_FALSE(s.arrangement.current().splices()[1].spans[0].source()->fade_in());
    const auto appended = expect_applied(s, InsertSilence{3, 480}, "silence at the end");
    EXPECT_EQ(appended.created, (wire::CreatedIds{4}));
    EXPECT_EQ(ids(s).back(), 4u);
}

// The length trial bounds the reel by what a uint32 frame count can carry, not by the device's
// limit.
TEST(SessionGestures, TheLengthTrialRefusesWhatTheWireCannotCarryButNotWhatIsOverTheDevice) {
    auto s = new_session();
    // 4,294,967,295 frames is the largest count that fits, so it applies, while audition reports
    // the reel as over the limit.
    const auto huge = expect_applied(s, InsertSilence{0, 4'294'967'295u});
    EXPECT_EQ(huge.reel.frames, 4'294'967'295u);
    EXPECT_EQ(huge.reel.audition, wire::AuditionState(wire::audition_state::OverLimit{}));
    // Duplicating that silence would pass the uint32 bound, so the trial refuses it.
    expect_refused(s, Duplicate{1}, {GestureCode::too_long}, "duplicate of the silence");

    auto t = new_session();
    // Two splices of 4,800,000 frames: duplicating one gives 14,400,000 frames, which is over
    // max_frames yet still applied.
    load(t, 2, 4'800'000);
    const auto longer = expect_applied(t, Duplicate{1});
    EXPECT_EQ(longer.reel.frames, 14'400'000u);
    EXPECT_GT(longer.reel.frames, longer.reel.max_frames);
}

TEST(SessionGestures, MovingABoundaryRetiresTheSecondSpliceAndKeepsItsLabel) {
    auto s = new_session();
    load(s, 3);
    // Renaming splice 2 first shows that its label moves to the splice the boundary move creates.
    expect_applied(s, Rename{2, *text::Label::make("second")});
    expect_refused(s, MoveBoundary{1, 4'800}, {GestureCode::no_change}, "where it is");
    expect_refused(s, MoveBoundary{1, 0}, {GestureCode::position_outside_reel, {0}}, "at the first start");
    expect_refused(s, MoveBoundary{1, 9'600}, {GestureCode::position_outside_reel, {9'600}}, "at the second end");
    expect_refused(s, MoveBoundary{3, 12'000}, {GestureCode::no_following_splice, {3}}, "the last");
    expect_refused(s, MoveBoundary{0, 12'000}, {GestureCode::unknown_splice, {0}}, "splice 0");

    const auto moved = expect_applied(s, MoveBoundary{1, 6'000});
    EXPECT_EQ(moved.created, (wire::CreatedIds{4}));
    EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1, 4, 3}));
    EXPECT_EQ(s.arrangement.current().splices()[1].label.text(), "second");
    const auto plan = s.display_plan();
    EXPECT_EQ(plan->splices()[1].start, 6'000u);
    // The undo count is 2: one step for the rename and one for the join and split together.
    EXPECT_EQ(moved.reel.undo, 2u);
}

TEST(SessionGestures, CreatedSplicesComeInReelOrderAndMoreThanThreeHundredAreNotListed) {
    auto s = new_session();
    load(s, 2);
    // Splitting splice 1 of two issues id 3, listed as the only created id.
    const auto split = expect_applied(s, Split{2'400});
    EXPECT_EQ(split.created, (wire::CreatedIds{3}));

    auto t = new_session();
    std::vector<tessal_reel::EditCommand> inserts;
    // The 301 inserts go straight to apply with the length trial as one step. The reel gets 301
    // splices, and the created list comes back empty.
    for (std::uint64_t i = 0; i < 301; ++i) inserts.push_back(*tessal_reel::EditCommand::insert_silence(0, {}, 10));
    const auto outcome = t.apply(std::move(inserts), true);
    const auto& applied = std::get<wire::gesture_outcome::Applied>(outcome);
    EXPECT_EQ(applied.reel.splices, 301u);
    EXPECT_TRUE(applied.created.empty());
}

}  // namespace
}  // namespace tessal_host::protocol::reel::gestures_test
