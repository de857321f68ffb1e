/*
 * Tests WavEncoding in two parts. from_source runs over a table of containers, formats, depths,
 * masks, channel counts and rates, expecting either a width and float flag or Unsupported. decode
 * runs over hand-built byte blocks with exact expected doubles, and over a table of blocks it must
 * refuse. The expected values use power-of-two scales, so exact equality of doubles holds.
 */
#include "media/region/encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace encoding_test {

namespace {

using namespace tessal_media::region;
using namespace tessal_media::region::encoding;
using tessal_media::inspection::AudioProperties;
using tessal_media::inspection::ContainerKind;
using tessal_media::inspection::SampleFormat;

// These are properties at 48,000 Hz with no channel mask; the cases override fields as needed.
AudioProperties props(ContainerKind container, SampleFormat format, std::uint16_t bits, std::uint16_t valid,
                      std::uint16_t channels = 1) {
    AudioProperties p;
    p.frames = 10;
    p.sample_rate = 48'000;
    p.channels = channels;
    p.bits_per_sample = bits;
    p.valid_bits = valid;
    p.sample_format = format;
    p.container = container;
    return p;
}

TEST(WavEncoding, FromSource) {
    struct Case {
        const char* what;
        AudioProperties properties;
        std::optional<std::pair<std::uint16_t, bool>> want;  // width, float
    };
    // Stereo with mask 0x7 sets three bits and must fail, while 0x3 passes; 7,999 Hz is one below
    // the lowest accepted rate.
    AudioProperties bad_mask = props(ContainerKind::Wave, SampleFormat::Integer, 16, 16, 2);
    bad_mask.channel_mask = 0x7;
    AudioProperties good_mask = bad_mask;
    good_mask.channel_mask = 0x3;
    AudioProperties slow = props(ContainerKind::Wave, SampleFormat::Integer, 16, 16);
    slow.sample_rate = 7'999;
    const Case cases[] = {
        {"24-bit WAVE, 20 valid", props(ContainerKind::Wave, SampleFormat::Integer, 24, 20), {{24, false}}},
        {"12-bit FLAC", props(ContainerKind::Flac, SampleFormat::Integer, 12, 12), {{16, false}}},
        {"4-bit FLAC", props(ContainerKind::Flac, SampleFormat::Integer, 4, 4), {{8, false}}},
        {"28-bit FLAC", props(ContainerKind::Flac, SampleFormat::Integer, 28, 28), {{32, false}}},
        {"64-bit float WAVE", props(ContainerKind::Wave, SampleFormat::Float, 64, 64), {{64, true}}},
        {"broadcast float", props(ContainerKind::BroadcastWave, SampleFormat::Float, 32, 32), {{32, true}}},
        {"matching mask", good_mask, {{16, false}}},
        {"float AIFF", props(ContainerKind::Aiff, SampleFormat::Float, 32, 32), std::nullopt},
        {"AIFF with fewer valid bits", props(ContainerKind::Aiff, SampleFormat::Integer, 24, 20), std::nullopt},
        {"12-bit AIFF", props(ContainerKind::Aiff, SampleFormat::Integer, 12, 12), std::nullopt},
        {"3-bit FLAC", props(ContainerKind::Flac, SampleFormat::Integer, 3, 3), std::nullopt},
        {"float of 24 valid bits", props(ContainerKind::Wave, SampleFormat::Float, 32, 24), std::nullopt},
        {"16-bit float", props(ContainerKind::Wave, SampleFormat::Float, 16, 16), std::nullopt},
        {"12-bit WAVE", props(ContainerKind::Wave, SampleFormat::Integer, 12, 12), std::nullopt},
        {"0 valid bits", props(ContainerKind::Wave, SampleFormat::Integer, 16, 0), std::nullopt},
        {"mask of other channel count", bad_mask, std::nullopt},
        {"33 channels", props(ContainerKind::Wave, SampleFormat::Integer, 16, 16, 33), std::nullopt},
        {"7,999 Hz", slow, std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = WavEncoding::from_source(c.properties);
        if (!c.want) {
            ASSERT_FALSE(e) << c.what;
            EXPECT_EQ(e.error(), RegionError::Unsupported) << c.what;
            continue;
        }
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->bits_per_sample, c.want->first) << c.what;
        EXPECT_EQ(e->is_float, c.want->second) << c.what;
        // Valid bits and channels pass through unchanged even when the width grows, as for 12-bit
        // FLAC stored in 16.
        EXPECT_EQ(e->valid_bits, c.properties.valid_bits) << c.what;
        EXPECT_EQ(e->channels, c.properties.channels) << c.what;
    }
}

// This encoding has no channel mask; decode reads neither the mask nor the rate.
WavEncoding encoding(std::uint16_t width, std::uint16_t valid, bool is_float = false, std::uint16_t channels = 1) {
    WavEncoding e;
    e.sample_rate = 48'000;
    e.bits_per_sample = width;
    e.valid_bits = valid;
    e.channels = channels;
    e.is_float = is_float;
    return e;
}

using Bytes = std::vector<std::uint8_t>;

TEST(WavEncoding, DecodesIntegerAndFloatSamples) {
    // 0x8000 is -32768 / 32768 = -1.0 and 0x7FFF is the largest positive step. 24-bit 0x800000 and
    // 32-bit 0x80000000 likewise give -1.0.
    EXPECT_EQ(encoding(16, 16).decode(Bytes{0x00, 0x80, 0xFF, 0x7F}),
              (std::vector<double>{-1.0, 32767.0 / 32768.0}));
    EXPECT_EQ(encoding(8, 8).decode(Bytes{0x00, 0x80, 0xFF}), (std::vector<double>{-1.0, 0.0, 127.0 / 128.0}));
    EXPECT_EQ(encoding(24, 24).decode(Bytes{0x00, 0x00, 0x80, 0x01, 0x00, 0x00}),
              (std::vector<double>{-1.0, 1.0 / 8388608.0}));
    // 20 valid bits in 24: the value is taken from the top 20 bits.
    EXPECT_EQ(encoding(24, 20).decode(Bytes{0x10, 0x00, 0x00, 0xF0, 0xFF, 0xFF}),
              (std::vector<double>{1.0 / 524288.0, -1.0 / 524288.0}));
    EXPECT_EQ(encoding(32, 32).decode(Bytes{0, 0, 0, 0x80}), (std::vector<double>{-1.0}));

    Bytes f32(8);
    const float fv[2] = {0.5f, -0.25f};
    // memcpy copies in host byte order, which matches decode's little-endian reading only on a
    // little-endian host.
    std::memcpy(f32.data(), fv, 8);
    EXPECT_EQ(encoding(32, 32, true, 2).decode(f32), (std::vector<double>{0.5, -0.25}));
    Bytes f64(8);
    const double dv = 0.125;
    std::memcpy(f64.data(), &dv, 8);
    EXPECT_EQ(encoding(64, 64, true).decode(f64), (std::vector<double>{0.125}));
}

TEST(WavEncoding, RefusedBlocks) {
    Bytes nan_block(16, 0);
    // The NaN is the third of four mono samples, so the finite samples before it do not prevent
    // the refusal.
    const float fv[4] = {0.1f, 0.2f, NAN, 0.3f};
    std::memcpy(nan_block.data(), fv, 16);
    Bytes inf_block(8, 0);
    const double inf = INFINITY;
    std::memcpy(inf_block.data(), &inf, 8);
    struct Case {
        const char* what;
        WavEncoding e;
        Bytes bytes;
        RegionError want;
    };
    // 0x000001 at 20 of 24 bits sets a padding bit under mask 0xF. 1,025 stereo 16-bit frames are
    // 4,100 bytes, over 1,024 * 4. Six bytes are one and a half frames.
    const Case cases[] = {
        {"low padding bits set", encoding(24, 20), Bytes{0x01, 0x00, 0x00}, RegionError::InvalidSamples},
        {"NaN", encoding(32, 32, true), nan_block, RegionError::InvalidSamples},
        {"infinity", encoding(64, 64, true), inf_block, RegionError::InvalidSamples},
        {"1,025 frames", encoding(16, 16, false, 2), Bytes(1'025 * 4, 0), RegionError::Limit},
        {"empty", encoding(16, 16), Bytes{}, RegionError::InvalidSamples},
        {"partial frame", encoding(16, 16, false, 2), Bytes(6, 0), RegionError::InvalidSamples},
    };
    for (const auto& c : cases) {
        auto got = c.e.decode(c.bytes);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
    }
    // Exactly 1,024 frames, 4,096 bytes, is accepted.
    EXPECT_TRUE(encoding(16, 16, false, 2).decode(Bytes(1'024 * 4, 0)));
}

}  // namespace

}  // namespace encoding_test
