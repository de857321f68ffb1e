// Placing suggested cut frames in one splice: which become positions and why
// the others are set aside.
#include "reel/suggestions.hpp"

#include <gtest/gtest.h>

#include "reel/arrange.hpp"
#include "reel/testing/fixtures.hpp"

namespace tessal_reel::suggestions_test {
namespace {

using namespace testing;
using slicing::position::SourceFrame;
using suggestions::PlaceRefusal;
using suggestions::SkippedFrame;

// Wraps the splices in a reel revision with the mg204 target; the helper relies on
// `Arrangement::make` succeeding.
Arrangement arrangement_of(std::vector<Splice> splices) {
    return *Arrangement::make(revision_of(std::move(splices)), mg204());
}

// Expected positions for frames that all sit in one span of one splice.
std::vector<slicing::Position> at(SpliceId splice, std::uint64_t span, std::vector<std::uint64_t> frames) {
    std::vector<slicing::Position> out;
    for (auto f : frames) out.push_back(SourceFrame{splice, span, f});
    return out;
}

TEST(SuggestedCuts, Bounds) {
    auto v = version(1);
    auto a = arrangement_of({splice_of(1, {src(v, 0, 10'000)})});
    // 1025 copies of frame 5 are one distinct frame, yet they are refused on the raw count.
    EXPECT_EQ(a.place(sid(1), vid(1), std::vector<std::uint64_t>(1025, 5)).error(),
              PlaceRefusal(PlaceRefusal::TooManyFrames{1024}));
    std::vector<std::uint64_t> many;
    // Frames 0, 9, …, 9207 all lie within [0, 10'000), and each of them lands in exactly one of
    // the two lists.
    for (std::uint64_t f = 0; f < 1024; ++f) many.push_back(f * 9);
    auto ok = a.place(sid(1), vid(1), many);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->positions.size() + ok->skipped.size(), 1024u);
    // An unknown splice is refused even though no frame is given.
    EXPECT_EQ(a.place(sid(7), vid(1), {}).error(), PlaceRefusal(PlaceRefusal::UnknownSplice{sid(7)}));
    // With no frames there is no candidate, so both lists come back empty without a plan being
    // built.
    auto none = a.place(sid(1), vid(1), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->positions.empty());
    EXPECT_TRUE(none->skipped.empty());
}

TEST(SuggestedCuts, OneSpanAtTheTargetRate) {
    auto v = version(1);
    auto a = arrangement_of({splice_of(1, {sil(50)}), splice_of(2, {src(v, 0, 10'000)})});
    // The distinct frames are 1'000, 5'000 and 9'000, all in span 0; 1'000 is the least and so
    // becomes the first sound.
    auto cuts = a.place(sid(2), vid(1), {9'000, 1'000, 5'000, 1'000});
    ASSERT_TRUE(cuts);
    EXPECT_EQ(cuts->positions, at(sid(2), 0, {5'000, 9'000}));
    EXPECT_EQ(cuts->skipped, (std::vector<SkippedFrame>{{1'000, SkipReason::FirstSound}}));
    // Repeated frames count once; the splice's own first frame is a boundary
    // already (and, playing first, is the first sound).
    auto repeats = a.place(sid(2), vid(1), {500, 100, 500, 0});
    // Frame 0 is the least candidate, but its placement is not a cut, so `AtSpliceStart` wins; 100
    // and 500 become positions.
    EXPECT_EQ(repeats->positions, at(sid(2), 0, {100, 500}));
    EXPECT_EQ(repeats->skipped, (std::vector<SkippedFrame>{{0, SkipReason::AtSpliceStart}}));
}

TEST(SuggestedCuts, FramesOutsideOrInSeveralSpans) {
    auto v = version(1);
    auto w = version(2);
    // Version 1 plays [0, 100) as span 0 and [50, 200) as span 2; version 2 is span 1.
    auto a = arrangement_of({splice_of(1, {src(v, 0, 100), src(w, 0, 100), src(v, 50, 200)})});
    // 60 lies in spans 0 and 2; 150 lies only in span 2 and is the lone candidate, hence the first
    // sound; 300 lies in no span.
    auto cuts = a.place(sid(1), vid(1), {60, 150, 300});
    ASSERT_TRUE(cuts);
    EXPECT_TRUE(cuts->positions.empty());
    EXPECT_EQ(cuts->skipped, (std::vector<SkippedFrame>{{60, SkipReason::InSeveralSpans},
                                                        {150, SkipReason::FirstSound},
                                                        {300, SkipReason::NotInSplice}}));
    // The first sound is the least by span, then by frame.
    auto later = a.place(sid(1), vid(1), {20, 120, 180});
    // 20 (span 0) beats 120 and 180 (span 2) even though they come later in the source.
    EXPECT_EQ(later->positions, at(sid(1), 2, {120, 180}));
    EXPECT_EQ(later->skipped, (std::vector<SkippedFrame>{{20, SkipReason::FirstSound}}));
    // No span plays version 9, so frame 10 matches nothing.
    auto other_version = a.place(sid(1), vid(9), {10});
    EXPECT_EQ(other_version->skipped, (std::vector<SkippedFrame>{{10, SkipReason::NotInSplice}}));
}

TEST(SuggestedCuts, FirstSoundFollowsPlayingOrderNotSourceOrder) {
    auto v = version(1);
    // The splice plays [500, 600) first and then [0, 100).
    auto a = arrangement_of({splice_of(1, {src(v, 500, 600), src(v, 0, 100)})});
    auto cuts = a.place(sid(1), vid(1), {50, 550});
    ASSERT_TRUE(cuts);
    // 550 lies in span 0, which plays first, so 50 in span 1 becomes the position.
    EXPECT_EQ(cuts->positions, at(sid(1), 1, {50}));
    EXPECT_EQ(cuts->skipped, (std::vector<SkippedFrame>{{550, SkipReason::FirstSound}}));
}

TEST(SuggestedCuts, SourceAboveTheTargetRate) {
    // Two channels at 96 kHz against the target's 48 kHz, so two source frames can render onto one
    // output frame.
    auto v = version(1, 96'000, 2, 1000);
    auto a = arrangement_of({splice_of(1, {sil(10)}), splice_of(2, {src(v, 100, 300)})});
    // 101 renders onto the splice's first frame; 120 and 121 onto one frame.
    auto cuts = a.place(sid(2), vid(1), {101, 110, 120, 121});
    ASSERT_TRUE(cuts);
    // 101 is the least candidate and so the first sound, but its placement fails with
    // `CannotPlace`, so it reserves no output frame; 110 and 120 become positions and 121 collides
    // with 120.
    EXPECT_EQ(cuts->positions, at(sid(2), 0, {110, 120}));
    EXPECT_EQ(cuts->skipped, (std::vector<SkippedFrame>{{101, SkipReason::RendersOnSpliceEdge},
                                                        {121, SkipReason::SameOutputFrame}}));
    auto keep_smaller = a.place(sid(2), vid(1), {110, 120, 121});
    // Without 101, 110 is the first sound, 120 takes its output frame first and 121 is skipped.
    EXPECT_EQ(keep_smaller->positions, at(sid(2), 0, {120}));
    EXPECT_EQ(keep_smaller->skipped, (std::vector<SkippedFrame>{{110, SkipReason::FirstSound},
                                                               {121, SkipReason::SameOutputFrame}}));
    // When the smaller of the two is the first sound, the other is the same frame.
    auto pair = a.place(sid(2), vid(1), {120, 121});
    EXPECT_TRUE(pair->positions.empty());
    // 120 is the first sound and reserves the output frame, so 121 collides and no position is
    // left.
    EXPECT_EQ(pair->skipped, (std::vector<SkippedFrame>{{120, SkipReason::FirstSound},
                                                       {121, SkipReason::SameOutputFrame}}));
}

}  // namespace
}  // namespace tessal_reel::suggestions_test
