// Splice boundaries and the byte layout of a reel file.
#include <gtest/gtest.h>

#include "morphagene/testing/reel_writing.hpp"
#include "morphagene/write/layout.hpp"

namespace layout_test {

using namespace tessal_morphagene::testing;
namespace refusal = tessal_morphagene::write::markers::refusal;
using tessal_morphagene::write::layout::w1_layout;
using tessal_morphagene::write::markers::MarkerRefusal;

// Each case expects acceptance or exactly the first refusal. The frame limit is tested before the
// boundaries, so {8,388,609, {0, 0}} reports FramesExceedLimit. Within the boundaries, each one's
// range is tested before its order against the one before it. So {12, 3} reports 12 out of range,
// while {3, 2, 0} reports 3,2 not increasing before 0 is reached.
TEST(ReelMarkers, FirstFailingTestDecides) {
    struct Case {
        std::uint64_t frames;
        std::vector<std::uint64_t> boundaries;
        std::optional<MarkerRefusal> refusal;
    };
    std::vector<std::uint64_t> b299, b300;
    // b299 gets 10..2990, and b300 gets only 3000 from this loop.
    for (std::uint64_t k = 1; k <= 300; ++k) (k <= 299 ? b299 : b300).push_back(k * 10);
    // b300 becomes 10..3000, which is 300 boundaries. With frames 3001 that makes 301 splices, one
    // over the 300 allowed.
    b300.insert(b300.begin(), b299.begin(), b299.end());
    // 8,388,608 frames pass and one more is refused; 0 is out of range for any frame count.
    const Case cases[] = {
        {8'388'608, {}, std::nullopt},
        {0, {}, std::nullopt},
        {8'388'609, {0, 0}, MarkerRefusal{refusal::FramesExceedLimit{8'388'609, 8'388'608}}},
        {3000, b299, std::nullopt},
        {3001, b300, MarkerRefusal{refusal::TooManySplices{301, 300}}},
        {10, {5, 5}, MarkerRefusal{refusal::BoundariesNotIncreasing{5, 5}}},
        {10, {7, 3}, MarkerRefusal{refusal::BoundariesNotIncreasing{7, 3}}},
        {10, {0, 3}, MarkerRefusal{refusal::BoundaryOutOfRange{0, 10}}},
        {10, {3, 10}, MarkerRefusal{refusal::BoundaryOutOfRange{10, 10}}},
        {10, {12, 3}, MarkerRefusal{refusal::BoundaryOutOfRange{12, 10}}},
        {10, {3, 2, 0}, MarkerRefusal{refusal::BoundariesNotIncreasing{3, 2}}},
        {0, {0}, MarkerRefusal{refusal::BoundaryOutOfRange{0, 0}}},
    };
    for (const auto& c : cases) {
        const auto m = tessal_morphagene::write::markers::ReelMarkers::create(c.frames, c.boundaries);
        if (!c.refusal) {
            ASSERT_TRUE(m) << m.error().debug();
            EXPECT_EQ(m->frames(), c.frames);
            EXPECT_EQ(m->boundaries(), c.boundaries);
        } else {
            ASSERT_FALSE(m) << c.refusal->debug();
            EXPECT_EQ(m.error(), *c.refusal) << m.error().debug();
        }
    }
    EXPECT_EQ((MarkerRefusal{refusal::TooManySplices{301, 300}}.debug()), "TooManySplices { splices: 301, max: 300 }");
    EXPECT_EQ((MarkerRefusal{refusal::BoundaryOutOfRange{12, 10}}.debug()), "BoundaryOutOfRange { frame: 12, frames: 10 }");
}

TEST(W1Layout, OneFrameIsTheseBytes) {
    // One frame makes 88 bytes: the 44-byte header, 8 sample bytes, and a 36-byte cue chunk. That
    // chunk is an 8-byte chunk header, a 4-byte count and one 24-byte point.
    const auto layout = w1_layout(markers_of(1, {}));
    ASSERT_TRUE(layout);
    const Bytes header = {0x52, 0x49, 0x46, 0x46, 0x50, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
                          0x20, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xDC,
                          0x05, 0x00, 0x08, 0x00, 0x20, 0x00, 0x64, 0x61, 0x74, 0x61, 0x08, 0x00, 0x00, 0x00};
    const Bytes cue = {0x63, 0x75, 0x65, 0x20, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x61, 0x74, 0x61,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(layout->header, header);
    EXPECT_EQ(layout->trailer, cue);
    EXPECT_EQ(layout->data_length, 8u);
    EXPECT_EQ(layout->pad, 0u);
    EXPECT_EQ(layout->total_length, 88u);
}

TEST(W1Layout, AgreesWithTheFormatForEveryShape) {
    struct Case {
        std::uint32_t frames;
        std::vector<std::uint32_t> boundaries;
        std::uint64_t total;
    };
    std::vector<std::uint32_t> many;
    for (std::uint32_t k = 1; k <= 299; ++k) many.push_back(k * 28'000);
    // 96,000 frames with one boundary: 44 + 768,000 + (8 + 4 + 2 * 24) = 768,104. The largest
    // case: 44 + 67,108,864 + 7,212 = 67,116,120.
    const Case cases[] = {
        {0, {}, 44},
        {1, {}, 88},
        {96'000, {48'000}, 768'104},
        {10, {1, 2, 9}, 8 * 10 + 24 * 3 + 80},
        {8'388'608, many, 67'116'120},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint64_t> wide(c.boundaries.begin(), c.boundaries.end());
        const auto layout = w1_layout(markers_of(c.frames, wide));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->total_length, c.total) << c.frames;
        // Layout lengths are still checked for the large case; only the byte-for-byte comparison
        // with the hand-built fixture is skipped.
        if (c.frames > 100'000) continue;  // the fixture would build the whole file
        const Bytes file = w1_reel(c.frames, c.boundaries);
        ASSERT_EQ(file.size(), c.total);
        EXPECT_EQ(layout->header, Bytes(file.begin(), file.begin() + 44)) << c.frames;
        // The trailer is everything after the header and 8 bytes per frame.
        EXPECT_EQ(layout->trailer, Bytes(file.begin() + 44 + 8 * c.frames, file.end())) << c.frames;
    }
    const auto largest = w1_layout(markers_of(8'388'608, std::vector<std::uint64_t>(many.begin(), many.end())));
    // 300 points: 8 + 4 + 300 * 24 = 7,212.
    EXPECT_EQ(largest->trailer.size(), 7'212u);
    // The data chunk's size field holds 8,388,608 * 8.
    EXPECT_EQ(get_u32(largest->header, 40), 67'108'864u);
}

}  // namespace layout_test
