#pragma once
// The sample encoding of a WAV data region, and the conversion of its raw
// little-endian bytes into 64-bit float samples.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "media/inspection/properties.hpp"
#include "media/region/error.hpp"

namespace tessal_media::region::encoding {

struct WavEncoding {
    std::optional<std::uint32_t> channel_mask;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;  // stored width: 8, 16, 24, 32 or 64
    std::uint16_t valid_bits = 0;       // the top bits of the stored width
    std::uint16_t channels = 0;
    bool is_float = false;

    bool operator==(const WavEncoding&) const = default;

    // Unsupported for shapes this encoding cannot decode.
    static std::expected<WavEncoding, RegionError> from_source(const inspection::AudioProperties& properties);

    // At most 1,024 whole frames of little-endian samples, interleaved.
    std::expected<std::vector<double>, RegionError> decode(std::span<const std::uint8_t> bytes) const;
};

}  // namespace tessal_media::region::encoding
