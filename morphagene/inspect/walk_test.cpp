// The inspector's refusals and its walk over the chunks of a file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "morphagene/inspect/bytes.hpp"
#include "morphagene/testing/inspect_fixture.hpp"

namespace inspect_walk_test {

using namespace tessal_morphagene::testing;
using tessal_morphagene::inspect::findings::Refusal;
namespace refusal = tessal_morphagene::inspect::findings::refusal;
namespace source = tessal_morphagene::inspect::source;
using report::ChunkKind;
using report::PadByte;

// The first twelve bytes alone decide a refusal: fewer than 12 give TooShort with the length,
// RIFX, RF64 and BW64 give UnsupportedContainer, any other id, even lowercase riff, gives NotRiff,
// and a RIFF whose form is not exactly WAVE gives NotWave.
TEST(InspectRefusal, FirstTwelveBytesDecide) {
    struct Case {
        Bytes bytes;
        Refusal expected;
    };
    // Builds only a 12-byte head, the id, a size of 4 and the form, with no chunk after it.
    auto head = [](std::string_view a, std::string_view form) {
        Bytes b;
        put_id(b, a);
        put_u32(b, 4);
        put_id(b, form);
        return b;
    };
    const Case cases[] = {
        {Bytes(11, 'R'), {refusal::TooShort{11}}},
        {{}, {refusal::TooShort{0}}},
        {head("RIFX", "WAVE"), {refusal::UnsupportedContainer{FourCc::of("RIFX")}}},
        {head("RF64", "WAVE"), {refusal::UnsupportedContainer{FourCc::of("RF64")}}},
        {head("BW64", "WAVE"), {refusal::UnsupportedContainer{FourCc::of("BW64")}}},
        {head("FORM", "AIFF"), {refusal::NotRiff{FourCc::of("FORM")}}},
        {head("riff", "WAVE"), {refusal::NotRiff{FourCc::of("riff")}}},
        {head("RIFF", "AVI "), {refusal::NotWave{FourCc::of("AVI ")}}},
        {head("RIFF", "wave"), {refusal::NotWave{FourCc::of("wave")}}},
    };
    for (const auto& c : cases) {
        const auto r = run_on(c.bytes);
        // On failure the message prints the expected refusal or, below, the one actually returned.
        ASSERT_FALSE(r) << c.expected.debug();
        EXPECT_EQ(r.error(), c.expected) << r.error().debug();
    }
    // debug() prints a FourCc as its four byte values and escapes quotes inside strings, as the Io
    // case shows.
    EXPECT_EQ((Refusal{refusal::NotWave{FourCc::of("AVI ")}}.debug()),
              "NotWave { form: FourCc([65, 86, 73, 32]) }");
    EXPECT_EQ((Refusal{refusal::TooShort{11}}.debug()), "TooShort { length: 11 }");
    EXPECT_EQ((Refusal{refusal::Io{52, "say \"no\""}}.debug()), "Io { offset: 52, message: \"say \\\"no\\\"\" }");
}

// A file that shrinks under the inspector: the length measured up front no
// longer holds, and the failed read refuses the whole inspection with where
// it began.
TEST(InspectRefusal, ReadFailureRefusesWithItsOffset) {
    // The process id in the directory name keeps concurrent test processes apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("reelfile-walk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "shrunk.wav";
    const Bytes reel = w1_reel(4, {2});
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, reel.data(), 36), 36);  // only the header and the fmt chunk
        ::close(fd);
    }
    auto opened = source::ReaderSource::open(path);
    ASSERT_TRUE(opened);
    // Opening measures the file as it is on disk, 36 bytes.
    EXPECT_EQ(opened->length(), 36u);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // This source claims the full reel's length, so the walk expects a data chunk the file cannot
    // supply and its read fails where that chunk's header should start.
    auto claimed = source::ReaderSource::owning(fd, reel.size());
    const auto r = tessal_morphagene::inspect::walk::run(claimed);
    ASSERT_FALSE(r);
    const auto& io = std::get<refusal::Io>(r.error().value);
    EXPECT_EQ(io.offset, 36u);  // the data chunk's header
    EXPECT_FALSE(io.message.empty());

    // A file that does not exist names the operating system's error.
    auto missing = source::ReaderSource::open(dir / "absent.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, source::IoKind::NotFound);
    // The message is expected to carry the operating system's error number in this form.
    EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// The fmt chunk fills bytes 12 to 36; the data chunk's 8-byte header and 800 sample bytes put the
// cue chunk at 44 + 800 = 844, index 2 counting from zero.
TEST(InspectWalk, W1ReelWalksCleanly) {
    const auto i = inspect_ok(w1_reel(100, {10, 50}));
    EXPECT_EQ(chunk_kinds(i), (std::vector{ChunkKind::Format, ChunkKind::Data, ChunkKind::Cue}));
    EXPECT_EQ(i.riff.extent.kind, report::RiffExtent::Kind::Exact);
    EXPECT_FALSE(i.riff.trailing);
    EXPECT_TRUE(i.findings.empty()) << ::testing::PrintToString(kinds(i.findings));
    EXPECT_TRUE(i.complete);
    EXPECT_EQ(i.chunks[1].offset, 36u);
    EXPECT_EQ(i.chunks[2].offset, 44u + 800u);
    EXPECT_EQ(i.chunks[2].index, 2u);
}

// A bare 12-byte RIFF header walks to the end with no chunks: complete, yet both the missing
// format and the missing data are reported.
TEST(InspectWalk, TwelveByteFileHasNoChunks) {
    const auto i = inspect_ok(Riff().bytes());
    EXPECT_TRUE(i.chunks.empty());
    EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"NoFormat", "NoData"}));
    EXPECT_TRUE(i.complete);
}

// Raising the size field by 100 makes the file 100 bytes shorter than declared; the finding pairs
// the declared end, b.size() + 100, with the real size.
TEST(InspectWalk, RiffExtentAgainstTheFile) {
    {
        const auto good = w1_reel(2, {});
        Bytes b = good;
        set_u32(b, 4, get_u32(good, 4) + 100);
        const auto i = inspect_ok(b);
        EXPECT_EQ(i.riff.extent, (report::RiffExtent{report::RiffExtent::Kind::Shorter, 100}));
        ASSERT_FALSE(i.findings.empty());
        EXPECT_EQ(i.findings.front(), Finding(finding::RiffSizeBeyondFile{b.size() + 100, b.size()}));
    }
    {
        // Ten bytes past the RIFF end make the extent 10 longer; they cannot be read as a chunk
        // id, so the walk stops incomplete and the trailing record has an offset but no ids.
        Bytes b = w1_reel(2, {});
        const std::uint64_t end = b.size();
        b.insert(b.end(), 10, 0);
        const auto i = inspect_ok(b);
        EXPECT_EQ(i.riff.extent, (report::RiffExtent{report::RiffExtent::Kind::Longer, 10}));
        EXPECT_EQ(i.findings, (std::vector<Finding>{finding::BeyondRiffEnd{end, end + 10},
                                                    finding::UnreadableChunkId{FourCc{}, end, 10}}));
        EXPECT_FALSE(i.complete);
        ASSERT_TRUE(i.riff.trailing);
        EXPECT_EQ(i.riff.trailing->offset, end);
        EXPECT_TRUE(i.riff.trailing->ids.empty());
    }
}

// The RIFF size is fixed after fmt and data only, so junk and LIST lie past its end: both are
// walked, named as trailing from riff_size + 8, and raise one BeyondRiffEnd.
TEST(InspectWalk, ChunksAfterTheRiffEndAreRecordedAsTrailing) {
    Riff r;
    r.chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(1));
    const std::uint32_t riff_size = static_cast<std::uint32_t>(r.size() - 8);
    r.chunk("junk", text_bytes("ab")).chunk("LIST", list_body("INFO", {}));
    r.riff_size(riff_size);
    const auto i = inspect_ok(r.bytes());
    ASSERT_TRUE(i.riff.trailing);
    EXPECT_EQ(i.riff.trailing->offset, riff_size + 8u);
    EXPECT_EQ(i.riff.trailing->ids, (std::vector{FourCc::of("junk"), FourCc::of("LIST")}));
    EXPECT_TRUE(i.chunks[2].after_end);
    EXPECT_FALSE(i.chunks[1].after_end);
    EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"BeyondRiffEnd"}));
}

// A RIFF size of 44 ends the container at byte 52, 8 bytes after the data header that spans 36 to
// 44; the crossing chunk is reported by its start.
TEST(InspectWalk, ChunkCrossingTheRiffEnd) {
    Riff r;
    r.chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(2));
    r.riff_size(36 + 8);  // the RIFF ends 8 bytes into the samples
    const auto i = inspect_ok(r.bytes());
    EXPECT_EQ(i.findings, (std::vector<Finding>{finding::ChunkCrossesRiffEnd{FourCc::of("data"), 36}}));
}

TEST(InspectWalk, StopsAndPadsAtTheEndOfTheFile) {
    {  // five stray bytes after the last chunk
        Bytes b = Riff().chunk("fmt ", float_stereo_fmt()).raw(Bytes(5, 'x')).bytes();
        const auto i = inspect_ok(b);
        // The fmt chunk ends at 36; five bytes too few for a chunk header become TrailingBytes{36,
        // 5} and the walk stays complete.
        EXPECT_EQ(only<finding::TrailingBytes>(i), (finding::TrailingBytes{36, 5}));
        EXPECT_TRUE(i.complete);
    }
    {  // an odd chunk with its pad byte, then another chunk
        Bytes b = Riff().chunk("abcd", text_bytes("xyz")).chunk("fmt ", float_stereo_fmt()).bytes();
        const auto i = inspect_ok(b);
        ASSERT_EQ(i.chunks.size(), 2u);
        EXPECT_EQ(i.chunks[0].pad, PadByte::Present);
        // The three-byte chunk takes 8 + 3 + 1 bytes with its pad, so fmt starts at 24; the
        // preview is the body in lowercase hex.
        EXPECT_EQ(i.chunks[1].offset, 12u + 8 + 3 + 1);
        EXPECT_EQ(i.chunks[1].kind, ChunkKind::Format);
        EXPECT_EQ(i.chunks[0].preview, "78797a");
    }
    {  // an odd chunk that ends the file without its pad byte
        Bytes b = Riff().chunk("fmt ", float_stereo_fmt()).chunk("abcd", text_bytes("xyz"), false).bytes();
        const auto i = inspect_ok(b);
        EXPECT_EQ(i.chunks.back().pad, PadByte::Missing);
        EXPECT_EQ(only<finding::PadByteMissing>(i), (finding::PadByteMissing{FourCc::of("abcd"), 36}));
        EXPECT_TRUE(i.complete);
    }
    {  // a data chunk that declares more than the file holds
        Bytes b = Riff().chunk("fmt ", float_stereo_fmt()).chunk_declared("data", 800, zero_samples(10)).bytes();
        const auto i = inspect_ok(b);
        // Only 80 of the declared 800 bytes exist; frames follow the declared size, 800 bytes
        // giving 100, while present holds 80.
        EXPECT_EQ(i.chunks.back().present, 80u);
        EXPECT_EQ(only<finding::ChunkCut>(i), (finding::ChunkCut{FourCc::of("data"), 800, 36, 80}));
        EXPECT_FALSE(i.complete);
        ASSERT_TRUE(i.data);
        EXPECT_EQ(i.data->frames, 100u);  // the declared size counts
        EXPECT_EQ(i.data->present, 80u);
    }
}

TEST(InspectWalk, DuplicatesAndOversizedChunks) {
    {
        Bytes second = zero_samples(3);
        second[0] = 0xAB;
        Bytes b = Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(2)).chunk("data", second).bytes();
        const auto i = inspect_ok(b);
        // The second data chunk starts at 60, after the first at 36 with its 16 sample bytes; the
        // walk keeps the first for data, and the preview shows 16 bytes, 32 hex digits.
        EXPECT_EQ(only<finding::DuplicateChunk>(i), (finding::DuplicateChunk{FourCc::of("data"), 60, 36}));
        EXPECT_EQ(i.chunks[2].kind, ChunkKind::Duplicate);
        EXPECT_EQ(i.chunks[2].preview, "ab" + std::string(30, '0'));
        EXPECT_EQ(i.data->offset, 36u);
        EXPECT_EQ(i.data->frames, 2u);
    }
    {
        // A 2 MiB fmt chunk exceeds the 1,048,576-byte limit and is skipped unread, yet it still
        // counts as the first fmt, so the real one is a duplicate; with no format read, frames and
        // markers stay empty.
        Bytes big(2 * 1024 * 1024, 0);
        Bytes b = Riff().chunk("fmt ", big).chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(1)).bytes();
        const auto i = inspect_ok(b);
        EXPECT_EQ(i.findings,
                  (std::vector<Finding>{finding::ChunkTooLarge{FourCc::of("fmt "), 2 * 1024 * 1024, 1'048'576, 12},
                                        finding::DuplicateChunk{FourCc::of("fmt "), 12 + 8 + 2 * 1024 * 1024, 12}}));
        EXPECT_FALSE(i.fmt);  // met but unread: no NoFormat either
        EXPECT_FALSE(i.data->frames);
        EXPECT_FALSE(i.markers);
    }
}

TEST(InspectWalk, ChunkCountIsBounded) {
    // Both counts stop at 1024 chunks; each empty chunk takes 8 bytes, so TooManyChunks names 12 +
    // 8 * 1024 = 8204, where the 1025th begins.
    for (int count : {1025, 4096}) {
        Riff r;
        for (int k = 0; k < count; ++k) r.chunk("tiny", {});
        const auto i = inspect_ok(r.bytes());
        ASSERT_EQ(i.chunks.size(), 1024u) << count;
        EXPECT_EQ(i.findings.front(), Finding(finding::TooManyChunks{1024, 12 + 8 * 1024}));
        EXPECT_FALSE(i.complete);
        EXPECT_EQ(i.chunks.back().index, 1023u);
    }
}

// Previews use lowercase digits, an empty span gives an empty string, and a FourCc's debug form
// lists its byte values.
TEST(InspectWalk, HexPreview) {
    const std::uint8_t b[] = {0x01, 0xAB};
    EXPECT_EQ(tessal_morphagene::inspect::bytes::hex(b), "01ab");
    EXPECT_EQ(tessal_morphagene::inspect::bytes::hex({}), "");
    EXPECT_EQ(FourCc::of("fmt ").debug(), "FourCc([102, 109, 116, 32])");
}

}  // namespace inspect_walk_test
