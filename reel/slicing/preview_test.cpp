// Slicing previews of manual and computed requests, their refusals in order,
// and applying a held preview as one undoable edit.
#include "reel/slicing/preview.hpp"

#include <gtest/gtest.h>

#include <set>

#include "reel/arrange.hpp"
#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"

namespace tessal_reel::slicing::preview_test {
namespace {

using namespace testing;
using position::OutputFrame;
using position::Seconds;
using position::SourceFrame;
using request::Equal;
using request::FixedDuration;
using request::Manual;
using request::Tempo;

Arrangement arrangement_of(std::vector<Splice> splices) {
    return *Arrangement::make(revision_of(std::move(splices)), mg204());
}

// Three splices at the target rate: [0,100), [100,300), [300,400).
Arrangement three() {
    auto v = version(1);
    return arrangement_of({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 300)}), splice_of(3, {sil(100)})});
}

SliceRefusal refused(const Arrangement& a, const SliceRequest& r) {
    auto p = a.preview_slices(r);
    EXPECT_FALSE(p.has_value());
    return p ? SliceRefusal(SliceRefusal::Inconsistent{}) : p.error();
}

std::vector<std::uint64_t> placed(const SlicePreview& p) {
    std::vector<std::uint64_t> out;
    for (const auto& b : p.boundaries) out.push_back(b.placed);
    return out;
}

TEST(SlicePreview, ManualRefusals) {
    auto a = three();
    struct Case {
        const char* name;
        std::vector<Position> positions;
        SliceRefusal refusal;
    };
    const Case cases[] = {
        {"none", {}, SliceRefusal::NoPositions{}},
        {"frame 0", {OutputFrame{0}}, SliceRefusal::PositionOutsideReel{0, 0}},
        {"the total", {OutputFrame{50}, OutputFrame{400}}, SliceRefusal::PositionOutsideReel{1, 400}},
        {"half a frame rounds down", {Seconds{{1, 96'000}}}, SliceRefusal::PositionOutsideReel{0, 0}},
        {"first splice's start", {SourceFrame{sid(1), 0, 0}}, SliceRefusal::PositionOutsideReel{0, 0}},
        {"all existing", {SourceFrame{sid(2), 0, 100}, OutputFrame{300}}, SliceRefusal::NothingNew{}},
        {"existing twice", {OutputFrame{100}, SourceFrame{sid(2), 0, 100}}, SliceRefusal::BoundariesCollide{100}},
        {"same frame twice", {OutputFrame{150}, OutputFrame{20}, OutputFrame{150}},
         SliceRefusal::BoundariesCollide{150}},
        {"source and output on one frame", {SourceFrame{sid(2), 0, 150}, OutputFrame{150}},
         SliceRefusal::BoundariesCollide{150}},
        {"bad source position", {OutputFrame{5}, SourceFrame{sid(3), 0, 1}},
         SliceRefusal::BadSourcePosition{sid(3), 0, 1}},
        {"unknown splice", {SourceFrame{sid(8), 0, 1}}, SliceRefusal::UnknownSplice{sid(8)}},
        {"zero denominator", {Seconds{{1, 0}}}, SliceRefusal::InvalidNumber{"seconds"}},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(a, Manual{c.positions}), c.refusal) << c.name;
}

TEST(SlicePreview, ManualBoundariesNewAndExisting) {
    auto a = three();
    auto p = a.preview_slices(Manual{{OutputFrame{300}, Seconds{{3, 96'000}}, SourceFrame{sid(2), 0, 250}}});
    ASSERT_TRUE(p) << p.error().debug();
    EXPECT_EQ(placed(*p), (std::vector<std::uint64_t>{1, 250, 300}));
    const auto& existing = p->boundaries[2];
    EXPECT_EQ(existing.split, std::nullopt);
    EXPECT_EQ(existing.requested, existing.placed);
    EXPECT_EQ(existing.source, std::nullopt);  // silence plays there
    EXPECT_EQ(p->boundaries[0].split, sid(1));
    EXPECT_EQ(p->boundaries[0].source, (SourcePoint{vid(1), 1}));
    EXPECT_EQ(p->boundaries[1].split, sid(2));
    EXPECT_EQ(p->boundaries[1].offset, 150u);
    EXPECT_EQ(p->splices_before, 3u);
    EXPECT_EQ(p->splices_after, 5u);
    EXPECT_EQ(p->frames, 400u);
    EXPECT_EQ(p->max_frames, 8'388'608u);
    EXPECT_EQ(p->max_splices, 300u);
    EXPECT_EQ(p->revision, a.current().revision());
    // A preview changes nothing.
    EXPECT_EQ(a.undo_count(), 0u);
    EXPECT_EQ(a.log().next_splice(), 4u);
}

TEST(SlicePreview, SourceFramesThatRenderOntoOneFrameCollide) {
    auto v = version(1, 96'000, 2, 1000);
    auto a = arrangement_of({splice_of(1, {src(v, 0, 100)})});
    // Source frames 20 and 21 render onto output frame 10 (10.5 rounds to even).
    EXPECT_EQ(refused(a, Manual{{SourceFrame{sid(1), 0, 20}, SourceFrame{sid(1), 0, 21}}}),
              SliceRefusal(SliceRefusal::BoundariesCollide{10}));
}

TEST(SlicePreview, ComputedNumbersAndRegions) {
    auto a = three();
    request::Equal unknown_region{region::Splices{sid(8), sid(9)}, 1};
    struct Case {
        const char* name;
        SliceRequest request;
        SliceRefusal refusal;
    };
    const Case cases[] = {
        {"one part before the region", unknown_region, SliceRefusal::TooFewParts{1}},
        {"unknown first", Equal{region::Splices{sid(8), sid(1)}, 2}, SliceRefusal::UnknownSplice{sid(8)}},
        {"unknown last", Equal{region::Splices{sid(1), sid(9)}, 2}, SliceRefusal::UnknownSplice{sid(9)}},
        {"order", Equal{region::Splices{sid(3), sid(1)}, 2}, SliceRefusal::RegionOrder{sid(3), sid(1)}},
        {"empty frames", Equal{region::Frames{5, 5}, 2}, SliceRefusal::RegionOutsideReel{5, 5, 400}},
        {"past the end", Equal{region::Frames{5, 401}, 2}, SliceRefusal::RegionOutsideReel{5, 401, 400}},
        {"too short", Equal{region::Frames{10, 13}, 4}, SliceRefusal::RegionTooShort{3, 4}},
        {"zero seconds", FixedDuration{region::Frames{0, 400}, {0, 1}}, SliceRefusal::InvalidNumber{"seconds"}},
        {"under a frame", FixedDuration{region::Frames{0, 400}, {1, 96'000}}, SliceRefusal::StepShorterThanAFrame{}},
        {"zero bpm", Tempo{region::Frames{0, 400}, {0, 1}, {0, 1}, {TempoDirection::After, {0, 1}}},
         SliceRefusal::InvalidNumber{"bpm"}},
        {"zero beats", Tempo{region::Frames{0, 400}, {1, 1}, {0, 1}, {TempoDirection::After, {0, 1}}},
         SliceRefusal::InvalidNumber{"beats per slice"}},
        // Zero denominators are refused under the number's name, never divided by.
        {"seconds over 0", FixedDuration{region::Frames{0, 400}, {1, 0}}, SliceRefusal::InvalidNumber{"seconds"}},
        {"bpm over 0", Tempo{region::Frames{0, 400}, {1, 0}, {1, 1}, {TempoDirection::After, {0, 1}}},
         SliceRefusal::InvalidNumber{"bpm"}},
        {"beats over 0", Tempo{region::Frames{0, 400}, {1, 1}, {1, 0}, {TempoDirection::After, {0, 1}}},
         SliceRefusal::InvalidNumber{"beats per slice"}},
        {"offset over 0", Tempo{region::Frames{0, 400}, {1, 1}, {1, 1}, {TempoDirection::Before, {0, 0}}},
         SliceRefusal::InvalidNumber{"seconds"}},
        {"more than the target allows", FixedDuration{region::Frames{0, 400}, {1, 48'000}},
         SliceRefusal::TooManySplices{3 + 397, 300}},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(a, c.request), c.refusal) << c.name;
}

TEST(SlicePreview, EqualParts) {
    auto a = three();
    auto p = a.preview_slices(Equal{region::Frames{100, 105}, 2});
    ASSERT_TRUE(p) << p.error().debug();
    // 100 is a boundary already; 102 (2.5 rounds down) and the region's end are new.
    EXPECT_EQ(placed(*p), (std::vector<std::uint64_t>{100, 102, 105}));
    EXPECT_EQ(p->boundaries[1].requested, 102u);
    EXPECT_EQ(p->splices_after, 5u);

    auto whole = a.preview_slices(Equal{region::Splices{sid(2), sid(2)}, 4});
    ASSERT_TRUE(whole);
    EXPECT_EQ(placed(*whole), (std::vector<std::uint64_t>{150, 200, 250}));
    // A region starting at 0 and ending at the total adds neither edge.
    auto all = a.preview_slices(Equal{region::Frames{0, 400}, 8});
    ASSERT_TRUE(all);
    EXPECT_EQ(placed(*all), (std::vector<std::uint64_t>{50, 100, 150, 200, 250, 300, 350}));
    EXPECT_EQ(all->splices_after, 8u);
}

TEST(SlicePreview, TempoGrid) {
    auto a = arrangement_of({splice_of(1, {sil(1000)}), splice_of(2, {src(version(1), 0, 96'000)})});
    Tempo after{region::Splices{sid(2), sid(2)}, {120, 1}, {1, 1}, {TempoDirection::After, {0, 1}}};
    auto p = a.preview_slices(after);
    ASSERT_TRUE(p) << p.error().debug();
    EXPECT_EQ(placed(*p), (std::vector<std::uint64_t>{25'000, 49'000, 73'000}));
    Tempo before = after;
    before.offset = {TempoDirection::Before, {1, 4}};
    auto q = a.preview_slices(before);
    ASSERT_TRUE(q);
    EXPECT_EQ(placed(*q), (std::vector<std::uint64_t>{13'000, 37'000, 61'000, 85'000}));
    auto fixed = a.preview_slices(FixedDuration{region::Frames{0, 97'000}, {1, 2}});
    ASSERT_TRUE(fixed);
    EXPECT_EQ(placed(*fixed), (std::vector<std::uint64_t>{24'000, 48'000, 72'000, 96'000}));
}

TEST(SlicePreview, TooPrecise) {
    auto a = arrangement_of({splice_of(1, {sil(std::uint64_t{1} << 62)})});
    const std::uint32_t m = 4'294'967'295u;
    Tempo huge{region::Frames{0, std::uint64_t{1} << 62}, {m, m}, {m, m}, {TempoDirection::After, {0, m}}};
    EXPECT_EQ(refused(a, huge), SliceRefusal(SliceRefusal::TooPrecise{}));
    // A grid of about 2^40 steps is counted, not walked.
    const std::uint64_t length = std::uint64_t{1} << 40;
    EXPECT_EQ(refused(a, FixedDuration{region::Frames{0, length}, {1, 48'000}}),
              SliceRefusal(SliceRefusal::TooManySplices{length + 1, 300}));  // and the region's end
}

TEST(SliceApply, CutsBecomeOneUndoStep) {
    auto a = three();
    auto p = a.preview_slices(Equal{region::Splices{sid(2), sid(2)}, 4});
    ASSERT_TRUE(p);
    const ReelRevision before = a.current();
    auto made = a.apply_slices(*p);
    ASSERT_TRUE(made) << made.error().debug();
    EXPECT_EQ(*made, (std::vector<SpliceId>{sid(4), sid(5), sid(6)}));
    std::vector<std::uint64_t> ids;
    for (const auto& s : a.current().splices()) ids.push_back(s.id.get());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 4, 5, 6, 3}));
    auto v = version(1);
    EXPECT_EQ(a.current().splices()[1], splice_of(2, {src(v, 100, 150)}));
    EXPECT_EQ(a.current().splices()[3], splice_of(5, {src(v, 200, 250)}));
    EXPECT_EQ(a.undo_count(), 1u);
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(a.current(), before);
    // A held preview no longer matches after another edit.
    ASSERT_TRUE(a.apply(EditCommand::Rename{sid(1), label("x")}));
    EXPECT_EQ(a.apply_slices(*p).error(), SliceRefusal(SliceRefusal::StalePreview{}));
}

TEST(SliceApply, SeveralCutsInOneSpliceOfSeveralSpans) {
    auto v = version(1);
    auto a = arrangement_of({splice_of(1, {src(v, 0, 100), sil(50), src(v, 500, 600)})});
    auto p = a.preview_slices(Manual{{OutputFrame{30}, OutputFrame{60}, OutputFrame{100}, OutputFrame{120},
                                      OutputFrame{210}}});
    ASSERT_TRUE(p) << p.error().debug();
    auto made = a.apply_slices(*p);
    ASSERT_TRUE(made) << made.error().debug();
    const auto& s = a.current().splices();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], splice_of(1, {src(v, 0, 30)}));
    EXPECT_EQ(s[1], splice_of(2, {src(v, 30, 60)}));
    EXPECT_EQ(s[2], splice_of(3, {src(v, 60, 100)}));
    EXPECT_EQ(s[3], splice_of(4, {sil(20)}));
    EXPECT_EQ(s[4], splice_of(5, {sil(30), src(v, 500, 560)}));
    EXPECT_EQ(s[5], splice_of(6, {src(v, 560, 600)}));
}

TEST(SliceApply, CutsInRunsAtOtherRatesLandWherePlaced) {
    // A 44.1 kHz source continued across a splice boundary (one merged run),
    // then a 96 kHz splice: cuts are placed by each run's own rounding, and
    // applying them must put every new splice start on its placed frame and
    // leave what the reel plays untouched.
    auto slow = version(1, 44'100);
    auto fast = version(2, 96'000);
    auto a = arrangement_of(
        {splice_of(1, {src(slow, 0, 1'000)}), splice_of(2, {src(slow, 1'000, 2'500)}), splice_of(3, {src(fast, 7, 3'008)})});
    auto before = compile::compile(a.current(), a.unbounded());
    ASSERT_TRUE(before);
    const std::uint64_t total = (*before)->frames();
    for (const SliceRequest& request :
         {SliceRequest(Equal{region::Frames{1, total - 1}, 13}),
          SliceRequest(Manual{{OutputFrame{500}, OutputFrame{501}, OutputFrame{1'300}, OutputFrame{total - 2}}})}) {
        auto p = a.preview_slices(request);
        ASSERT_TRUE(p) << p.error().debug();
        std::set<std::uint64_t> starts;
        for (const auto& s : (*before)->splices()) starts.insert(s.start);
        for (const auto& b : p->boundaries) starts.insert(b.placed);
        ASSERT_TRUE(a.apply_slices(*p));
        auto after = compile::compile(a.current(), a.unbounded());
        ASSERT_TRUE(after) << after.error().text();
        std::set<std::uint64_t> landed;
        for (const auto& s : (*after)->splices()) landed.insert(s.start);
        EXPECT_EQ(landed, starts);
        EXPECT_EQ((*after)->splices().size(), p->splices_after);
        EXPECT_EQ((*after)->frames(), total);
        EXPECT_EQ((*after)->audio_digest(), (*before)->audio_digest());
        ASSERT_TRUE(a.undo());
    }
}

TEST(SlicePreview, ReelsThatCannotBeCut) {
    EXPECT_EQ(refused(arrangement_of({}), Manual{{OutputFrame{1}}}), SliceRefusal(SliceRefusal::EmptyReel{}));
    auto last_id = *Arrangement::with_watermarks(revision_of({splice_of(1, {sil(10)})}), ~std::uint64_t{0}, 2, mg204());
    EXPECT_EQ(refused(last_id, Manual{{OutputFrame{5}}}), SliceRefusal(EditRefusal::IdsExhausted{}));
}

TEST(SlicePreview, NothingNewWhenTheGridFallsOnBoundaries) {
    auto a = arrangement_of({splice_of(1, {sil(100)}), splice_of(2, {sil(100)}), splice_of(3, {sil(100)}),
                             splice_of(4, {sil(100)})});
    EXPECT_EQ(refused(a, Equal{region::Frames{0, 400}, 4}), SliceRefusal(SliceRefusal::NothingNew{}));
    EXPECT_EQ(refused(a, Equal{region::Frames{100, 300}, 2}), SliceRefusal(SliceRefusal::NothingNew{}));
    auto p = a.preview_slices(Equal{region::Frames{50, 300}, 5});
    ASSERT_TRUE(p);
    // The region's end is an existing boundary and is listed as one.
    EXPECT_EQ(placed(*p), (std::vector<std::uint64_t>{50, 100, 150, 200, 250, 300}));
    EXPECT_EQ(p->splices_after, 7u);
}

}  // namespace
}  // namespace tessal_reel::slicing::preview_test
