/*
 * Tests AudioSource over a 20-byte file whose byte i holds 100 + i, behind a 44-byte header of
 * sevens. Reads stop at each segment boundary, seeks outside 0..size fail without moving the
 * position, and a region running past the file's end fails the read. It also checks read_at on
 * short files and the text of DecodeError kinds.
 */
#include "media/decoding/source.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "media/testing/audio_fixtures.hpp"

namespace source_test {

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::testing::fixtures;

OwnedFd open_read(const std::filesystem::path& path) {
    return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

class Source : public ::testing::Test {
protected:
    void SetUp() override {
        Bytes file(20);
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(100 + i);
        write_file(dir / "f", file);
    }
    // Every source has the same 44-byte header, so its size is 44 + region_length + zeros.
    AudioSource make(std::uint64_t region_start, std::uint64_t region_length, std::uint64_t zeros) {
        return AudioSource(Bytes(44, 7), region_start, region_length, zeros, open_read(dir / "f"));
    }
    TempDir dir;
};

// With region 3..10 and one zero the stream is 44 + 7 + 1 = 52 bytes; a 100-byte buffer still gets
// 44, then 7 (file bytes 103 to 109), then 1, then 0, because a read never crosses a segment's
// end.
TEST_F(Source, ServesHeaderRegionThenZerosOneByteAtATime) {
    AudioSource source = make(3, 7, 1);
    EXPECT_EQ(source.size(), 52u);
    Bytes buf(100, 0xEE);
    auto n = source.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 44u);
    EXPECT_EQ(buf[43], 7);
    n = source.read(buf);
    ASSERT_TRUE(n);
    ASSERT_EQ(*n, 7u);
    EXPECT_EQ(buf[0], 103);
    EXPECT_EQ(buf[6], 109);
    buf[0] = 0xEE;
    n = source.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(buf[0], 0);
    n = source.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(*source.read(std::span<std::uint8_t>{}), 0u);
}

// From 52, Current -53 would go below zero and Current INT64_MAX past the end; Current -8 lands on
// 44, the first region byte, which is file offset 3.
TEST_F(Source, SeeksWithinTheStreamOnly) {
    AudioSource source = make(3, 7, 1);
    EXPECT_EQ(source.seek(SeekFrom::End, 0), 52u);
    Bytes buf(4);
    EXPECT_EQ(*source.read(buf), 0u);
    auto past = source.seek(SeekFrom::End, 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "audio seek outside source");
    EXPECT_EQ(source.position(), 52u);
    EXPECT_FALSE(source.seek(SeekFrom::Current, -53));
    EXPECT_FALSE(source.seek(SeekFrom::Current, INT64_MAX));
    EXPECT_FALSE(source.seek(SeekFrom::Start, 53));
    EXPECT_EQ(source.seek(SeekFrom::Current, -8), 44u);
    ASSERT_TRUE(source.read_exact(buf));
    EXPECT_EQ(buf, (Bytes{103, 104, 105, 106}));
    EXPECT_EQ(source.seek(SeekFrom::Start, 0), 0u);
}

// Region 15..25 asks for 10 bytes of a 20-byte file; only 5 exist, so the read fails rather than
// returning a short count.
TEST_F(Source, RegionPastTheFileEndFailsTheRead) {
    AudioSource source = make(15, 10, 0);
    ASSERT_TRUE(source.seek(SeekFrom::Start, 44));
    Bytes buf(10);
    auto n = source.read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "failed to fill whole buffer");
}

// A 3-byte file cannot give four bytes at offset 0; the 20-byte file gives 116 at offset 16 but
// only three bytes at 17.
TEST_F(Source, ReadAt) {
    write_file(dir / "three", Bytes{1, 2, 3});
    OwnedFd fd = open_read(dir / "three");
    auto r = read_at(fd.get(), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::Truncated);
    OwnedFd f = open_read(dir / "f");
    r = read_at(f.get(), 16);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 116);
    EXPECT_EQ(read_at(f.get(), 17).error(), DecodeError::Truncated);
}

TEST(DecodeErrorText, IsTheKindNameAlone) {
    EXPECT_EQ(text(DecodeError::SourceChanged), "SourceChanged");
    EXPECT_EQ(text(DecodeError::InvalidFrame), "InvalidFrame");
    EXPECT_EQ(text(DecodeError::NonFinite), "NonFinite");
    EXPECT_EQ(debug(DecodeError::SourceChanged), "SourceChanged");
}

}  // namespace

}  // namespace source_test
