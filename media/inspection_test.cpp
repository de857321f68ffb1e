/*
 * Tests read_properties end to end. Each case writes bytes built by the audio fixtures to a
 * temporary file, opens it, and inspects it through a descriptor with a chosen budget.
 * Table-driven cases check that each refused shape gives its expected error kind. Further tests
 * run external sox and flac commands to check files from real writers.
 */
#include "media/inspection.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "media/testing/audio_fixtures.hpp"

namespace inspection_test {

namespace {

using namespace tessal_media::inspection;
using namespace tessal_media::testing::fixtures;

// Fixture owning a temporary directory; inspect writes to the same path on every call, replacing
// the previous file.
class Inspect : public ::testing::Test {
protected:
    std::expected<AudioProperties, InspectionError> inspect(const Bytes& bytes,
                                                            std::uint64_t budget = default_budget) {
        const auto path = dir / "file";
        write_file(path, bytes);
        return inspect_path(path, budget);
    }
    std::expected<AudioProperties, InspectionError> inspect_path(const std::filesystem::path& path,
                                                                 std::uint64_t budget = default_budget) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // The length comes from seeking to the end and is passed to read_properties as the file's
        // length. The descriptor is closed only after read_properties has returned.
        const auto length = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
        auto result = read_properties(fd, length, budget);
        ::close(fd);
        return result;
    }
    TempDir dir;
};

// Zero-filled sample bytes; only their count matters, since data bodies are never read.
Bytes data_of(std::size_t n) { return Bytes(n, 0); }

// Places the optional extra chunks first, then fmt and data, so a test can put a chunk before fmt.
Bytes wave_with(const Bytes& fmt, const Bytes& data, const Bytes& extra_before = {}) {
    Bytes chunks = extra_before;
    append(chunks, le_chunk("fmt ", fmt));
    append(chunks, le_chunk("data", data));
    return riff("WAVE", chunks);
}

// Checks every field of the result at once through the defaulted equality.
TEST_F(Inspect, PlainSixteenBitStereoWave) {
    const Bytes file = wave_with(fmt_body(1, 2, 48'000, 16), data_of(4'000));
    // 12 bytes of form head, 8 + 16 for fmt and 8 + 4,000 for data; 4,000 bytes of 2 x 2-byte
    // frames give 1,000 frames.
    ASSERT_EQ(file.size(), 4'044u);
    auto p = inspect(file);
    ASSERT_TRUE(p);
    AudioProperties want;
    want.frames = 1'000;
    want.sample_rate = 48'000;
    want.channels = 2;
    want.bits_per_sample = 16;
    want.valid_bits = 16;
    want.sample_format = SampleFormat::Integer;
    want.container = ContainerKind::Wave;
    EXPECT_EQ(*p, want);
}

// Each refused file must fail with one particular error kind, which is the first rule it breaks in
// read order.
TEST_F(Inspect, RefusedWaveShapes) {
    // Resizing keeps the first bytes of a valid body and pads with zeros: 20 hits the size rule,
    // while 14 cuts below the 16-byte minimum.
    auto with_fmt_size = [](std::size_t size) {
        Bytes fmt = fmt_body(1, 2, 48'000, 16);
        fmt.resize(size, 0);
        return wave_with(fmt, data_of(4));
    };
    auto fmt_with = [](auto edit) {
        Bytes fmt = fmt_body(1, 2, 48'000, 16);
        edit(fmt);
        return wave_with(fmt, data_of(4));
    };
    // One byte past the form, so the RIFF size ends before the file does.
    Bytes trailing = wave_with(fmt_body(1, 2, 48'000, 16), data_of(4'000));
    trailing.push_back(0);
    Bytes riff_too_big = wave_with(fmt_body(1, 2, 48'000, 16), data_of(4'000));
    // The low byte of the little-endian RIFF size, so the form claims 2 bytes more than the file
    // has.
    riff_too_big[4] += 2;
    Bytes two_fmt = le_chunk("fmt ", fmt_body(1, 2, 48'000, 16));
    append(two_fmt, le_chunk("fmt ", fmt_body(1, 2, 48'000, 16)));
    append(two_fmt, le_chunk("data", data_of(4)));
    Bytes two_data = le_chunk("fmt ", fmt_body(1, 2, 48'000, 16));
    append(two_data, le_chunk("data", data_of(4)));
    append(two_data, le_chunk("data", data_of(4)));
    Bytes no_data = le_chunk("fmt ", fmt_body(1, 2, 48'000, 16));
    Bytes no_fmt = le_chunk("data", data_of(4));
    Bytes past_end = wave_with(fmt_body(1, 2, 48'000, 16), data_of(4));
    // 12 bytes of form head plus 24 for fmt put the data chunk at 36, so offset 40 is the low byte
    // of its size.
    past_end[40] += 2;  // data size reaches past the form
    Bytes rifx = wave_with(fmt_body(1, 2, 48'000, 16), data_of(4));
    // Offset 8 is the form type, which no longer reads WAVE.
    rifx[8] = 'X';

    struct Case {
        const char* what;
        Bytes file;
        InspectionError want;
    };
    // A three-byte file fails while reading the magic, before any form check, which is why it
    // gives Truncated.
    const Case cases[] = {
        {"three bytes", Bytes{'R', 'I', 'F'}, InspectionError::Truncated},
        {"unknown magic", Bytes{'O', 'g', 'g', 'S', 0, 0, 0, 0}, InspectionError::Unsupported},
        {"form not WAVE", rifx, InspectionError::Unsupported},
        {"byte after the form", trailing, InspectionError::Malformed},
        {"RIFF size too big", riff_too_big, InspectionError::Truncated},
        {"empty form", riff("WAVE", {}), InspectionError::Malformed},
        {"chunk past the end", past_end, InspectionError::Truncated},
        {"data not whole frames", wave_with(fmt_body(1, 2, 48'000, 16), data_of(4'001)),
         InspectionError::Malformed},
        {"fmt size 20", with_fmt_size(20), InspectionError::Unsupported},
        {"fmt size 14", with_fmt_size(14), InspectionError::Malformed},
        {"fmt size 18 with extension", fmt_with([](Bytes& f) { put_le16(f, 4); }),
         InspectionError::Unsupported},
        {"plain fmt of 40 bytes", with_fmt_size(40), InspectionError::Unsupported},
        {"second fmt", riff("WAVE", two_fmt), InspectionError::Malformed},
        {"second data", riff("WAVE", two_data), InspectionError::Malformed},
        {"no data", riff("WAVE", no_data), InspectionError::Malformed},
        {"no fmt", riff("WAVE", no_fmt), InspectionError::Malformed},
        {"byte rate one off", fmt_with([](Bytes& f) { f[8] += 1; }), InspectionError::Malformed},
        {"block align off", fmt_with([](Bytes& f) { f[12] += 1; }), InspectionError::Malformed},
        {"zero channels", wave_with(fmt_body(1, 0, 48'000, 16), {}), InspectionError::Malformed},
        {"zero rate", wave_with(fmt_body(1, 2, 0, 16), {}), InspectionError::Malformed},
        {"33 channels", wave_with(fmt_body(1, 33, 48'000, 16), {}), InspectionError::Unsupported},
        {"7,999 Hz", wave_with(fmt_body(1, 2, 7'999, 16), data_of(4)), InspectionError::Unsupported},
        {"384,001 Hz", wave_with(fmt_body(1, 2, 384'001, 16), data_of(4)),
         InspectionError::Unsupported},
        {"12-bit PCM", wave_with(fmt_body(1, 1, 48'000, 12), data_of(4)),
         InspectionError::Unsupported},
        {"16-bit float", wave_with(fmt_body(3, 1, 48'000, 16), data_of(4)),
         InspectionError::Unsupported},
        {"ADPCM tag", wave_with(fmt_body(2, 1, 48'000, 16), data_of(4)),
         InspectionError::Unsupported},
        {"extensible, mask 0x3 on 3 channels",
         wave_with(fmt_extensible(1, 3, 48'000, 16, 16, 0x3), data_of(6)), InspectionError::Malformed},
        {"extensible, 0 valid bits", wave_with(fmt_extensible(1, 1, 48'000, 16, 0, 0), data_of(2)),
         InspectionError::Malformed},
        {"extensible float, 24 valid of 32",
         wave_with(fmt_extensible(3, 1, 48'000, 32, 24, 0), data_of(4)), InspectionError::Malformed},
        {"bext of 601 bytes",
         wave_with(fmt_body(1, 2, 48'000, 16), data_of(4), le_chunk("bext", data_of(601))),
         InspectionError::Malformed},
    };
    // ASSERT_FALSE stops at the first case that is accepted and names it through what.
    for (const auto& c : cases) {
        auto p = inspect(c.file);
        ASSERT_FALSE(p) << c.what;
        EXPECT_EQ(p.error(), c.want) << c.what;
    }

    Bytes bad_guid = fmt_extensible(1, 2, 48'000, 16, 16, 3);
    // The 16-byte sub-format sits at bytes 24 to 39, so byte 39 lies in the compared tail.
    bad_guid[39] ^= 1;
    auto p = inspect(wave_with(bad_guid, data_of(4)));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), InspectionError::Unsupported);
    Bytes big_sub = fmt_extensible(1, 2, 48'000, 16, 16, 3);
    // Byte 26 is the third byte of the little-endian sub-format field starting at 24, so it sets
    // bit 16 of sub.
    big_sub[26] = 1;  // sub-format 0x10001
    p = inspect(wave_with(big_sub, data_of(4)));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), InspectionError::Unsupported);
}

// Shapes at the edges of the fmt rules that must still be taken.
TEST_F(Inspect, AcceptedWaveShapes) {
    // A 32-bit container with 24 valid bits and one mask bit for its one channel; 8 bytes are 2
    // frames.
    auto p = inspect(wave_with(fmt_extensible(1, 1, 48'000, 32, 24, 0x4), data_of(8)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits_per_sample, 32);
    EXPECT_EQ(p->valid_bits, 24);
    EXPECT_EQ(p->channel_mask, 0x4u);
    EXPECT_EQ(p->sample_format, SampleFormat::Integer);

    // A mask of 0 is accepted on any channel count and leaves channel_mask absent.
    p = inspect(wave_with(fmt_extensible(1, 3, 48'000, 16, 16, 0), data_of(6)));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->channel_mask);

    // 64-bit float stereo uses 16 bytes per frame, so 32 data bytes are 2 frames.
    p = inspect(wave_with(fmt_body(3, 2, 96'000, 64), data_of(32)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sample_format, SampleFormat::Float);
    EXPECT_EQ(p->frames, 2u);

    Bytes fmt18 = fmt_body(1, 1, 8'000, 8);
    // Appends an extension size of 0, making the 18-byte form that read_format accepts.
    put_le16(fmt18, 0);
    p = inspect(wave_with(fmt18, data_of(3)));  // odd data: pad byte follows
    ASSERT_TRUE(p);
    EXPECT_EQ(p->frames, 3u);

    // bext goes before fmt through extra_before; 602 is the smallest size accepted.
    p = inspect(wave_with(fmt_body(1, 2, 48'000, 16), data_of(4), le_chunk("bext", data_of(602))));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->container, ContainerKind::BroadcastWave);
}

// A budget that is too small must fail with Limit, and so must a chunk walk that exceeds
// max_chunks.
TEST_F(Inspect, BudgetAndChunkCountLimits) {
    Bytes chunks;
    for (int i = 0; i < 6; ++i) append(chunks, le_chunk("junk", data_of(2)));
    append(chunks, le_chunk("fmt ", fmt_body(1, 2, 48'000, 16)));
    append(chunks, le_chunk("data", data_of(4)));
    const Bytes file = riff("WAVE", chunks);
    // 64 bytes run out during the chunk walk.
    auto p = inspect(file, 64);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), InspectionError::Limit);
    // Exactly what a success reads: 4 bytes of magic, 12 of form head, eight 8-byte chunk heads
    // and the 16-byte fmt body, 96 in all.
    EXPECT_TRUE(inspect(file, 4 + 12 + 8 * 8 + 16));

    Bytes many;
    // With 4,097 empty chunks, the walk returns Limit on reaching max_chunks heads. With a budget
    // of 1 << 20, only the count can stop it.
    for (int i = 0; i < 4'097; ++i) append(many, le_chunk("junk", {}));
    p = inspect(riff("WAVE", many), 1 << 20);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), InspectionError::Limit);
}

// The SSND body is a 4-byte offset, a 4-byte block size, the skipped offset bytes, then the sound
// bytes, so its chunk size is 8 + ssnd_offset + sound_bytes.
Bytes aiff_with(const Bytes& comm, std::uint32_t ssnd_offset, std::size_t sound_bytes,
                std::uint32_t block = 0) {
    Bytes ssnd;
    put_be32(ssnd, ssnd_offset);
    put_be32(ssnd, block);
    ssnd.resize(ssnd.size() + ssnd_offset + sound_bytes, 0);
    Bytes chunks = be_chunk("COMM", comm);
    append(chunks, be_chunk("SSND", ssnd));
    return form("AIFF", chunks);
}

TEST_F(Inspect, Aiff) {
    // An SSND offset of 8 is skipped, leaving 60 sound bytes, which 10 frames of 24-bit stereo
    // fill exactly (10 x 2 x 3).
    auto p = inspect(aiff_with(comm_body(2, 10, 24, 44'100), 8, 60));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->frames, 10u);
    EXPECT_EQ(p->sample_rate, 44'100u);
    EXPECT_EQ(p->bits_per_sample, 24);
    EXPECT_EQ(p->container, ContainerKind::Aiff);

    Bytes fractional = comm_body(2, 10, 16, 44'100);
    fractional[17] = 1;  // lowest mantissa bit: a fraction of a hertz
    Bytes aifc = aiff_with(comm_body(2, 10, 16, 44'100), 0, 40);
    // The form type at offset 8 becomes AIFC, which check_form_head refuses as Unsupported.
    std::copy_n("AIFC", 4, aifc.begin() + 8);
    Bytes no_ssnd = form("AIFF", be_chunk("COMM", comm_body(1, 0, 16, 44'100)));
    Bytes short_ssnd = be_chunk("COMM", comm_body(1, 0, 16, 44'100));
    append(short_ssnd, be_chunk("SSND", Bytes(7, 0)));
    Bytes ssnd_offset_too_big = aiff_with(comm_body(1, 0, 16, 44'100), 0, 0);
    // The offset counts the 12-byte form head, the 26-byte COMM chunk and the SSND header, then
    // the low byte of the offset field, so the sound length becomes 8 - 8 - 1 = -1.
    ssnd_offset_too_big[12 + 26 + 8 + 3] = 1;  // offset 1 in an 8-byte SSND

    struct Case {
        const char* what;
        Bytes file;
        InspectionError want;
    };
    const Case cases[] = {
        {"AIFC", aifc, InspectionError::Unsupported},
        {"fractional rate", aiff_with(fractional, 0, 40), InspectionError::Unsupported},
        {"SSND block size", aiff_with(comm_body(2, 10, 16, 44'100), 0, 40, 4),
         InspectionError::Unsupported},
        {"frames disagree with SSND", aiff_with(comm_body(2, 11, 16, 44'100), 0, 40),
         InspectionError::Malformed},
        {"12-bit", aiff_with(comm_body(1, 10, 12, 44'100), 0, 20), InspectionError::Unsupported},
        {"zero channels", aiff_with(comm_body(0, 10, 16, 44'100), 0, 0), InspectionError::Malformed},
        {"no SSND", no_ssnd, InspectionError::Malformed},
        {"SSND of 7 bytes", form("AIFF", short_ssnd), InspectionError::Malformed},
        {"SSND offset past its chunk", ssnd_offset_too_big, InspectionError::Malformed},
        {"COMM of 20 bytes", form("AIFF", be_chunk("COMM", Bytes(20, 0))),
         InspectionError::Malformed},
    };
    for (const auto& c : cases) {
        auto r = inspect(c.file);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
}

// Only AIFF may leave out the pad byte of its last chunk; every other shortfall must still be
// Truncated.
TEST_F(Inspect, AiffMayEndWithoutThePadByteOfItsLastChunk) {
    // 2,205 frames of 24-bit mono: a sound chunk of odd size, written by sox
    // with the form ending right after it.
    const auto path = dir / "odd.aiff";
    // 0.05 s at 44,100 Hz is 2,205 frames; at 3 bytes each, the 6,615 sound bytes make the SSND
    // size odd.
    ASSERT_TRUE(run("sox -n -r 44100 -b 24 -c 1 '" + path.string() + "' synth 0.05 sine 440"));
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size() % 2, 1u);
    auto p = inspect(file);
    ASSERT_TRUE(p) << static_cast<int>(p.error());
    EXPECT_EQ(p->frames, 2'205u);
    EXPECT_EQ(p->bits_per_sample, 24);

    // Writes the big-endian FORM size at offset 4 into a copy, leaving the input untouched.
    auto set_form_size = [](Bytes b, std::uint32_t size) {
        for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * (3 - i)));
        return b;
    };
    Bytes padded = file;
    padded.push_back(0);
    // The usual layout: the pad byte is present and counted in the form size.
    const Bytes with_pad = set_form_size(padded, static_cast<std::uint32_t>(padded.size() - 8));
    Bytes short_by_one = file;
    // With the last byte gone but the old form size kept, check_form_head finds the form ending
    // past the file.
    short_by_one.pop_back();
    EXPECT_TRUE(inspect(with_pad));

    // An odd WAVE data chunk at the end keeps needing its pad byte.
    Bytes wave_chunks = le_chunk("fmt ", fmt_body(1, 1, 8'000, 8));
    append(wave_chunks, le_chunk("data", Bytes(3, 0)));
    Bytes wave = riff("WAVE", wave_chunks);
    // Drops the WAVE data chunk's pad byte and lowers the little-endian RIFF size by one, so only
    // the missing pad is at fault.
    wave.pop_back();
    wave[4] -= 1;

    struct Case {
        const char* what;
        Bytes file;
        InspectionError want;
    };
    // A form size of file.size() - 7 puts form_end one byte past the file. With a matching form
    // size but one sound byte short, the body itself ends past the file, so trimming the pad byte
    // does not apply.
    const Case cases[] = {
        {"the form size counts the missing pad byte", set_form_size(file, static_cast<std::uint32_t>(file.size() - 7)),
         InspectionError::Truncated},
        {"the last byte of the sound data missing", short_by_one, InspectionError::Truncated},
        {"the sound data one byte short, the form size matching",
         set_form_size(short_by_one, static_cast<std::uint32_t>(short_by_one.size() - 8)), InspectionError::Truncated},
        {"a WAVE file without the pad byte of its data chunk", wave, InspectionError::Truncated},
    };
    for (const auto& c : cases) {
        auto r = inspect(c.file);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
}

// STREAMINFO is flagged last only when no blocks follow; the 16 trailing bytes are never read by
// read_flac.
Bytes flac_with(const Bytes& info, const std::vector<Bytes>& blocks) {
    Bytes out;
    append(out, "fLaC");
    append(out, flac_block_header(blocks.empty(), 0, 34));
    append(out, info);
    for (std::size_t i = 0; i < blocks.size(); ++i) append(out, blocks[i]);
    out.resize(out.size() + 16, 0);  // stands for frames
    return out;
}

// A metadata block of the given type whose body is length zero bytes.
Bytes block(bool last, unsigned type, std::uint32_t length) {
    Bytes b = flac_block_header(last, type, length);
    b.resize(4 + length, 0);
    return b;
}

// The FLAC rules under test are the STREAMINFO checks, the block-type rules and the block-count
// limit.
TEST_F(Inspect, FlacHeaders) {
    // No further blocks, so STREAMINFO is flagged last and the block walk is skipped.
    auto p = inspect(flac_with(streaminfo(4096, 4096, 96'000, 2, 24, 123), {}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->frames, 123u);
    EXPECT_EQ(p->channels, 2);
    EXPECT_EQ(p->bits_per_sample, 24);
    EXPECT_EQ(p->container, ContainerKind::Flac);

    // A total of 0 leaves frames absent. One type 4 block is allowed, and the walk ends at the
    // block flagged last.
    p = inspect(flac_with(streaminfo(4096, 4096, 48'000, 8, 32, 0),
                          {block(false, 4, 10), block(false, 1, 100), block(true, 6, 3)}));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->frames);
    EXPECT_EQ(p->channels, 8);
    EXPECT_EQ(p->bits_per_sample, 32);

    // 5,000 blocks exceed the 4,095 headers the walk reads after STREAMINFO.
    std::vector<Bytes> many(5'000, block(false, 1, 0));
    many.back() = block(true, 1, 0);

    struct Case {
        const char* what;
        Bytes file;
        InspectionError want;
    };
    Bytes wrong_first = flac_with(streaminfo(4096, 4096, 48'000, 2, 16, 1), {});
    // Byte 4 is the first block header; 0x81 sets the last flag with type 1, so the first block is
    // not STREAMINFO.
    wrong_first[4] = 0x81;
    Bytes first_too_long = flac_with(streaminfo(4096, 4096, 48'000, 2, 16, 1), {});
    // Byte 5 is the top byte of the 24-bit length, making it 0x100022, far past the file.
    first_too_long[5] = 0x10;
    const Case cases[] = {
        {"first block not STREAMINFO", wrong_first, InspectionError::Malformed},
        {"first block longer than the file", first_too_long, InspectionError::Truncated},
        {"min block below 16", flac_with(streaminfo(15, 4096, 48'000, 2, 16, 1), {}),
         InspectionError::Malformed},
        {"max block below min", flac_with(streaminfo(4096, 1024, 48'000, 2, 16, 1), {}),
         InspectionError::Malformed},
        {"rate 0", flac_with(streaminfo(4096, 4096, 0, 2, 16, 1), {}), InspectionError::Malformed},
        {"rate 400 kHz", flac_with(streaminfo(4096, 4096, 400'000, 2, 16, 1), {}),
         InspectionError::Unsupported},
        {"3 bits", flac_with(streaminfo(4096, 4096, 48'000, 2, 3, 1), {}), InspectionError::Malformed},
        {"two comments", flac_with(streaminfo(4096, 4096, 48'000, 2, 16, 1),
                                   {block(false, 4, 1), block(true, 4, 1)}),
         InspectionError::Malformed},
        {"second STREAMINFO", flac_with(streaminfo(4096, 4096, 48'000, 2, 16, 1), {block(true, 0, 34)}),
         InspectionError::Malformed},
        {"type 127", flac_with(streaminfo(4096, 4096, 48'000, 2, 16, 1), {block(true, 127, 0)}),
         InspectionError::Malformed},
        {"5,000 blocks", flac_with(streaminfo(4096, 4096, 48'000, 2, 16, 1), many),
         InspectionError::Limit},
    };
    for (const auto& c : cases) {
        // All cases run with a budget of 1 << 20, well above the reads each one needs.
        auto r = inspect(c.file, 1 << 20);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
}

// Files from real writers, so the checks cover layouts these tools produce rather than only the
// fixtures' own.
TEST_F(Inspect, FilesMadeBySoxAndFlac) {
    const auto d = dir.path().string();
    // 0.1 s at 44,100 Hz is 4,410 frames of 3 channels. This file is also the input to the FLAC
    // encoding below.
    ASSERT_TRUE(run("sox -n -r 44100 -c 3 -b 24 -e signed-integer '" + d +
                    "/a.wav' synth 0.1 sine 440"));
    ASSERT_TRUE(run("sox -n -r 96000 -c 1 -b 32 -e floating-point '" + d + "/f.wav' synth 0.1 sine 440"));
    ASSERT_TRUE(run("sox -n -r 22050 -c 2 -b 16 '" + d + "/a.aiff' synth 0.1 sine 440"));
    // The same audio as a.aiff but in an AIFC form, which is refused as Unsupported.
    ASSERT_TRUE(run("sox -n -r 22050 -c 2 -b 16 '" + d + "/a.aifc' synth 0.1 sine 440"));
    // Encodes a.wav, so the FLAC stream must report the same 4,410 frames and 3 channels.
    ASSERT_TRUE(run("flac -s -f --channel-map=none -o '" + d + "/a.flac' '" + d + "/a.wav'"));

    auto wav = inspect_path(dir / "a.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 3);
    EXPECT_EQ(wav->bits_per_sample, 24);
    EXPECT_EQ(wav->frames, 4'410u);
    auto f = inspect_path(dir / "f.wav");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sample_format, SampleFormat::Float);
    auto aiff = inspect_path(dir / "a.aiff");
    ASSERT_TRUE(aiff);
    // 0.1 s at 22,050 Hz is 2,205 frames.
    EXPECT_EQ(aiff->frames, 2'205u);
    EXPECT_EQ(aiff->sample_rate, 22'050u);
    auto aifc = inspect_path(dir / "a.aifc");
    ASSERT_FALSE(aifc);
    EXPECT_EQ(aifc.error(), InspectionError::Unsupported);
    auto flac = inspect_path(dir / "a.flac");
    ASSERT_TRUE(flac);
    EXPECT_EQ(flac->frames, 4'410u);
    EXPECT_EQ(flac->channels, 3);
    EXPECT_EQ(flac->container, ContainerKind::Flac);
}

}  // namespace

}  // namespace inspection_test
