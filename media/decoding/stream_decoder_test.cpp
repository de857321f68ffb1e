/*
 * Decodes WAVE, AIFF and FLAC files and checks the samples against reference decoders. The files
 * are made with sox, flac and metaflac, or built byte by byte. Each test writes into the fixture's
 * temporary directory `dir` and reads through `decode_file`, or through `decode_rest` on a
 * `StreamDecoder` it opened itself. That second path lets a test seek between reads, look at
 * properties, and see what the decoder returns after an error. The tests cover sample formats,
 * extra chunks and metadata, odd data sizes, seek targets, block sizes, the MD5 verdict and the
 * announced frame total.
 */
#include "media/decoding/stream_decoder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "media/testing/decoded.hpp"

namespace stream_decoder_test {

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::testing::fixtures;
using tessal_media::inspection::ContainerKind;

// Each case asks sox for 0.3 s of two sines in one WAVE or AIFF format, from 8-bit unsigned to
// 64-bit float and from 1 to 8 channels. The file is then decoded both by sox and by the decoder
// under test, and the two results must match sample for sample.
TEST_F(Decoder, PcmFilesMatchSox) {
    struct Case {
        const char* name;
        const char* sox_format;  // sox output options
    };
    const Case cases[] = {
        {"u8.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer"},
        {"s16.wav", "-r 44100 -c 2 -b 16 -e signed-integer"},
        {"s24.wav", "-r 96000 -c 6 -b 24 -e signed-integer"},
        {"s32.wav", "-r 384000 -c 2 -b 32 -e signed-integer"},
        {"f32.wav", "-r 48000 -c 8 -b 32 -e floating-point"},
        {"f64.wav", "-r 22050 -c 1 -b 64 -e floating-point"},
        {"s8.aiff", "-r 11000 -c 1 -b 8 -e signed-integer"},
        {"s16.aiff", "-r 48000 -c 2 -b 16 -e signed-integer"},
        {"s24.aiff", "-r 32000 -c 3 -b 24 -e signed-integer"},
        {"s32.aiff", "-r 48000 -c 2 -b 32 -e signed-integer"},
        // 13,233 frames of 3 bytes: sox ends the file without the pad byte.
        {"s24-odd.aiff", "-r 44110 -c 1 -b 24 -e signed-integer"},
    };
    for (const auto& c : cases) {
        // `-D` turns off sox's automatic dither, so the `dither -s` effect at the end is the only
        // dither applied.
        ASSERT_TRUE(run(std::string("sox -D -n ") + c.sox_format + " '" + p(c.name) +
                        "' synth 0.3 sine 300 sine 500 gain -2 dither -s"));
        const auto want = sox_decode(dir / c.name);
        const Decoded got = decode_file(dir / c.name);
        // gtest streams the message only when the assertion fails, so `*got.error` is dereferenced
        // only when an error is present.
        ASSERT_FALSE(got.error) << c.name << ": " << text(*got.error);
        expect_same(got.samples, want, c.name);
    }
}

// Each case has sox write a signed-integer WAVE, then flac encodes it with the case's options and
// the decoded result is compared with flac's own output. The options cover a fixed block size of
// 1024, five channels with `--channel-map=none`, and the highest compression level `-8`.
TEST_F(Decoder, FlacFilesMatchFlacDecoder) {
    struct Case {
        const char* name;
        const char* sox_format;
        const char* flac_options;
    };
    const Case cases[] = {
        {"f8.flac", "-r 8000 -c 1 -b 8", ""},
        {"f16.flac", "-r 44100 -c 2 -b 16", "-b 1024"},
        {"f24.flac", "-r 96000 -c 5 -b 24", "--channel-map=none"},
        {"f32.flac", "-r 48000 -c 2 -b 32", ""},
        {"f32m.flac", "-r 48000 -c 1 -b 32", "-8"},
    };
    for (const auto& c : cases) {
        const std::string wav = p(c.name) + ".wav";
        ASSERT_TRUE(run(std::string("sox -D -n ") + c.sox_format + " -e signed-integer '" + wav +
                        "' synth 0.4 sine 300 sine 500 gain -1 dither -s"));
        ASSERT_TRUE(run(std::string("flac -s -f ") + c.flac_options + " -o '" + p(c.name) + "' '" + wav + "'"));
        const auto want = flac_reference(dir / c.name);
        const Decoded got = decode_file(dir / c.name);
        ASSERT_FALSE(got.error) << c.name << ": " << text(*got.error);
        expect_same(got.samples, want, c.name);
    }
}


TEST_F(Decoder, OtherChunksAndMetadataNeverChangeTheSamples) {
    // WAVE: list, broadcast-wave and trailing chunks around fmt and data.
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 2 -b 16 '" + p("plain.wav") + "' synth 0.2 noise"));
    const Bytes plain = read_file(dir / "plain.wav");
    // A 12-byte RIFF header, an 8-byte chunk header and a 16-byte fmt body put the data chunk at
    // offset 36. Everything from offset 12 on is therefore exactly the fmt and data chunks.
    ASSERT_EQ(std::string(plain.begin() + 36, plain.begin() + 40), "data");
    // The LIST body has an odd length of 11 bytes.
    Bytes chunks = le_chunk("LIST", Bytes(11, 'x'));
    append(chunks, le_chunk("bext", Bytes(602, 0)));
    append(chunks, Bytes(plain.begin() + 12, plain.end()));
    append(chunks, le_chunk("junk", Bytes(5, 1)));
    write_file(dir / "dressed.wav", riff("WAVE", chunks));
    auto dressed = StreamDecoder::open(p("dressed.wav"));
    ASSERT_TRUE(dressed);
    // The `bext` chunk is what makes the container report as BroadcastWave instead of plain WAVE.
    EXPECT_EQ(dressed->properties().container, ContainerKind::BroadcastWave);
    const Decoded a = decode_file(dir / "plain.wav");
    const Decoded b = decode_rest(*dressed);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    expect_same(b.samples, a.samples, "dressed WAVE");

    // AIFF whose sound data starts after an offset.
    Bytes ssnd;
    // The SSND body opens with an offset of 8 and a block size of 0, both big-endian. The 8 bytes
    // of 0xEE that follow must be skipped before the sound starts.
    put_be32(ssnd, 8);
    put_be32(ssnd, 0);
    append(ssnd, Bytes(8, 0xEE));
    Bytes sound;
    // The values walk up by 211 from -30000 and wrap past 32767. For example, i = 299 gives 33089,
    // which is stored as -32447.
    for (int i = 0; i < 300; ++i) put_be16(sound, static_cast<std::uint32_t>(i * 211 - 30'000));
    append(ssnd, sound);
    // 300 samples of 16 bits are 150 frames of 2 channels, which is what the COMM body announces.
    Bytes aiff_chunks = be_chunk("COMM", comm_body(2, 150, 16, 44'100));
    append(aiff_chunks, be_chunk("SSND", ssnd));
    write_file(dir / "offset.aiff", form("AIFF", aiff_chunks));
    const Decoded aiff = decode_file(dir / "offset.aiff");
    ASSERT_FALSE(aiff.error);
    ASSERT_EQ(aiff.samples.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(aiff.samples[i], static_cast<std::int16_t>(i * 211 - 30'000) / 32768.0);
    expect_same(aiff.samples, sox_decode(dir / "offset.aiff"), "AIFF with offset");

    // FLAC with tags, a picture and padding.
    const auto flac = make_flac(dir, "tagged.flac", "-r 44100 -c 2 -b 16", "");
    // The file is decoded before metaflac edits it in place, so that `bare` holds the untouched
    // samples to compare against.
    const Decoded bare = decode_file(flac);
    write_file(dir / "pic.bin", Bytes(3000, 0x42));
    // This adds a tag, 5000 bytes of padding and a picture block holding the 3000-byte file, all
    // ahead of the audio.
    ASSERT_TRUE(run("metaflac --set-tag=TITLE=x --add-padding=5000 --import-picture-from='3|image/png|d|1x1x24|" +
                    p("pic.bin") + "' '" + flac.string() + "'"));
    const Decoded tagged = decode_file(flac);
    ASSERT_FALSE(tagged.error);
    expect_same(tagged.samples, bare.samples, "tagged FLAC");
}

// Three 8-bit unsigned samples make an odd-length data chunk. Traced through, (v - 128) / 128
// gives 0 → -1.0, 128 → 0.0 and 255 → 127/128.
TEST_F(Decoder, OddDataChunkDecodesToItsFrames) {
    Bytes chunks = le_chunk("fmt ", fmt_body(1, 1, 8'000, 8));
    append(chunks, le_chunk("data", Bytes{0, 128, 255}));
    write_file(dir / "odd.wav", riff("WAVE", chunks));
    const Decoded got = decode_file(dir / "odd.wav");
    ASSERT_FALSE(got.error);
    expect_same(got.samples, {-1.0, 0.0, 127.0 / 128.0}, "odd data");
}

TEST_F(Decoder, SeekingGivesTheSamplesOfADecodeFromTheStart) {
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 2 -b 24 '" + p("s.wav") + "' synth 1.5 noise"));
    ASSERT_TRUE(run("sox -D -n -r 44100 -c 1 -b 16 '" + p("s.aiff") + "' synth 1.5 noise"));
    const std::filesystem::path files[] = {
        dir / "s.wav",
        dir / "s.aiff",
        make_flac(dir, "s16.flac", "-r 48000 -c 2 -b 16", "-b 1024", "synth 1.5 noise"),
        make_flac(dir, "s24.flac", "-r 48000 -c 3 -b 24", "--channel-map=none", "synth 1.5 noise"),
        make_flac(dir, "s32.flac", "-r 48000 -c 2 -b 32", "-b 1024", "synth 1.5 noise"),
    };
    for (const auto& file : files) {
        auto whole = StreamDecoder::open(file.string());
        ASSERT_TRUE(whole) << file;
        const Decoded all = decode_rest(*whole);
        ASSERT_FALSE(all.error) << file << ": " << text(*all.error);
        // Every file here announces its frame count, so `frames` can be dereferenced.
        const std::uint64_t count = *whole->properties().frames;
        const unsigned ch = whole->properties().channels;
        ASSERT_EQ(all.samples.size(), count * ch);

        auto d = StreamDecoder::open(file.string());
        ASSERT_TRUE(d);
        // The targets jump back and forth on one decoder, so every seek starts from a different
        // position. They include the first frame, frame 1, the 1024 block boundary, 1500 in the
        // middle of a block, the last frame, and `count` itself, where the rest is empty.
        for (std::uint64_t target : {count / 2, std::uint64_t{1'500}, std::uint64_t{0}, count - 1,
                                     std::uint64_t{1'024}, std::uint64_t{1}, count * 9 / 10, count}) {
            ASSERT_TRUE(d->seek(target)) << file << " to " << target;
            const Decoded rest = decode_rest(*d);
            ASSERT_FALSE(rest.error) << file << " from " << target << ": " << text(*rest.error);
            // Samples are interleaved, so the target frame starts at `target * ch`. For example,
            // with 2 channels a seek to 1500 skips 3000 samples.
            const std::vector<double> want(all.samples.begin() + static_cast<std::ptrdiff_t>(target * ch),
                                           all.samples.end());
            expect_same(rest.samples, want, file.string() + " from " + std::to_string(target));
            // Every seek is followed by reading to the end, so the decoder must report that it has
            // finished each time.
            EXPECT_TRUE(d->finished());
        }
    }
}

TEST_F(Decoder, BlocksFollowPacketsAndSeeks) {
    // One 48,000-frame packet: 46 blocks of 1,024 frames, then one of 896.
    const auto big = make_flac(dir, "big.flac", "-r 48000 -c 1 -b 16", "--lax -b 48000", "synth 1 noise");
    auto d = StreamDecoder::open(big.string());
    ASSERT_TRUE(d);
    for (int i = 0; i < 47; ++i) {
        auto block = d->next_block();
        // The outer check is that the read succeeded; the inner one is that a block came back
        // rather than the end of the stream.
        ASSERT_TRUE(block && *block);
        EXPECT_EQ((*block)->frames, i < 46 ? 1'024u : 896u) << i;
    }

    // 1,024-frame packets: after a seek to 1,500 the first block holds 548 frames.
    const auto small = make_flac(dir, "small.flac", "-r 48000 -c 2 -b 16", "-b 1024", "synth 0.2 noise");
    auto e = StreamDecoder::open(small.string());
    ASSERT_TRUE(e);
    // Frame 1500 lies in the second packet, which covers frames 1024 to 2047, so the first block
    // runs from 1500 to 2047: 2048 - 1500 = 548 frames.
    ASSERT_TRUE(e->seek(1'500));
    auto block = e->next_block();
    ASSERT_TRUE(block && *block);
    EXPECT_EQ((*block)->first_frame, 1'500u);
    EXPECT_EQ((*block)->frames, 548u);
}

// A damaged MD5 in STREAMINFO must fail only a decode that read every frame from the start. A
// decoder that seeked first, even to frame 0, is not held to the signature.
TEST_F(Decoder, ChecksumIsCheckedOnlyForAStreamReadFromItsStart) {
    for (const char* bits : {"16", "32"}) {
        const auto flac = make_flac(dir, std::string("md5-") + bits + ".flac",
                                    std::string("-r 48000 -c 2 -b ") + bits, "", "synth 0.3 noise");
        const Decoded good = decode_file(flac);
        ASSERT_FALSE(good.error) << bits;
        // File offset 26 is 4 bytes of "fLaC", plus a 4-byte block header, plus 18 bytes into the
        // STREAMINFO body.
        patch(flac, 26, Bytes{0x01, 0x02, 0x03});  // inside the STREAMINFO MD5

        auto d = StreamDecoder::open(flac.string());
        ASSERT_TRUE(d);
        // The checksum is compared only at the end, so every sample has already been handed out by
        // the time Corrupt arrives.
        const Decoded bad = decode_rest(*d);
        ASSERT_TRUE(bad.error) << bits;
        EXPECT_EQ(*bad.error, DecodeError::Corrupt) << bits;
        expect_same(bad.samples, good.samples, "all blocks before the verdict");
        // Once the verdict is Corrupt, the decoder refuses both reading and seeking.
        EXPECT_EQ(d->next_block().error(), DecodeError::Failed);
        EXPECT_EQ(d->seek(0).error(), DecodeError::Failed);

        auto e = StreamDecoder::open(flac.string());
        ASSERT_TRUE(e);
        // Because of this seek, the damaged signature never comes into play and the decode ends
        // without an error.
        ASSERT_TRUE(e->seek(0));
        const Decoded after_seek = decode_rest(*e);
        EXPECT_FALSE(after_seek.error) << bits;
        EXPECT_TRUE(e->finished());

        // With the whole signature set to zero, a full decode from the start must pass.
        patch(flac, 26, Bytes(16, 0));  // no signature: nothing to compare
        const Decoded unsigned_stream = decode_file(flac);
        EXPECT_FALSE(unsigned_stream.error) << bits;
    }
}

// The file holds 10000 frames in packets of 4096, 4096 and 1808, and the STREAMINFO total is
// rewritten to values around and below that.
TEST_F(Decoder, AnnouncedTotalMustMatchTheFrames) {
    for (const char* bits : {"16", "32"}) {
        const auto flac = make_flac(dir, std::string("t") + bits + ".flac", std::string("-r 48000 -c 1 -b ") + bits,
                                    "-b 4096", "synth 10000s noise");
        // An announced total above the real one means the stream ended early: Truncated, after all
        // 10000 samples.
        set_flac_total(flac, 10'001);
        Decoded d = decode_file(flac);
        ASSERT_TRUE(d.error) << bits;
        EXPECT_EQ(*d.error, DecodeError::Truncated) << bits;
        EXPECT_EQ(d.samples.size(), 10'000u);

        // 9000 falls inside the third packet (frames 8192 to 9999), so only the first two packets,
        // 8192 samples, come out before Malformed.
        set_flac_total(flac, 9'000);
        d = decode_file(flac);
        ASSERT_TRUE(d.error) << bits;
        EXPECT_EQ(*d.error, DecodeError::Malformed) << bits;
        EXPECT_EQ(d.samples.size(), 8'192u);  // the packet that passes the count is not handed out

        set_flac_total(flac, 8'192);  // a frame boundary: the frames after it still pass the count
        d = decode_file(flac);
        ASSERT_TRUE(d.error) << bits;
        EXPECT_EQ(*d.error, DecodeError::Malformed) << bits;
        EXPECT_EQ(d.samples.size(), 8'192u);

        // A total of zero is treated as unknown. `frames` is empty, the full decode succeeds, and
        // seeking still works: 10000 - 5000 = 5000 samples remain.
        set_flac_total(flac, 0);
        auto open = StreamDecoder::open(flac.string());
        ASSERT_TRUE(open) << bits;
        EXPECT_FALSE(open->properties().frames);
        d = decode_rest(*open);
        EXPECT_FALSE(d.error) << bits;
        EXPECT_EQ(d.samples.size(), 10'000u);
        ASSERT_TRUE(open->seek(5'000)) << bits;
        d = decode_rest(*open);
        EXPECT_FALSE(d.error) << bits;
        EXPECT_EQ(d.samples.size(), 5'000u);
    }
}

// Reaching the end of a stream must not stop later seeks, whether that end was verified against
// the checksum or not.
TEST_F(Decoder, SeekAfterTheEndOfAVerifiedStream) {
    for (const char* bits : {"16", "32"}) {
        const auto flac = make_flac(dir, std::string("again") + bits + ".flac",
                                    std::string("-r 48000 -c 2 -b ") + bits, "-b 1024", "synth 0.2 noise");
        auto d = StreamDecoder::open(flac.string());
        ASSERT_TRUE(d);
        const Decoded all = decode_rest(*d);
        ASSERT_FALSE(all.error);
        ASSERT_TRUE(d->finished());
        // 3000 frames of 2 channels skip 6000 samples.
        ASSERT_TRUE(d->seek(3'000)) << bits;
        EXPECT_FALSE(d->finished());
        const Decoded rest = decode_rest(*d);
        ASSERT_FALSE(rest.error) << bits;
        expect_same(rest.samples, std::vector<double>(all.samples.begin() + 6'000, all.samples.end()), bits);
        // And again after an end that was reached without the checksum.
        ASSERT_TRUE(d->finished());
        // 1000 frames of 2 channels skip 2000 samples.
        ASSERT_TRUE(d->seek(1'000)) << bits;
        const Decoded again = decode_rest(*d);
        ASSERT_FALSE(again.error) << bits;
        expect_same(again.samples, std::vector<double>(all.samples.begin() + 2'000, all.samples.end()), bits);
    }
}

TEST_F(Decoder, SeekTargets) {
    write_file(dir / "w.wav", wave16(2, 48'000, 5'000));
    auto d = StreamDecoder::open(p("w.wav"));
    ASSERT_TRUE(d);
    // Seeking to exactly the frame count is allowed; the next block then reports the end with no
    // block.
    ASSERT_TRUE(d->seek(5'000));
    auto end = d->next_block();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    // Any target past the last frame, whether just one past it or 2^63, is InvalidFrame.
    EXPECT_EQ(d->seek(5'001).error(), DecodeError::InvalidFrame);
    EXPECT_EQ(d->seek(std::uint64_t{1} << 63).error(), DecodeError::InvalidFrame);
    // A failed seek leaves the decoder usable: 1000 frames of 2 channels remain, which is 2000
    // samples.
    ASSERT_TRUE(d->seek(4'000));  // still usable, and a seek back reopens reading
    const Decoded rest = decode_rest(*d);
    EXPECT_FALSE(rest.error);
    EXPECT_EQ(rest.samples.size(), 2'000u);
}

}  // namespace

}  // namespace stream_decoder_test
