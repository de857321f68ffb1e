#pragma once
// The W1 layout of a reel file: 48 kHz stereo 32-bit float samples after a
// 44-byte header, then one "cue " chunk with a point per boundary and one at
// the end (nothing after the samples for a reel of zero frames).
#include <expected>

#include "media/region/chunks.hpp"
#include "media/region/error.hpp"
#include "morphagene/write/markers.hpp"

namespace tessal_morphagene::write::layout {

using tessal_media::region::RegionError;
using tessal_media::region::chunks::RiffWaveLayout;

inline constexpr std::uint32_t sample_rate = 48'000;
inline constexpr std::uint16_t format_tag = 3;  // IEEE float
inline constexpr std::uint16_t channels = 2;
inline constexpr std::uint16_t bits_per_sample = 32;
inline constexpr std::uint64_t bytes_per_frame = 8;
inline constexpr std::uint64_t header_length = 44;

std::expected<RiffWaveLayout, RegionError> w1_layout(const markers::ReelMarkers& markers);

}  // namespace tessal_morphagene::write::layout
