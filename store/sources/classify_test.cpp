/*
 * Tests recognized against container signatures, and sniff through verdict_of on files written to
 * a temporary directory. The ID3 tags are built byte by byte so that sizes, versions and flags can
 * be varied.
 */
#include "store/sources/classify.hpp"

#include <gtest/gtest.h>

#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::sources_classify_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
using namespace testing;
using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

// The bytes of a literal, zero bytes included.
template <std::size_t N>
Bytes bytes(const char (&text)[N]) {
    // N - 1 drops the literal's terminating zero, while zeros written inside it stay.
    return Bytes(text, text + N - 1);
}

// An ID3v2 tag of `size` bytes after its 10-byte header, the size written in
// four 7-bit bytes.
Bytes id3(std::uint8_t version, std::uint32_t size, std::uint8_t flags = 0) {
    // After "ID3" come the version, a zero revision byte and the flags. The size then goes out in
    // 7-bit groups at shifts 21, 14, 7 and 0, so size 20 writes 0, 0, 0, 20. The body is
    // zero-filled to 10 + size bytes.
    Bytes tag{'I', 'D', '3', version, 0, flags};
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    tag.resize(10 + size, 0);
    return tag;
}

Bytes then(Bytes first, const Bytes& second) {
    fx::append(first, second);
    return first;
}

// Its second byte 0xFB passes sniff's MP3 test: 0xFB & 0xE6 = 0xE2, and 0xFB & 0x18 = 0x18, which
// is not 0x08.
const Bytes mp3_frame{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(Recognized, NamesTheContainersTheDecodersRead) {
    struct Case {
        Bytes head;
        bool recognized;
    };
    const std::vector<Case> cases = {
        {bytes("fLaC"), true},
        {bytes("fLa"), false},
        {bytes("RIFF\0\0\0\0WAVE"), true},
        {bytes("RF64\0\0\0\0WAVE"), true},
        {bytes("BW64\0\0\0\0WAVE"), true},
        {bytes("RIFF\0\0\0\0AVI "), false},
        {bytes("RIFF\0\0\0\0WAV"), false},
        {bytes("FORM\0\0\0\0AIFF"), true},
        {bytes("FORM\0\0\0\0AIFC"), true},
        {bytes("FORM\0\0\0\08SVX"), false},
        {bytes("OggS\0\0\0\0\0\0\0\0"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(classify::recognized(c.head), c.recognized) << c.head.size();
}

TEST(Sniff, TellsCompressedFormatsFromOtherFiles) {
    TempDir dir;
    const Bytes wave = fx::wave16(2, 44'100, 10);
    // Five 4-byte tags before a WAVE file exceed the four that sniff skips, so the verdict is MP3,
    // not UnsupportedEncoding.
    const Bytes five_tags = then(then(then(then(then(id3(3, 4), id3(3, 4)), id3(3, 4)), id3(3, 4)), id3(3, 4)), wave);
    Bytes overlong = id3(3, 4);
    // The last size byte becomes 0x7F, so the tag claims 127 bytes.
    overlong[9] = 0x7F;  // claims 127 bytes where there are 4
    struct Case {
        const char* name;
        Bytes file;
        FileVerdict verdict;
    };
    const FileVerdict mp3{Kind::Unsupported, Recognition::Recognized, Reason::Mp3};
    // In the v4 case, flag 0x10 makes the ten zero bytes count as a footer. In the 0x80 case the
    // head is not a valid tag and is judged by its "ID3" prefix alone.
    const std::vector<Case> cases = {
        {"MP3 behind an ID3 tag", then(id3(3, 20), mp3_frame), mp3},
        {"MP3 without a tag", mp3_frame, mp3},
        {"ID3 v4 tag with a footer", then(then(id3(4, 6, 0x10), Bytes(10, 0)), mp3_frame), mp3},
        {"ID3 tag and nothing known after it", then(id3(2, 8), bytes("nothing at all here")), mp3},
        {"ID3 tag longer than the file", overlong, mp3},
        {"WAV behind an ID3 tag", then(id3(3, 12), wave),
         {Kind::Unsupported, Recognition::Recognized, Reason::UnsupportedEncoding}},
        {"WAV behind five ID3 tags", five_tags, mp3},
        {"AAC", Bytes{0xFF, 0xF1, 0x50, 0x80, 0, 0, 0, 0}, {Kind::Unsupported, Recognition::Recognized, Reason::Aac}},
        {"Ogg", then(bytes("OggS"), Bytes(20, 0)), {Kind::Unsupported, Recognition::Recognized, Reason::Ogg}},
        {"MP4", then(bytes("\0\0\0\x20" "ftypM4A "), Bytes(20, 0)),
         {Kind::Unsupported, Recognition::Recognized, Reason::Mp4}},
        {"nine random bytes", Bytes{0x13, 0x99, 0x02, 0x5A, 0xEE, 0x41, 0x00, 0x7C, 0xB0},
         {Kind::Unsupported, std::nullopt, Reason::NotAudio}},
        {"an ID3 head with a size byte of 0x80", then(then(bytes("ID3\x03\0\0\0\0\0\x80"), Bytes(4, 0)), wave),
         mp3},
        {"text", bytes("just some words in a file\n"), {Kind::Unsupported, std::nullopt, Reason::NotAudio}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "sniffed";
        fx::write_file(path, c.file);
        const FileVerdict verdict = verdict_of(path);
        EXPECT_EQ(verdict, c.verdict) << verdict.debug();
    }
}

}  // namespace
}  // namespace tessal_store::sources::sources_classify_test
