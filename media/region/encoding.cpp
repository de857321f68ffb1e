/*
 * Chooses a WAV sample encoding for a source's audio properties and turns raw little-endian sample
 * bytes into doubles. from_source checks the channel count, rate, valid bits and mask, then picks
 * a stored width per container. FLAC depths round up to whole bytes, AIFF and integer WAVE need 8,
 * 16, 24 or 32 bits, and float needs 32 or 64. decode reads one block of at most 1,024 frames at
 * that width. It refuses non-finite floats and integers with padding bits set.
 */
#include "media/region/encoding.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace tessal_media::region::encoding {

namespace {
using inspection::ContainerKind;
using inspection::SampleFormat;
}  // namespace

std::expected<WavEncoding, RegionError> WavEncoding::from_source(const inspection::AudioProperties& p) {
    const auto refuse = std::unexpected(RegionError::Unsupported);
    if (p.channels < 1 || p.channels > 32) return refuse;
    if (p.sample_rate < 8'000 || p.sample_rate > 384'000) return refuse;
    if (p.valid_bits < 1 || p.valid_bits > p.bits_per_sample) return refuse;
    // A present nonzero mask must set one bit per channel, so 0x7 fails for stereo; a zero mask is
    // not checked.
    if (p.channel_mask && *p.channel_mask != 0 &&
        static_cast<unsigned>(std::popcount(*p.channel_mask)) != p.channels)
        return refuse;

    std::uint16_t width = 0;
    bool is_float = false;
    const unsigned bits = p.bits_per_sample;
    if (p.container == ContainerKind::Flac || p.container == ContainerKind::Aiff) {
        if (p.valid_bits != p.bits_per_sample || p.sample_format != SampleFormat::Integer) return refuse;
        if (p.container == ContainerKind::Flac && bits >= 4 && bits <= 32) {
            // Depths round up to whole bytes: 12 bits store as 16, 4 as 8, and 28 as 32, with the
            // valid bits at the top.
            width = static_cast<std::uint16_t>((bits + 7) / 8 * 8);
        } else if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
            width = static_cast<std::uint16_t>(bits);
        } else {
            return refuse;
        }
    } else if (p.sample_format == SampleFormat::Float) {
        if ((bits != 32 && bits != 64) || p.valid_bits != bits) return refuse;
        width = static_cast<std::uint16_t>(bits);
        is_float = true;
    } else {
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return refuse;
        width = static_cast<std::uint16_t>(bits);
    }

    WavEncoding e;
    e.channel_mask = p.channel_mask;
    e.sample_rate = p.sample_rate;
    e.bits_per_sample = width;
    e.valid_bits = p.valid_bits;
    e.channels = p.channels;
    e.is_float = is_float;
    return e;
}

std::expected<std::vector<double>, RegionError> WavEncoding::decode(std::span<const std::uint8_t> bytes) const {
    const std::size_t b = bits_per_sample / 8u;
    const std::size_t frame = std::size_t{channels} * b;
    const std::size_t n = bytes.size();
    if (frame == 0) return std::unexpected(RegionError::InvalidSamples);
    // The limit is checked before the shape, so oversized input is refused with Limit even when it
    // is not whole frames.
    if (n > 1'024 * frame) return std::unexpected(RegionError::Limit);
    if (n == 0 || n % frame != 0) return std::unexpected(RegionError::InvalidSamples);

    std::vector<double> out(n / b);
    const std::uint8_t* p = bytes.data();
    if (is_float) {
        for (std::size_t i = 0; i < out.size(); ++i, p += b) {
            double v;
            if (b == 4) {
                // The sample is assembled little-endian and its bits reinterpreted as a float. The
                // 8-byte branch builds from p[7] down, so p[0] ends up lowest.
                const std::uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
                float f;
                std::memcpy(&f, &u, 4);
                v = f;
            } else {
                std::uint64_t u = 0;
                for (int k = 7; k >= 0; --k) u = (u << 8) | p[k];
                std::memcpy(&v, &u, 8);
            }
            if (!std::isfinite(v)) return std::unexpected(RegionError::InvalidSamples);
            out[i] = v;
        }
        return out;
    }

    // The low shift bits must be zero. The scale maps the valid range onto [-1, 1), so 16 valid
    // bits give 1/32768.
    const unsigned shift = bits_per_sample - valid_bits;
    const std::int64_t low_mask = (std::int64_t{1} << shift) - 1;
    const double scale = 1.0 / static_cast<double>(std::int64_t{1} << (valid_bits - 1));
    for (std::size_t i = 0; i < out.size(); ++i, p += b) {
        std::int64_t v;
        if (b == 1) {
            // 8-bit samples are unsigned with 128 as zero, so 0x00 gives -1.0 and 0xFF gives
            // 127/128.
            v = static_cast<std::int64_t>(p[0]) - 128;
        } else {
            std::uint64_t u = 0;
            for (std::size_t k = b; k-- > 0;) u = (u << 8) | p[k];
            const unsigned unused = 64 - 8 * static_cast<unsigned>(b);
            // The left shift puts the sample's sign bit at bit 63, and the arithmetic right shift
            // sign-extends, so 24-bit 0x800000 becomes -8,388,608.
            v = static_cast<std::int64_t>(u << unused) >> unused;
        }
        if (v & low_mask) return std::unexpected(RegionError::InvalidSamples);
        // This drops the padding bits. With 20 of 24 valid, the bytes F0 FF FF read as -16, shift
        // 4 gives -1, and times 1/2^19 gives -1/524288.
        out[i] = static_cast<double>(v >> shift) * scale;
    }
    return out;
}

}  // namespace tessal_media::region::encoding
