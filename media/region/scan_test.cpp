/*
 * Tests the region scan on files built byte by byte. Each layout is written to a temporary file,
 * opened and scanned. The composed header fields, the audio bounds and the refusals are checked
 * against values worked out from the chunk sizes. WAVE, AIFF and FLAC each have success cases, and
 * a table covers the layouts that give Malformed, Truncated or Limit.
 */
#include "media/region/scan.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "media/testing/audio_fixtures.hpp"

namespace region_scan_test {

namespace {

using namespace tessal_media::region;
using tessal_media::decoding::DecodeError;
using tessal_media::inspection::ContainerKind;
using namespace tessal_media::testing::fixtures;

// Each scan rewrites the same file f in the fixture's directory, so one case never sees another's
// bytes; working defaults to the file size.
class Scan : public ::testing::Test {
protected:
    std::expected<AudioRegion, DecodeError> scan_bytes(const Bytes& bytes, ContainerKind kind,
                                                       std::optional<std::uint64_t> working = {}) {
        write_file(dir / "f", bytes);
        const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        auto result = scan(fd, working.value_or(bytes.size()), kind);
        ::close(fd);
        return result;
    }
    TempDir dir;
};

// These read a 32-bit header field, little-endian for RIFF and big-endian for FORM.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST_F(Scan, WaveWithOddDataAndOtherChunks) {
    // The LIST chunk (8 + 10) and the fmt chunk (8 + 16) come before data, so its body starts at
    // 12 + 18 + 24 + 8 = 62. The junk chunk after data is walked but left out of the header.
    Bytes chunks = le_chunk("LIST", Bytes(10, 1));
    append(chunks, le_chunk("fmt ", fmt_body(1, 1, 8'000, 8)));
    append(chunks, le_chunk("data", Bytes(4'001, 2)));
    append(chunks, le_chunk("junk", Bytes(3, 3)));
    const Bytes file = riff("WAVE", chunks);
    auto region = scan_bytes(file, ContainerKind::Wave);
    ASSERT_TRUE(region);
    const Bytes& h = region->header;
    // The header is 12 container bytes, 8 + 16 for fmt and 8 for the data head: 44 in all.
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(le32(h, 4), 4'038u);
    EXPECT_EQ(le32(h, 16), 16u);
    EXPECT_TRUE(std::equal(h.begin() + 20, h.begin() + 36, fmt_body(1, 1, 8'000, 8).begin()));
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    EXPECT_EQ(le32(h, 40), 4'001u);
    EXPECT_EQ(region->start, 12u + 18u + 24u + 8u);
    EXPECT_EQ(region->length, 4'001u);
    EXPECT_EQ(region->trailing_zeros, 1u);
    // Header, audio and pad byte add up to 4,038 + 8, the declared RIFF size plus its eight-byte
    // head.
    EXPECT_EQ(h.size() + region->length + region->trailing_zeros, 4'046u);
}

TEST_F(Scan, AiffSkipsTheSoundDataOffset) {
    // The offset of 8 is skipped together with the two 4-byte fields, so 16 of the 1,000 body
    // bytes go and 984 remain.
    Bytes ssnd;
    put_be32(ssnd, 8);
    put_be32(ssnd, 0);
    ssnd.resize(1'000, 9);
    Bytes chunks = be_chunk("COMM", comm_body(1, 492, 16, 44'100));
    append(chunks, be_chunk("SSND", ssnd));
    const Bytes file = form("AIFF", chunks);
    auto region = scan_bytes(file, ContainerKind::Aiff);
    ASSERT_TRUE(region);
    const Bytes& h = region->header;
    // The header is 12 + 26 for COMM (an 18-byte body) + 8 for the SSND head + 8 restored fields =
    // 54. The SSND size of 992 counts the restored fields, and the FORM size is 28 + 18 + 984 =
    // 1,030.
    ASSERT_EQ(h.size(), 54u);
    EXPECT_EQ(be32(h, 4), 1'030u);
    EXPECT_EQ(be32(h, 16), 18u);
    EXPECT_EQ(std::string(h.begin() + 38, h.begin() + 42), "SSND");
    EXPECT_EQ(be32(h, 42), 992u);
    EXPECT_EQ(be32(h, 46), 0u);
    EXPECT_EQ(be32(h, 50), 0u);
    EXPECT_EQ(region->start, 12u + 26u + 8u + 16u);
    EXPECT_EQ(region->length, 984u);
    EXPECT_EQ(region->trailing_zeros, 0u);
}

TEST_F(Scan, AiffEndingWithoutThePadByteOfAnOddSoundChunk) {
    Bytes ssnd;
    put_be32(ssnd, 0);
    put_be32(ssnd, 0);
    // A 17-byte SSND body is odd, so form adds a pad byte, which is removed next.
    ssnd.resize(8 + 9, 7);  // three frames of 24-bit mono
    Bytes chunks = be_chunk("COMM", comm_body(1, 3, 24, 44'100));
    append(chunks, be_chunk("SSND", ssnd));
    Bytes file = form("AIFF", chunks);
    // This drops the pad byte and lowers the FORM size through its low byte (byte 7, big-endian)
    // to match.
    file.pop_back();
    file[7] -= 1;
    auto region = scan_bytes(file, ContainerKind::Aiff);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->start, 12u + 26u + 16u);
    EXPECT_EQ(region->length, 9u);
    EXPECT_EQ(region->trailing_zeros, 1u);
    // One byte of the sound itself missing as well: still cut short.
    file.pop_back();
    file[7] -= 1;
    auto cut = scan_bytes(file, ContainerKind::Aiff);
    // Now end - 1 lies one byte past working, which the missing-pad allowance does not cover.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), DecodeError::Truncated);
}

TEST_F(Scan, RefusedChunkLayouts) {
    const Bytes fmt = le_chunk("fmt ", fmt_body(1, 1, 8'000, 8));
    auto wave = [&](std::initializer_list<Bytes> parts) {
        Bytes chunks;
        for (const auto& p : parts) append(chunks, p);
        return riff("WAVE", chunks);
    };
    const Bytes data = le_chunk("data", Bytes(4, 0));
    Bytes ssnd_offset_beyond;
    put_be32(ssnd_offset_beyond, 100);
    put_be32(ssnd_offset_beyond, 0);
    // An SSND body of just its two fields, with offset 100, points 108 bytes in, past its 8-byte
    // body.
    Bytes aiff_chunks = be_chunk("COMM", comm_body(1, 0, 16, 44'100));
    append(aiff_chunks, be_chunk("SSND", ssnd_offset_beyond));
    Bytes many;
    // 4,100 empty junk chunks run the header count past max_region_chunks before any chunk ends at
    // working.
    for (int i = 0; i < 4'100; ++i) append(many, le_chunk("junk", {}));

    struct Case {
        const char* what;
        Bytes file;
        ContainerKind kind;
        std::optional<std::uint64_t> working;
        DecodeError want;
    };
    // The fmt chunk (24) and data chunk (12) after the 12-byte head make 48 bytes. A working
    // length of 47 therefore cuts the data chunk, and at 40 the data head would start at 36 with
    // only 4 bytes left.
    const Case cases[] = {
        {"fmt of 42 bytes", wave({le_chunk("fmt ", Bytes(42, 0)), data}), ContainerKind::Wave, {},
         DecodeError::Malformed},
        {"second fmt", wave({fmt, fmt, data}), ContainerKind::Wave, {}, DecodeError::Malformed},
        {"second data", wave({fmt, data, data}), ContainerKind::Wave, {}, DecodeError::Malformed},
        {"no data", wave({fmt}), ContainerKind::Wave, {}, DecodeError::Malformed},
        {"no fmt", wave({data}), ContainerKind::Wave, {}, DecodeError::Malformed},
        {"last chunk one byte past the working length", wave({fmt, data}), ContainerKind::Wave,
         12u + 24u + 12u - 1u, DecodeError::Truncated},
        {"working length inside a chunk header", wave({fmt, data}), ContainerKind::Wave, 40u,
         DecodeError::Truncated},
        {"SSND offset beyond its chunk", form("AIFF", aiff_chunks), ContainerKind::Aiff, {},
         DecodeError::Malformed},
        {"4,100 chunks", wave({fmt, data, many}), ContainerKind::Wave, {}, DecodeError::Limit},
    };
    for (const auto& c : cases) {
        auto r = scan_bytes(c.file, c.kind, c.working);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    // Chunks after "data" that end exactly at the working length are fine.
    EXPECT_TRUE(scan_bytes(wave({fmt, data, le_chunk("junk", Bytes(5, 0))}), ContainerKind::Wave));
}

// Builds the marker, then a STREAMINFO block that is flagged last only when nothing follows it,
// then the given blocks, then frame_bytes bytes of 0xAA as the audio.
Bytes flac_file(const std::vector<Bytes>& blocks_after, std::size_t frame_bytes) {
    Bytes out;
    append(out, "fLaC");
    append(out, flac_block_header(blocks_after.empty(), 0, 34));
    append(out, streaminfo(4096, 4096, 48'000, 2, 16, 10));
    for (const auto& b : blocks_after) append(out, b);
    out.resize(out.size() + frame_bytes, 0xAA);
    return out;
}

TEST_F(Scan, FlacHidesEveryOtherMetadataBlock) {
    std::vector<Bytes> blocks;
    // A 2,000,000-byte block still fits the 24-bit length field and must be passed over without
    // entering the header.
    Bytes picture = flac_block_header(false, 6, 2'000'000);
    picture.resize(4 + 2'000'000, 1);
    blocks.push_back(picture);
    Bytes comment = flac_block_header(false, 4, 10);
    comment.resize(14, 2);
    blocks.push_back(comment);
    Bytes last = flac_block_header(true, 1, 20);
    last.resize(24, 0);
    blocks.push_back(last);
    const Bytes file = flac_file(blocks, 100);
    auto region = scan_bytes(file, ContainerKind::Flac);
    ASSERT_TRUE(region);
    // Only the 4 marker bytes and the 4 + 34 STREAMINFO bytes remain, with the last-block flag set
    // even though the file's STREAMINFO was not last.
    ASSERT_EQ(region->header.size(), 42u);
    EXPECT_EQ(region->header[4], 0x80);
    EXPECT_TRUE(std::equal(region->header.begin() + 8, region->header.end(), file.begin() + 8));
    EXPECT_EQ(region->start, file.size() - 100);
    EXPECT_EQ(region->length, 100u);
    EXPECT_EQ(region->trailing_zeros, 0u);

    // 4,100 non-last blocks after STREAMINFO use up the header budget before any last block
    // appears.
    std::vector<Bytes> endless(4'100, flac_block_header(false, 1, 0));
    auto r = scan_bytes(flac_file(endless, 10), ContainerKind::Flac);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::Limit);

    Bytes not_streaminfo = flac_file({}, 10);
    // Byte 7 is the low byte of the STREAMINFO length, so 34 becomes 33.
    not_streaminfo[7] = 33;
    r = scan_bytes(not_streaminfo, ContainerKind::Flac);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::Malformed);

    // A last block claiming 50 bytes, with only 10 bytes after its head, runs past working.
    r = scan_bytes(flac_file({flac_block_header(true, 1, 50)}, 10), ContainerKind::Flac);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::Truncated);
}

}  // namespace

}  // namespace region_scan_test
