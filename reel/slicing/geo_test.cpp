// Placing output frames and source positions on points that can carry a
// boundary, in sources at, above and below the target's rate.
#include "reel/slicing/geo.hpp"

#include <gtest/gtest.h>

#include "reel/arrange.hpp"
#include "reel/slicing/build.hpp"
#include "reel/testing/fixtures.hpp"

namespace tessal_reel::slicing::geo_test {
namespace {

using namespace testing;
using gesture::wanted::Cut;
using gesture::wanted::Existing;

// Holds an arrangement, its plan and the geometry over them.
struct Placed {
    // Members are built in declaration order. Geometry is made over arrangement.current() and
    // keeps a pointer to that revision, so arrangement comes first and outlives it. Each
    // dereference assumes the setup succeeds.
    explicit Placed(std::vector<Splice> splices)
        : arrangement(*Arrangement::make(revision_of(std::move(splices)), mg204())),
          plan(*build::plan_of(arrangement)),
          geometry(*Geometry::make(arrangement.current(), *plan)) {}
    Arrangement arrangement;
    plan::SharedPlan plan;
    Geometry geometry;
};

// Failures are recorded without stopping, and an empty Cut is returned so the later checks fail
// instead of reading an error.
Cut cut_of(const std::expected<Wanted, SliceRefusal>& w) {
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().debug());
    EXPECT_TRUE(w && std::holds_alternative<Cut>(*w));
    return w && std::holds_alternative<Cut>(*w) ? std::get<Cut>(*w) : Cut{};
}

TEST(Geometry, SourceAboveTheTargetRateThenSilence) {
    // 50 frames at 96 kHz (output 0..24), then 75 frames of silence (25..99).
    auto v = version(1, 96'000, 2, 1000);
    Placed p({splice_of(1, {src(v, 0, 50), sil(75)})});
    EXPECT_EQ(p.geometry.total(), 100u);
    struct Case {
        std::uint64_t frame, span, offset, placed;
    };
    // At 96 kHz one output frame is two source frames: 10 is source offset 20, and 11 is 22. Frame
    // 25 is the silence span's own boundary (offset 0), 30 is 5 into the silence, and 99 is offset
    // 74, the last inner point of 75.
    for (const Case& c : {Case{10, 0, 20, 10}, Case{11, 0, 22, 11}, Case{25, 1, 0, 25}, Case{30, 1, 5, 30},
                          Case{99, 1, 74, 99}}) {
        auto cut = cut_of(p.geometry.point(c.frame));
        EXPECT_EQ(cut.span, c.span) << c.frame;
        EXPECT_EQ(cut.offset, c.offset) << c.frame;
        EXPECT_EQ(cut.placed, c.placed) << c.frame;
        EXPECT_EQ(cut.requested, c.frame);
    }
    auto in_source = cut_of(p.geometry.point(10));
    EXPECT_EQ(in_source.source, (SourcePoint{vid(1), 20}));
    EXPECT_EQ(cut_of(p.geometry.point(30)).source, std::nullopt);
}

TEST(Geometry, SourceBelowTheTargetRateThenSilence) {
    // 10 frames at 24 kHz (output 0..19), then 10 frames of silence.
    auto v = version(1, 24'000, 2, 1000);
    Placed p({splice_of(1, {src(v, 100, 110), sil(10)})});
    // Frame 5: floor(5/2) = 2 gives source offsets 2 and 3, on frames 4 and 6, each one frame
    // away. The earlier frame wins, which is source frame 100 + 2.
    auto five = cut_of(p.geometry.point(5));
    EXPECT_EQ(five.offset, 2u);
    EXPECT_EQ(five.placed, 4u);
    EXPECT_EQ(five.source, (SourcePoint{vid(1), 102}));
    // Frame 19: offsets 9 and 10 both clamp to 9, on frame 18. The silence boundary at 20 is also
    // one frame away, and the earlier frame 18 wins.
    auto nineteen = cut_of(p.geometry.point(19));
    EXPECT_EQ(nineteen.span, 0u);
    EXPECT_EQ(nineteen.offset, 9u);
    EXPECT_EQ(nineteen.placed, 18u);
}

TEST(Geometry, AtTheTargetRateBoundariesLandExactly) {
    auto v = version(1);
    Placed p({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 200)})});
    // At the target rate every frame strictly inside a splice is a point of its own; frame 100,
    // the second splice's start, is Existing.
    for (std::uint64_t f : {1u, 37u, 99u, 101u, 199u}) EXPECT_EQ(cut_of(p.geometry.point(f)).placed, f);
    auto existing = p.geometry.point(100);
    ASSERT_TRUE(existing);
    EXPECT_EQ(std::get<Existing>(*existing), (Existing{1, 100}));
}

TEST(Geometry, ASpliceTooShortToCut) {
    // The second splice holds one frame of a 24 kHz source: output 10 and 11.
    auto v = version(1, 24'000, 2, 1000);
    // One source frame leaves no inner point, and as the splice's first span it offers no
    // boundary, so frame 11 has no candidate at all.
    Placed p({splice_of(1, {sil(10)}), splice_of(2, {src(v, 5, 6)}), splice_of(3, {sil(5)})});
    EXPECT_EQ(p.geometry.point(11).error(), SliceRefusal(SliceRefusal::CannotPlace{11}));
}

TEST(Geometry, SourcePositions) {
    auto fast = version(1, 96'000, 2, 1000);
    auto plain = version(2);
    Placed p({splice_of(1, {sil(10)}), splice_of(2, {src(fast, 0, 40)}), splice_of(3, {src(plain, 500, 600), sil(4)})});
    // Source frame 1 of a 96 kHz span renders half a frame in, onto the edge.
    EXPECT_EQ(p.geometry.source_point(sid(2), 0, 1).error(), SliceRefusal(SliceRefusal::CannotPlace{10}));
    // Source frame 2 is one output frame into the splice that starts at 10.
    auto two = cut_of(p.geometry.source_point(sid(2), 0, 2));
    EXPECT_EQ(two.placed, 11u);
    EXPECT_EQ(two.requested, 11u);
    EXPECT_EQ(two.offset, 2u);
    // Splice 3 starts at 10 + 20 = 30, so its first source frame answers Existing on 30.
    auto first = p.geometry.source_point(sid(3), 0, 500);
    EXPECT_EQ(std::get<Existing>(*first), (Existing{2, 30}));
    auto next = cut_of(p.geometry.source_point(sid(3), 0, 501));
    EXPECT_EQ(next.placed, 31u);
    EXPECT_EQ(next.source, (SourcePoint{vid(2), 501}));

    struct Bad {
        std::uint64_t span, frame;
    };
    // Span 2 does not exist, span 1 is silence, 600 is the exclusive end, and 499 lies before the
    // start.
    for (const Bad& b : {Bad{2, 500}, Bad{1, 0}, Bad{0, 600}, Bad{0, 499}})
        EXPECT_EQ(p.geometry.source_point(sid(3), b.span, b.frame).error(),
                  SliceRefusal(SliceRefusal::BadSourcePosition{sid(3), b.span, b.frame}));
    EXPECT_EQ(p.geometry.source_point(sid(9), 0, 0).error(), SliceRefusal(SliceRefusal::UnknownSplice{sid(9)}));
}

TEST(Geometry, MergedRunsAcrossSplices) {
    // Two 44.1 kHz splices merged into one run; the second starts at 109.
    auto v = version(1, 44'100);
    Placed p({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 200)})});
    EXPECT_EQ(p.geometry.splice_start(1), 109u);
    EXPECT_EQ(p.geometry.span(1, 0).run_offset, 100u);
    auto cut = cut_of(p.geometry.point(150));
    // 150 − 0 output frames into the run is source offset 137.8: 137 lands on
    // 149, 138 on 150.
    EXPECT_EQ(cut.placed, 150u);
    EXPECT_EQ(cut.splice, 1u);
    // Offset 38 counts from this span's start, which is source offset 100 of the merged run.
    EXPECT_EQ(cut.offset, 38u);
    auto existing = p.geometry.source_point(sid(2), 0, 100);
    EXPECT_EQ(std::get<Existing>(*existing), (Existing{1, 109}));
}

TEST(Geometry, PlansOfOtherRevisionsAreInconsistent) {
    auto v = version(1);
    Placed p({splice_of(1, {src(v, 0, 100)})});
    auto other = revision_of({splice_of(1, {sil(100)})});
    // First a source run where the revision has silence, then a revision of two splices against a
    // plan of one.
    EXPECT_EQ(Geometry::make(other, *p.plan).error(), SliceRefusal(SliceRefusal::Inconsistent{}));
    auto two = revision_of({splice_of(1, {src(v, 0, 50)}), splice_of(2, {src(v, 50, 100)})});
    EXPECT_EQ(Geometry::make(two, *p.plan).error(), SliceRefusal(SliceRefusal::Inconsistent{}));
}

}  // namespace
}  // namespace tessal_reel::slicing::geo_test
