/*
 * Tests that decoding failures poison the decoder, that bad files are refused at opening with the
 * expected error and no descriptor left open, that a bound hides bytes after the form, that a
 * changed source is refused, and that the source digest matches sha256sum. Several cases build
 * WAVE files in memory; the FLAC cases are made with external tools.
 */
#include "media/decoding/stream_decoder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "media/testing/decoded.hpp"

namespace stream_decoder_failures_test {

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::testing::fixtures;
using tessal_media::inspection::ContainerKind;

// A 24-bit WAVE in 32-bit containers, every sample's low byte 0 except one.
Bytes wave_24_in_32(std::uint32_t frames, std::uint32_t bad_sample) {
    Bytes data;
    // Mono samples (i × 4099) shifted up a byte, so the 8 padding bits are zero except at
    // bad_sample, which take_packet refuses as Malformed.
    for (std::uint32_t i = 0; i < frames; ++i) put_le32(data, (i * 4099u) << 8 | (i == bad_sample ? 1 : 0));
    Bytes chunks = le_chunk("fmt ", fmt_extensible(1, 1, 48'000, 32, 24, 0));
    append(chunks, le_chunk("data", data));
    return riff("WAVE", chunks);
}

// A 32-bit float WAVE with one infinite sample.
Bytes float_wave_with_infinity(std::uint32_t frames, std::uint32_t at) {
    Bytes data;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = i == at ? INFINITY : 0.25f;
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        put_le32(data, u);
    }
    Bytes chunks = le_chunk("fmt ", fmt_body(3, 1, 48'000, 32));
    append(chunks, le_chunk("data", data));
    return riff("WAVE", chunks);
}

TEST_F(Decoder, FailuresInTheAudioPoisonTheDecoder) {
    const auto flac16 = make_flac(dir, "c16.flac", "-r 48000 -c 2 -b 16", "-b 1024", "synth 0.5 noise");
    const auto flac32 = make_flac(dir, "c32.flac", "-r 48000 -c 2 -b 32", "-b 1024", "synth 0.5 noise");
    for (const auto& f : {flac16, flac32}) {
        Bytes bytes = read_file(f);
        // The flipped bit lies inside some frame, so decoding or the final verification fails as
        // Corrupt; flac32 goes through the wide FLAC path.
        bytes[bytes.size() / 2] ^= 0x10;  // a frame's checksum no longer holds
        write_file(f, bytes);
    }
    const auto cut = make_flac(dir, "cut.flac", "-r 48000 -c 2 -b 16", "-b 1024", "synth 0.5 noise");
    {
        Bytes bytes = read_file(cut);
        // Losing the last 100 bytes ends the file inside a frame, which is reported as Truncated,
        // not Corrupt.
        bytes.resize(bytes.size() - 100);  // the last frame is cut short
        write_file(cut, bytes);
    }
    write_file(dir / "padding.wav", wave_24_in_32(10'000, 5'000));
    write_file(dir / "inf.wav", float_wave_with_infinity(10'000, 6'000));

    struct Case {
        std::filesystem::path file;
        DecodeError want;
        std::size_t min_samples_before;  // blocks handed out before the failure
    };
    const Case cases[] = {
        {flac16, DecodeError::Corrupt, 1},
        {flac32, DecodeError::Corrupt, 1},
        {cut, DecodeError::Truncated, 1},
        {dir / "padding.wav", DecodeError::Malformed, 4'096},
        {dir / "inf.wav", DecodeError::NonFinite, 4'096},
    };
    for (const auto& c : cases) {
        auto d = StreamDecoder::open(c.file.string());
        ASSERT_TRUE(d) << c.file;
        const Decoded got = decode_rest(*d);
        ASSERT_TRUE(got.error) << c.file;
        EXPECT_EQ(*got.error, c.want) << c.file << ": " << text(*got.error);
        EXPECT_GE(got.samples.size(), c.min_samples_before) << c.file;
        // After the failure both calls answer Failed, even seek(0).
        EXPECT_EQ(d->next_block().error(), DecodeError::Failed);
        EXPECT_EQ(d->seek(0).error(), DecodeError::Failed);
    }
}

TEST_F(Decoder, RefusedAtOpening) {
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 2 -b 16 '" + p("a.aifc") + "' synth 0.1 noise"));
    Bytes many;
    for (int i = 0; i < 4'097; ++i) append(many, le_chunk("junk", {}));
    write_file(dir / "many.wav", riff("WAVE", many));
    Bytes short_riff = wave16(1, 48'000, 10);
    // Byte 4 starts the RIFF form size, so adding 2 claims more bytes than the file holds.
    short_riff[4] += 2;
    write_file(dir / "short.wav", short_riff);
    Bytes not_frames = le_chunk("fmt ", fmt_body(1, 2, 48'000, 16));
    // Six bytes are not a whole number of 4-byte stereo 16-bit frames.
    append(not_frames, le_chunk("data", Bytes(6, 0)));
    write_file(dir / "frames.wav", riff("WAVE", not_frames));
    ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "noperm.wav", wave16(1, 48'000, 10));
    ::chmod(p("noperm.wav").c_str(), 0);

    struct Case {
        std::string path;
        DecodeError want;
    };
    const Case cases[] = {
        {p("a.aifc"), DecodeError::Unsupported},
        {p("many.wav"), DecodeError::Limit},
        {p("short.wav"), DecodeError::Truncated},
        {p("frames.wav"), DecodeError::Malformed},
        {p("fifo"), DecodeError::Unreadable},
        {p("folder"), DecodeError::Unreadable},
        {p("missing.wav"), DecodeError::Unreadable},
        {std::string("/tmp/a\0b", 8), DecodeError::Unreadable},
        {"/dev/null", DecodeError::Unreadable},
    };
    // Counts this process's open descriptors, so a failed opening that leaks one shows up as a
    // difference.
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = open_descriptors();
    for (const auto& c : cases) {
        auto d = StreamDecoder::open(c.path);
        ASSERT_FALSE(d) << c.path;
        EXPECT_EQ(d.error(), c.want) << c.path << ": " << text(d.error());
    }
    // A failed opening leaves nothing open.
    EXPECT_EQ(open_descriptors(), before);
    // Root ignores file permissions, so the unreadable-file case runs only for other users.
    if (::geteuid() != 0) {
        auto d = StreamDecoder::open(p("noperm.wav"));
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), DecodeError::Unreadable);
    }
}

TEST_F(Decoder, BoundHidesBytesAfterTheForm) {
    Bytes file = wave16(2, 48'000, 100);
    const std::uint64_t form_end = file.size();
    // Bytes after the RIFF form make the whole file Malformed; bounding at the form's end makes it
    // decode all 100 stereo frames, 200 samples.
    append(file, Bytes(33, 0x55));
    write_file(dir / "tail.wav", file);
    auto whole = StreamDecoder::open(p("tail.wav"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), DecodeError::Malformed);
    auto bounded = StreamDecoder::open_within(p("tail.wav"), form_end);
    ASSERT_TRUE(bounded);
    const Decoded got = decode_rest(*bounded);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.samples.size(), 200u);
}

TEST_F(Decoder, ASourceThatChangesIsRefused) {
    write_file(dir / "a.wav", wave16(2, 48'000, 5'000));
    write_file(dir / "b.wav", wave16(2, 48'000, 5'000));

    // Opened by path, then replaced by a rename.
    auto d = StreamDecoder::open(p("a.wav"));
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->next_block());
    // Replacing the name changes what the path refers to, so the next check reports SourceChanged
    // and then the decoder is poisoned.
    std::filesystem::rename(dir / "b.wav", dir / "a.wav");
    EXPECT_EQ(d->next_block().error(), DecodeError::SourceChanged);
    EXPECT_EQ(d->next_block().error(), DecodeError::Failed);

    // Opened by descriptor only: moving or deleting the name does not matter...
    write_file(dir / "c.wav", wave16(2, 48'000, 5'000));
    auto e = StreamDecoder::open_file_observed(OwnedFd(::open(p("c.wav").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->next_block());
    std::filesystem::rename(dir / "c.wav", dir / "moved.wav");
    ASSERT_TRUE(e->next_block());
    std::filesystem::remove(dir / "moved.wav");
    const Decoded rest = decode_rest(*e);
    EXPECT_FALSE(rest.error);

    // ...but touching or rewriting the file does.
    write_file(dir / "f.wav", wave16(2, 48'000, 5'000));
    auto f = StreamDecoder::open_file_observed(OwnedFd(::open(p("f.wav").c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_TRUE(f);
    // Sets only the modification time (access time omitted); the changed timestamp alone makes the
    // next seek fail as SourceChanged.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p("f.wav").c_str(), times, 0), 0);
    EXPECT_EQ(f->seek(10).error(), DecodeError::SourceChanged);
    EXPECT_EQ(f->next_block().error(), DecodeError::Failed);
}

TEST_F(Decoder, SourceDigestMatchesSha256sum) {
    const auto flac = make_flac(dir, "d.flac", "-r 48000 -c 2 -b 16", "", "synth 8 noise");
    auto d = StreamDecoder::open(flac.string());
    ASSERT_TRUE(d);
    auto digest = d->source_digest();
    ASSERT_TRUE(digest);
    std::optional<std::string> hex;
    int steps = 0;
    // Each advance digests up to 1,048,576 bytes, so the step count is the file size rounded up in
    // such steps, while blocks are decoded in between.
    while (!hex) {
        auto step = digest->advance();
        ASSERT_TRUE(step);
        hex = *step;
        ++steps;
        // Decoding goes on beside the digest.
        ASSERT_TRUE(d->next_block());
    }
    const auto size = std::filesystem::file_size(flac);
    EXPECT_EQ(steps, static_cast<int>((size + 1'048'575) / 1'048'576));
    EXPECT_EQ(*hex, run_output("sha256sum '" + flac.string() + "'").substr(0, 64));
}

}  // namespace

}  // namespace stream_decoder_failures_test
