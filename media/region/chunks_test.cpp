/*
 * Tests chunk encoding and WAVE layout by reading fields back from the produced bytes at fixed
 * offsets. The ChunkList tests cover the pad byte and the exact size limit. The RiffWaveLayout
 * tests check each header field for a float stereo file, and the placement of pre-data chunks.
 * They also cover the pad after odd data, each refusal, and the largest file whose RIFF size still
 * fits 32 bits.
 */
#include "media/region/chunks.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace chunks_test {

namespace {

using namespace tessal_media::region;
using namespace tessal_media::region::chunks;

// These read little-endian values. The top byte is widened to 32 bits before the shift by 24, so
// it never shifts into the sign bit of an int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(ChunkList, OddPayloadGetsLengthAndPadByte) {
    ChunkList list;
    const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5};
    ASSERT_TRUE(list.push("abcd", payload));
    const std::vector<std::uint8_t> want{'a', 'b', 'c', 'd', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
    EXPECT_EQ(list.bytes(), want);
}

TEST(ChunkList, GrowsToTheLimitExactlyAndNoFurther) {
    ChunkList list;
    // A payload of limit - 18 bytes is even, so with its 8-byte header the list holds exactly
    // limit - 10.
    std::vector<std::uint8_t> big(max_chunk_list_bytes - 8 - 10);
    ASSERT_TRUE(list.push("big ", big));
    // 10 bytes left: a 3-byte payload takes 8 + 3 + 1 pad = 12.
    const std::vector<std::uint8_t> three{7, 7, 7};
    auto refused = list.push("xtra", three);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RegionError::Limit);
    // The refused push left the size untouched.
    EXPECT_EQ(list.size(), max_chunk_list_bytes - 10);
    const std::vector<std::uint8_t> one{7};
    // 8 + 1 + pad = 10: exactly the limit.
    ASSERT_TRUE(list.push("last", one));
    EXPECT_EQ(list.size(), max_chunk_list_bytes);
    // Even an empty payload needs 8 header bytes, and none are left.
    EXPECT_FALSE(list.push("more", {}));
    EXPECT_EQ(list.size(), max_chunk_list_bytes);
}

TEST(RiffWaveLayout, ReelShapedFileWithTrailingCueChunk) {
    ChunkList after;
    ASSERT_TRUE(after.push("cue ", std::vector<std::uint8_t>(28, 0xAB)));
    ASSERT_EQ(after.size(), 36u);
    // Float stereo at 32 bits has block align 8, so 64 bytes are 8 frames. The total is 44 + 36 +
    // 64 = 144 and the RIFF size is 136.
    auto layout = RiffWaveLayout::create({48'000, 3, 2, 32}, ChunkList{}, 64, after);
    ASSERT_TRUE(layout);
    const auto& h = layout->header;
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(std::memcmp(h.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(h, 4), 136u);
    EXPECT_EQ(std::memcmp(h.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(h, 16), 16u);
    EXPECT_EQ(le16(h, 20), 3u);
    EXPECT_EQ(le16(h, 22), 2u);
    EXPECT_EQ(le32(h, 24), 48'000u);
    EXPECT_EQ(le32(h, 28), 384'000u);
    EXPECT_EQ(le16(h, 32), 8u);
    EXPECT_EQ(le16(h, 34), 32u);
    EXPECT_EQ(std::memcmp(h.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(h, 40), 64u);
    EXPECT_EQ(layout->trailer, after.bytes());
    EXPECT_EQ(layout->data_length, 64u);
    EXPECT_EQ(layout->pad, 0u);
    EXPECT_EQ(layout->total_length, 144u);
}

TEST(RiffWaveLayout, PreDataChunksSitBetweenFormatAndData) {
    ChunkList before;
    // 8 + 3 + 1 pad makes 12 list bytes, which move the data id to offset 48 and its length to 52.
    // The total is 44 + 12 + 10 = 66.
    ASSERT_TRUE(before.push("LIST", std::vector<std::uint8_t>{1, 2, 3}));
    auto layout = RiffWaveLayout::create({44'100, 1, 1, 16}, before, 10, ChunkList{});
    ASSERT_TRUE(layout);
    const auto& h = layout->header;
    ASSERT_EQ(h.size(), 44u + 12u);
    EXPECT_TRUE(std::equal(before.bytes().begin(), before.bytes().end(), h.begin() + 36));
    EXPECT_EQ(std::memcmp(h.data() + 48, "data", 4), 0);
    EXPECT_EQ(le32(h, 52), 10u);
    EXPECT_EQ(layout->total_length, 66u);
    EXPECT_EQ(le32(h, 4), 58u);
}

TEST(RiffWaveLayout, OddEightBitDataGetsAPadByte) {
    // 9 bytes of 8-bit mono data need one pad byte: the total is 44 + 9 + 1 = 54 and the RIFF size
    // is 46.
    auto layout = RiffWaveLayout::create({8'000, 1, 1, 8}, ChunkList{}, 9, ChunkList{});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->pad, 1u);
    EXPECT_EQ(layout->total_length, 54u);
    EXPECT_EQ(le32(layout->header, 4), 46u);
}

TEST(RiffWaveLayout, Refusals) {
    struct Case {
        const char* what;
        WaveFormat format;
        std::uint64_t data_length;
        std::size_t before_bytes;
        std::size_t after_bytes;
        RegionError want;
    };
    // Zero channels make block align zero, so any data is refused. 2^32 - 1 bytes of 8-bit data,
    // plus the pad and header, total 2^32 + 44, past 2^32 + 7.
    const Case cases[] = {
        {"partial block", {48'000, 3, 2, 32}, 63, 0, 0, RegionError::InvalidSamples},
        {"data without blocks", {48'000, 1, 0, 16}, 2, 0, 0, RegionError::InvalidSamples},
        {"data of 2^32 bytes", {48'000, 3, 2, 32}, 1ull << 32, 0, 0, RegionError::Limit},
        {"lists over the limit together", {48'000, 3, 2, 32}, 8, 600'000, 600'000,
         RegionError::Limit},
        {"RIFF size past 32 bits", {48'000, 1, 1, 8}, (1ull << 32) - 1, 0, 0, RegionError::Limit},
    };
    for (const auto& c : cases) {
        ChunkList before, after;
        // One chunk of size - 8 payload bytes gives a list of exactly the requested even size,
        // such as 600,000.
        if (c.before_bytes) {
            ASSERT_TRUE(before.push("pre ", std::vector<std::uint8_t>(c.before_bytes - 8)));
        }
        if (c.after_bytes) {
            ASSERT_TRUE(after.push("post", std::vector<std::uint8_t>(c.after_bytes - 8)));
        }
        auto layout = RiffWaveLayout::create(c.format, before, c.data_length, after);
        ASSERT_FALSE(layout) << c.what;
        EXPECT_EQ(layout.error(), c.want) << c.what;
    }
}

TEST(RiffWaveLayout, LargestFileWhoseRiffSizeFits) {
    // 8-bit mono: total = 44 + data + pad, and total - 8 must fit 32 bits.
    const std::uint64_t fits = (1ull << 32) - 38;  // total 2^32 + 6
    auto layout = RiffWaveLayout::create({8'000, 1, 1, 8}, ChunkList{}, fits, ChunkList{});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->total_length, (1ull << 32) + 6);
    EXPECT_EQ(le32(layout->header, 4), 0xFFFF'FFFEu);
    auto over = RiffWaveLayout::create({8'000, 1, 1, 8}, ChunkList{}, fits + 1, ChunkList{});
    ASSERT_FALSE(over);  // odd: its pad byte makes the total 2^32 + 8
    EXPECT_EQ(over.error(), RegionError::Limit);
}

TEST(RegionErrorText, IsTheMemberName) {
    EXPECT_EQ(text(RegionError::InvalidSamples), "InvalidSamples");
    EXPECT_EQ(text(RegionError::UnsupportedMetadata), "UnsupportedMetadata");
}

}  // namespace

}  // namespace chunks_test
