// Frames, markers, splices and labels of the report, and the bounded findings.
#include <gtest/gtest.h>

#include "morphagene/testing/inspect_fixture.hpp"

namespace report_test {

using namespace tessal_morphagene::testing;
using report::MarkerConvention;
using report::Splice;

namespace {

// The LIST is added only when labels are given, so cases without labels carry no LIST chunk.
Bytes reel_with(std::uint32_t frames, const std::vector<Point>& points, std::initializer_list<Bytes> labels = {}) {
    Riff r;
    r.chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(frames)).chunk("cue ", cue_body(points));
    if (labels.size() > 0) r.chunk("LIST", list_body("adtl", labels));
    return r.bytes();
}

}  // namespace

TEST(InspectReport, W1ReelGivesBackItsSplices) {
    // Points 0, 1 and 2 at frames 100, 250 and 400, the last on the data's end frame.
    const auto i = inspect_ok(w1_reel(400, {100, 250}));
    ASSERT_TRUE(i.markers);
    const auto& m = *i.markers;
    EXPECT_EQ(i.data->frames, 400u);
    EXPECT_EQ(i.data->remainder, 0u);
    EXPECT_EQ(m.at_end, (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(m.at_zero.empty());
    EXPECT_TRUE(m.past_end.empty());
    EXPECT_EQ(m.boundaries, (std::vector<std::uint64_t>{100, 250}));
    // The end point starts no splice, so three splices cover [0, 400); each takes the id of the
    // point at its start.
    EXPECT_EQ(m.splices, (std::vector<Splice>{{{}, {}, 0, 100}, {{0}, {}, 100, 250}, {{1}, {}, 250, 400}}));
    EXPECT_EQ(m.splice_count, 3u);
    EXPECT_EQ(m.convention, MarkerConvention::FromZeroWithEnd);
    EXPECT_EQ(m.first_id, 0u);
    EXPECT_TRUE(m.consecutive);
    EXPECT_TRUE(m.complete);
    EXPECT_TRUE(i.findings.empty());
}

// Label indices: 0 is the "note" for cue 1, 1 is "Kick" for cue 0, 2 is "Hat" and 3 is "Hat 2".
// Only labl entries name splices, and the first one wins; repeated labels for one cue raise no
// finding.
TEST(InspectReport, LabelsNameTheSpliceTheirCueStarts) {
    const auto i = inspect_ok(reel_with(400, {at(0, 100), at(1, 250), at(2, 400)},
                                        {label_entry(1, text_bytes("Snare"), "note"), label_entry(0, text_bytes("Kick")),
                                         label_entry(1, text_bytes("Hat")), label_entry(1, text_bytes("Hat 2"))}));
    const auto& s = i.markers->splices;
    EXPECT_FALSE(s[0].label);
    EXPECT_EQ(s[1].label, 1u);  // "Kick"
    EXPECT_EQ(s[2].label, 2u);  // the first "labl" of cue 1, not the "note"
    EXPECT_EQ(i.labels[*s[2].label].text, "Hat");
    EXPECT_TRUE(i.findings.empty());
}

TEST(InspectReport, MarkerPlacements) {
    struct Case {
        const char* what;
        std::uint32_t frames;
        std::vector<Point> points;
        MarkerConvention convention;
        std::vector<std::uint64_t> boundaries;
        std::vector<Finding> findings;
    };
    // From-one ids with no end point give FromOne. A point at frame 0 is no boundary. Out-of-order
    // frames are sorted into boundaries and raise MarkersOutOfOrder, yet keep FromZeroWithEnd. A
    // frame past the end adds no boundary. Two ids on one frame make one boundary. A gap in ids,
    // or the largest id followed by 0, is Irregular.
    const Case cases[] = {
        {"from one", 400, {at(1, 100), at(2, 200), at(3, 300)}, MarkerConvention::FromOne, {100, 200, 300}, {}},
        {"point at zero", 400, {at(0, 0), at(1, 100)}, MarkerConvention::Irregular, {100}, {}},
        {"out of order", 1000, {at(0, 500), at(1, 300), at(2, 1000)}, MarkerConvention::FromZeroWithEnd, {300, 500},
         {finding::MarkersOutOfOrder{}}},
        {"past the end", 1000, {at(0, 1010)}, MarkerConvention::Irregular, {},
         {finding::MarkerPastEnd{0, 1010, 1000}}},
        {"shared frame", 2000, {at(3, 1000), at(5, 1000)}, MarkerConvention::Irregular, {1000},
         {finding::SharedMarkerFrame{1000, {3, 5}}}},
        {"gap in identifiers", 400, {at(0, 100), at(2, 400)}, MarkerConvention::Irregular, {100}, {}},
        {"largest identifier then zero", 400, {at(0xFFFFFFFF, 100), at(0, 400)}, MarkerConvention::Irregular, {100},
         {}},
        {"empty data", 0, {at(0, 0), at(1, 5)}, MarkerConvention::Irregular, {},
         {finding::MarkerPastEnd{1, 5, 0}}},
    };
    for (const auto& c : cases) {
        const auto i = inspect_ok(reel_with(c.frames, c.points));
        ASSERT_TRUE(i.markers) << c.what;
        EXPECT_EQ(i.markers->convention, c.convention) << c.what;
        EXPECT_EQ(i.markers->boundaries, c.boundaries) << c.what;
        EXPECT_EQ(i.findings, c.findings) << c.what << ": " << ::testing::PrintToString(kinds(i.findings));
        // Boundaries plus one splices, except that empty data has no splices at all.
        EXPECT_EQ(i.markers->splices.size(), c.frames == 0 ? 0 : c.boundaries.size() + 1) << c.what;
    }
    const auto shared = inspect_ok(reel_with(2000, {at(3, 1000), at(5, 1000)},
                                             {label_entry(5, text_bytes("five"))}));
    // The shared-frame splice lists both ids; 3 has no label, so the label comes from 5, the only
    // one, at index 0.
    EXPECT_EQ(shared.markers->splices[1].ids, (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(shared.markers->splices[1].label, 0u);  // 3 has no label, so 5's
    const auto zero = inspect_ok(reel_with(0, {at(0, 0), at(1, 5)}));
    // With zero frames, a point at frame 0 counts as at zero, and frame 5 is past the end.
    EXPECT_EQ(zero.markers->at_zero, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(zero.markers->past_end, (std::vector<std::uint32_t>{1}));
}

TEST(InspectReport, FramesOfTheDataChunk) {
    {  // no cue chunk: one splice, and every label is without a cue
        const auto i = inspect_ok(Riff()
                                      .chunk("fmt ", float_stereo_fmt())
                                      .chunk("data", zero_samples(1000))
                                      .chunk("LIST", list_body("adtl", {label_entry(4, text_bytes("x"))}))
                                      .bytes());
        // Without a cue chunk the whole data is one splice, and the label for cue 4 matches
        // nothing.
        EXPECT_EQ(i.markers->splices, (std::vector<Splice>{{{}, {}, 0, 1000}}));
        EXPECT_EQ(i.markers->convention, MarkerConvention::NoMarkers);
        EXPECT_EQ(i.findings, (std::vector<Finding>{finding::LabelWithoutCue{4}}));
    }
    {
        // A block of 4 in 10 bytes gives 2 whole frames and 2 bytes over, which raises
        // PartialFrame.
        const auto i = inspect_ok(Riff().chunk("fmt ", fmt_body(1, 2, 8000, 32000, 4, 16)).chunk("data", Bytes(10, 0)).bytes());
        EXPECT_EQ(i.data->frames, 2u);
        EXPECT_EQ(i.findings, (std::vector<Finding>{finding::PartialFrame{2}}));
    }
    {
        // A zero block_align leaves frames unknown, so no markers are derived.
        const auto i = inspect_ok(Riff().chunk("fmt ", fmt_body(1, 0, 8000, 0, 0, 16)).chunk("data", Bytes(10, 0)).bytes());
        EXPECT_FALSE(i.data->frames);
        EXPECT_FALSE(i.markers);
        EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"ZeroBlockAlign"}));
    }
    {
        // A data chunk with no fmt chunk is reported, but its frames cannot be computed.
        const auto i = inspect_ok(Riff().chunk("data", Bytes(16, 0)).bytes());
        EXPECT_TRUE(i.data);
        EXPECT_FALSE(i.data->frames);
        EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"NoFormat"}));
    }
    {
        // Zero frames and no points give markers with no splices.
        const auto i = inspect_ok(reel_with(0, {}));
        EXPECT_EQ(i.data->frames, 0u);
        EXPECT_TRUE(i.markers->splices.empty());
    }
}

TEST(InspectReport, CueCutOrTooLargeToRead) {
    {  // a cue chunk cut after two of its three points
        Bytes b = reel_with(400, {at(0, 100), at(1, 200), at(2, 400)});
        // 24 bytes is one cue point, so cutting them leaves two points and a cue chunk shorter
        // than its stated size. Markers are still derived from the two points that were read.
        b.resize(b.size() - 24);
        const auto i = inspect_ok(b);
        EXPECT_EQ(i.cue->points.size(), 2u);
        EXPECT_FALSE(i.cue->complete);
        EXPECT_FALSE(i.markers->complete);
        EXPECT_EQ(i.markers->boundaries, (std::vector<std::uint64_t>{100, 200}));
        EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"RiffSizeBeyondFile", "ChunkCut"}));
    }
    {  // too large to read: no cue, no markers, labels not tested
        Bytes b = Riff()
                      .chunk("fmt ", float_stereo_fmt())
                      .chunk("data", zero_samples(10))
                      .chunk("LIST", list_body("adtl", {label_entry(7, text_bytes("x"))}))
                      .chunk_declared("cue ", 2'000'000, cue_body({at(0, 10)}))
                      .bytes();
        const auto i = inspect_ok(b);
        EXPECT_FALSE(i.cue);
        EXPECT_FALSE(i.markers);
        EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"ChunkCrossesRiffEnd", "ChunkTooLarge", "ChunkCut"}));
    }
}

TEST(InspectFindings, CollectorKeepsUpToItsLimit) {
    tessal_morphagene::inspect::findings::Collector c;
    // 1,024 pushes fill the collector exactly, with nothing dropped.
    for (int k = 0; k < 1023; ++k) c.push(finding::NoData{});
    c.push(finding::SharedMarkerFrame{1, {1, 2}});
    EXPECT_EQ(c.findings().size(), 1024u);
    EXPECT_EQ(c.dropped(), 0u);
    // Past the limit, pushes are only counted, whatever their kind.
    c.push(finding::NoFormat{});
    c.push(finding::SharedMarkerFrame{2, {3, 4}});
    EXPECT_EQ(c.findings().size(), 1024u);
    EXPECT_EQ(c.dropped(), 2u);
}

TEST(InspectFindings, DroppedFindingsCloseTheList) {
    for (std::uint32_t raised : {1024u, 1030u}) {
        std::vector<Point> points;
        // Each point's position 0 differs from its sample offset k + 1, so each point raises one
        // finding. One extra frame keeps every offset inside the data.
        for (std::uint32_t k = 0; k < raised; ++k) points.push_back(Point{k, 0, "data", 0, 0, k + 1});
        const auto i = inspect_ok(reel_with(raised + 1, points));
        if (raised == 1024) {
            EXPECT_EQ(i.findings.size(), 1024u);
            EXPECT_FALSE(std::holds_alternative<finding::FindingsDropped>(i.findings.back()));
        } else {
            EXPECT_EQ(i.findings.size(), 1025u);
            // The 1,024 kept findings are followed by one FindingsDropped carrying the limit and
            // the 6 findings past it.
            EXPECT_EQ(i.findings.back(), Finding(finding::FindingsDropped{1024, 6}));
        }
    }
}

TEST(InspectFindings, DebugFormsCarryTheFields) {
    using tessal_morphagene::inspect::findings::debug;
    EXPECT_EQ(debug(finding::NoFormat{}), "NoFormat");
    // The identifier's bytes appear as decimals, as FourCc::debug renders them.
    EXPECT_EQ(debug(finding::ChunkCut{FourCc::of("data"), 8, 36, 4}),
              "ChunkCut { id: FourCc([100, 97, 116, 97]), size: 8, offset: 36, present: 4 }");
    EXPECT_EQ(debug(finding::SharedMarkerFrame{7, {1, 2}}), "SharedMarkerFrame { frame: 7, ids: [1, 2] }");
    EXPECT_EQ(debug(finding::FormatMismatch{"channels", 2, 1}),
              "FormatMismatch { field: \"channels\", expected: 2, actual: 1 }");
}

}  // namespace report_test
