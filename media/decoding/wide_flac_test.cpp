/*
 * Checks the wide FLAC path on frames assembled bit by bit and on whole streams from the flac
 * command-line tool. BitWriter and the write_header, verbatim, residual and finish helpers build a
 * frame field by field with a valid CRC-8 and CRC-16. Each single-frame test passes its frame to
 * WideFlac::decode and compares samples divided by 2^(depth - 1). RefusedFrames pairs broken
 * frames with the DecodeError each must produce. The stream test encodes and decodes WAVE files of
 * 25 and 28 valid bits with the flac tool, then requires StreamDecoder to return the same samples
 * exactly.
 */
#include "media/decoding/wide_flac.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cmath>

#include "media/decoding/stream_decoder.hpp"
#include "media/testing/audio_fixtures.hpp"

namespace wide_flac_test {

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::decoding::wide_flac;
using namespace tessal_media::testing::fixtures;

// Writes FLAC frames bit by bit, so that tests can state exactly what a frame holds.
class BitWriter {
public:
    // Value bits go out most significant first; a partial byte waits in cur_ until align or
    // further bits complete it.
    void put(std::uint64_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            cur_ = static_cast<std::uint8_t>((cur_ << 1) | ((value >> i) & 1));
            if (++n_ == 8) {
                bytes_.push_back(cur_);
                cur_ = 0;
                n_ = 0;
            }
        }
    }
    // Two's complement cut to `bits`, e.g. -1 in 5 bits is 11111.
    void put_signed(std::int64_t value, unsigned bits) { put(static_cast<std::uint64_t>(value), bits); }
    void align() {
        while (n_ != 0) put(0, 1);
    }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
    std::uint8_t cur_ = 0;
    unsigned n_ = 0;
};

struct FrameSpec {
    std::uint32_t block_size = 16;
    unsigned channel_code = 1;  // stereo, independent
    unsigned depth_code = 0;    // from STREAMINFO
};

// Frame header through the CRC-8; block size coded in 16 bits, rate from STREAMINFO.
void write_header(BitWriter& w, const FrameSpec& f) {
    w.put(0x3FFE, 14);
    w.put(0, 1);
    w.put(0, 1);  // fixed block size
    // Block-size code 7 and rate code 0: the size minus one follows the frame number in 16 bits,
    // and the rate comes from STREAMINFO.
    w.put(7, 4);
    w.put(0, 4);
    w.put(f.channel_code, 4);
    w.put(f.depth_code, 3);
    w.put(0, 1);
    w.put(0, 8);  // frame number 0
    w.put(f.block_size - 1, 16);
    // Seven bytes precede the CRC-8 here, so the CRC-8 is byte 7 and byte 6 is the low byte of the
    // block size.
    w.put(crc8(w.bytes()), 8);
}

// Zero pad bit, type 1, no wasted bits, then each sample in `bits` bits.
void verbatim(BitWriter& w, const std::vector<std::int64_t>& samples, unsigned bits) {
    w.put(0, 1);
    w.put(1, 6);
    w.put(0, 1);
    for (auto v : samples) w.put_signed(v, bits);
}

// A residual of one partition, escaped with raw values of `raw_bits` (0: all zero).
void residual(BitWriter& w, const std::vector<std::int64_t>& values, unsigned raw_bits) {
    // Method 0, partition order 0, parameter 15: the 4-bit escape to raw values.
    w.put(0, 2);
    w.put(0, 4);
    w.put(15, 4);
    w.put(raw_bits, 5);
    if (raw_bits)
        for (auto v : values) w.put_signed(v, raw_bits);
}

Bytes finish(BitWriter& w) {
    // Zero padding to the byte boundary, then the CRC-16 over every byte written.
    w.align();
    const auto crc = crc16(w.bytes());
    w.put(crc, 16);
    return w.bytes();
}

Bytes info_body(unsigned channels, unsigned bits, const Bytes& md5 = Bytes(16, 0)) {
    return streaminfo(16, 4096, 48'000, channels, bits, 0, md5);
}

TEST(WideFlac, VerbatimExtremesAndMd5) {
    const std::vector<std::int64_t> left(16, INT32_MIN), right(16, INT32_MAX);
    BitWriter w;
    write_header(w, {16, 1, 0});
    verbatim(w, left, 32);
    verbatim(w, right, 32);
    const Bytes frame = finish(w);

    // The MD5 of the samples as 32-bit little-endian integers, frame by frame.
    Bytes pcm;
    // Left then right for each of the 16 samples.
    for (int i = 0; i < 16; ++i) {
        put_le32(pcm, static_cast<std::uint32_t>(INT32_MIN));
        put_le32(pcm, static_cast<std::uint32_t>(INT32_MAX));
    }
    Bytes md5(16);
    unsigned len = 0;
    EVP_Digest(pcm.data(), pcm.size(), md5.data(), &len, EVP_md5(), nullptr);

    auto wide = WideFlac::create(info_body(2, 32, md5));
    ASSERT_TRUE(wide);
    EXPECT_FALSE(wide->verified());
    auto samples = wide->decode(frame, 16, 48'000, 2, 32);
    ASSERT_TRUE(samples) << text(samples.error());
    ASSERT_EQ(samples->size(), 32u);
    // INT32_MIN / 2^31 is exactly -1.0; INT32_MAX gives 1 - 2^-31.
    EXPECT_EQ((*samples)[0], -1.0);
    EXPECT_EQ((*samples)[1], 2147483647.0 / 2147483648.0);
    // The MD5 matches only once the frame's samples have been taken in; restart_checksum clears
    // that state.
    EXPECT_TRUE(wide->verified());
    wide->restart_checksum();
    EXPECT_FALSE(wide->verified());

    auto unsigned_stream = WideFlac::create(info_body(2, 32));
    ASSERT_TRUE(unsigned_stream);
    EXPECT_TRUE(unsigned_stream->verified());
}

TEST(WideFlac, SideChannelOfThirtyThreeBits) {
    // Left/side: left full positive, side = left - right needs 33 bits.
    BitWriter w;
    write_header(w, {16, 8, 0});
    verbatim(w, std::vector<std::int64_t>(16, INT32_MAX), 32);
    // Side is INT32_MAX - INT32_MIN = 2^32 - 1, which needs 33 bits; right = left - side =
    // INT32_MIN, decoded as -1.0.
    verbatim(w, std::vector<std::int64_t>(16, std::int64_t{INT32_MAX} - INT32_MIN), 33);
    const Bytes frame = finish(w);
    auto wide = WideFlac::create(info_body(2, 32));
    ASSERT_TRUE(wide);
    auto samples = wide->decode(frame, 16, 48'000, 2, 32);
    ASSERT_TRUE(samples) << text(samples.error());
    EXPECT_EQ((*samples)[0], 2147483647.0 / 2147483648.0);
    EXPECT_EQ((*samples)[1], -1.0);
}

TEST(WideFlac, WastedBitsScaleTheSamplesBack) {
    // Left: constant -5 with 4 wasted bits (28 coded bits); right: verbatim
    // with 31 wasted bits, so one coded bit per sample.
    BitWriter w;
    write_header(w, {16, 1, 0});
    w.put(0, 1);
    w.put(0, 6);
    w.put(1, 1);
    // Three zeros then a one: unary 3, plus one, gives 4 wasted bits, so 32 - 4 = 28 coded bits.
    w.put(0b0001, 4);  // unary: 4 wasted bits
    w.put_signed(-5, 28);
    w.put(0, 1);
    w.put(1, 6);
    w.put(1, 1);
    w.put(1, 31);  // unary: 30 zeros and a one, 31 wasted bits
    // One-bit signed values: -1 shifted by 31 is -2^31, decoded as -1.0.
    for (int i = 0; i < 16; ++i) w.put_signed(i % 2 ? 0 : -1, 1);
    const Bytes frame = finish(w);
    auto wide = WideFlac::create(info_body(2, 32));
    ASSERT_TRUE(wide);
    auto samples = wide->decode(frame, 16, 48'000, 2, 32);
    ASSERT_TRUE(samples) << text(samples.error());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ((*samples)[2 * i], -80.0 / 2147483648.0) << i;
        EXPECT_EQ((*samples)[2 * i + 1], i % 2 ? 0.0 : -1.0) << i;
    }
}

TEST(WideFlac, PredictionFromZeroOnlyPartitionAndMidSide) {
    // Fixed order 2 on 28 bits: warm-up 10, 20, then zero residuals: a ramp.
    BitWriter w;
    // Channel code 10 is mid/side, so channel 1, the side, is coded at 28 + 1 = 29 bits.
    write_header(w, {16, 10, 0});  // mid/side
    w.put(0, 1);
    w.put(8 + 2, 6);
    w.put(0, 1);
    w.put_signed(10, 28);
    w.put_signed(20, 28);
    // One escaped partition with raw width 0: all 16 - 2 = 14 residuals are zero, so mid runs 10,
    // 20, 30, and so on.
    residual(w, {}, 0);
    // Side: constant 3 (29 bits).
    w.put(0, 1);
    w.put(0, 6);
    w.put(0, 1);
    w.put_signed(3, 29);
    const Bytes frame = finish(w);
    auto wide = WideFlac::create(info_body(2, 28));
    ASSERT_TRUE(wide);
    auto samples = wide->decode(frame, 16, 48'000, 2, 28);
    ASSERT_TRUE(samples) << text(samples.error());
    for (int i = 0; i < 16; ++i) {
        const std::int64_t mid = 10 * (i + 1);
        // Side 3 is odd, so left = (2*mid + 1 + 3) >> 1 and right = (2*mid + 1 - 3) >> 1, scaled
        // by 2^27 for 28-bit samples.
        const std::int64_t m2 = 2 * mid + 1;  // side is odd
        EXPECT_EQ((*samples)[2 * i], static_cast<double>((m2 + 3) >> 1) / (1 << 27)) << i;
        EXPECT_EQ((*samples)[2 * i + 1], static_cast<double>((m2 - 3) >> 1) / (1 << 27)) << i;
    }
}

TEST(WideFlac, RefusedFrames) {
    auto stereo32 = [](auto body, FrameSpec spec = {16, 1, 0}) {
        BitWriter w;
        write_header(w, spec);
        body(w);
        return finish(w);
    };
    auto two_verbatim = [](std::int64_t l, std::int64_t r) {
        return [=](BitWriter& w) {
            verbatim(w, std::vector<std::int64_t>(16, l), 32);
            verbatim(w, std::vector<std::int64_t>(16, r), 32);
        };
    };
    // Stereo, independent, verbatim ones and twos; each variant below breaks one thing.
    const Bytes good = stereo32(two_verbatim(1, 2));
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes bad_crc8 = good;
    // Byte 6 is the low byte of the block-size field, under the header CRC-8.
    bad_crc8[6] ^= 1;
    Bytes bad_crc16 = good;
    // Byte 20 lies in the first subframe, so only the CRC-16 covers it.
    bad_crc16[20] ^= 1;
    // Left/side where right = left - side = 2^31.
    const Bytes out_of_range = stereo32(
        [](BitWriter& w) {
            verbatim(w, std::vector<std::int64_t>(16, INT32_MAX), 32);
            // right = INT32_MAX - (-1) = 2^31, one past the 32-bit range.
            verbatim(w, std::vector<std::int64_t>(16, -1), 33);
        },
        {16, 8, 0});
    // Linear prediction whose products outgrow 64 bits.
    const Bytes overflow = stereo32([](BitWriter& w) {
        w.put(0, 1);
        w.put(32, 6);  // order 1
        w.put(0, 1);
        w.put_signed(INT32_MAX, 32);
        w.put(14, 4);  // 15-bit coefficients
        w.put(0, 5);   // shift 0
        // Each step multiplies by 16383 * (2^31 - 1): the second sample, near 2^59, exceeds the
        // bound INT64_MAX / 16383, and the checked loop then finds the third product past 2^63.
        w.put_signed(16'383, 15);
        residual(w, {}, 0);
        verbatim(w, std::vector<std::int64_t>(16, 0), 32);
    });

    struct Case {
        const char* what;
        Bytes frame;
        std::uint64_t frames;
        unsigned stream_bits;
        DecodeError want;
    };
    // frames is the count handed to decode. The garbage bytes carry no sync code, and depth code 7
    // declares 32 bits against a 28-bit stream.
    const Case cases[] = {
        {"empty packet", good, 0, 32, DecodeError::Limit},
        {"frame longer than its packet says", trailing, 16, 32, DecodeError::Malformed},
        {"packet of another frame count", good, 17, 32, DecodeError::Malformed},
        {"header CRC-8", bad_crc8, 16, 32, DecodeError::Corrupt},
        {"footer CRC-16", bad_crc16, 16, 32, DecodeError::Corrupt},
        {"garbage", Bytes(40, 0x5A), 16, 32, DecodeError::Corrupt},
        {"header codes 32 bits, STREAMINFO 28",
         stereo32(two_verbatim(1, 2), {16, 1, 7}), 16, 28, DecodeError::Corrupt},
        {"sample of 2^31 after decorrelation", out_of_range, 16, 32, DecodeError::Malformed},
        {"prediction overflow", overflow, 16, 32, DecodeError::Malformed},
    };
    for (const auto& c : cases) {
        auto wide = WideFlac::create(info_body(2, c.stream_bits));
        ASSERT_TRUE(wide);
        auto samples = wide->decode(c.frame, c.frames, 48'000, 2, c.stream_bits);
        ASSERT_FALSE(samples) << c.what;
        EXPECT_EQ(samples.error(), c.want) << c.what << ": " << text(samples.error());
    }
    // A STREAMINFO body must be 34 bytes, so 33 bytes is Malformed.
    EXPECT_EQ(WideFlac::create(Bytes(33, 0)).error(), DecodeError::Malformed);
}

// A WAVE of 32-bit containers declaring `valid` bits, as flac --lax takes it.
Bytes wave_with_valid_bits(unsigned valid, std::uint32_t frames) {
    Bytes data;
    std::uint32_t x = 99;
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        // Linear congruential generator, seeded with 99, for repeatable noise.
        x = x * 1664525u + 1013904223u;
        // A slow wave plus noise, kept inside the valid bits.
        const double s = std::sin(i * 0.001) * 0.7;
        // The noise stays below 2^(valid - 8), so with a sine of amplitude 0.7 the value fits in
        // valid signed bits; it is then left-aligned in the 32-bit container.
        const auto v = static_cast<std::int64_t>(s * (std::int64_t{1} << (valid - 1))) + (x >> (40 - valid));
        put_le32(data, static_cast<std::uint32_t>(v << (32 - valid)));
    }
    Bytes chunks = le_chunk("fmt ", fmt_extensible(1, 2, 48'000, 32, static_cast<std::uint16_t>(valid), 3));
    append(chunks, le_chunk("data", data));
    return riff("WAVE", chunks);
}

// The samples of a WAVE of 32-bit integer containers, as value / 2^31 (sox
// does not read containers wider than their valid bits).
std::vector<double> int32_wave_samples(const Bytes& wav) {
    // Skips the 12-byte RIFF header, then walks chunks: a 4-byte id, a little-endian size, and a
    // body padded to an even length. Without a data chunk the result is empty.
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = wav[at + 4] | (wav[at + 5] << 8) | (wav[at + 6] << 16) |
                                   (std::uint32_t{wav[at + 7]} << 24);
        if (std::string(wav.begin() + at, wav.begin() + at + 4) == "data") {
            std::vector<double> out;
            for (std::size_t i = at + 8; i + 4 <= at + 8 + size; i += 4) {
                const std::uint32_t u = wav[i] | (wav[i + 1] << 8) | (wav[i + 2] << 16) |
                                        (std::uint32_t{wav[i + 3]} << 24);
                out.push_back(static_cast<std::int32_t>(u) / 2147483648.0);
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(WideFlacStreams, TwentyFiveAndTwentyEightBitsMatchTheFlacDecoder) {
    TempDir dir;
    for (unsigned valid : {25u, 28u}) {
        const auto wav = dir / ("v" + std::to_string(valid) + ".wav");
        const auto flac = dir / ("v" + std::to_string(valid) + ".flac");
        const auto back = dir / ("v" + std::to_string(valid) + ".back.wav");
        write_file(wav, wave_with_valid_bits(valid, 30'000));
        // The flac round trip must reproduce the source exactly, so its output can serve as the
        // reference.
        ASSERT_TRUE(run("flac --lax -s -f -o '" + flac.string() + "' '" + wav.string() + "'"));
        ASSERT_TRUE(run("flac -d -s -f -o '" + back.string() + "' '" + flac.string() + "'"));
        const auto want = int32_wave_samples(read_file(back));
        ASSERT_EQ(want, int32_wave_samples(read_file(wav)));
        // A STREAMINFO claiming frames of up to 16 MB costs no more than the file holds.
        Bytes lying = read_file(flac);
        // File bytes 15 to 17 are STREAMINFO bytes 7 to 9, after the 4-byte magic and the 4-byte
        // block header: the 24-bit maximum frame size, set to all ones.
        lying[15] = lying[16] = lying[17] = 0xFF;
        write_file(flac, lying);

        auto d = StreamDecoder::open(flac.string());
        ASSERT_TRUE(d) << valid;
        EXPECT_EQ(d->properties().bits_per_sample, valid);
        std::vector<double> got;
        while (true) {
            auto block = d->next_block();
            ASSERT_TRUE(block) << valid << ": " << text(block.error());
            // An empty block ends the stream; an error fails the test.
            if (!*block) break;
            got.insert(got.end(), (*block)->samples.begin(), (*block)->samples.end());
        }
        ASSERT_EQ(got.size(), want.size());
        // Exact equality: every sample must be bit-identical to the flac tool's.
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << valid << " at " << i;
        // The source WAVE itself, read by our own PCM path, holds the same values.
        auto source = StreamDecoder::open(wav.string());
        ASSERT_TRUE(source);
        auto first = source->next_block();
        ASSERT_TRUE(first && *first);
        for (std::size_t i = 0; i < (*first)->samples.size(); ++i) ASSERT_EQ((*first)->samples[i], got[i]);
    }
}

}  // namespace

}  // namespace wide_flac_test
