#pragma once
// Helpers over the channels of a source.

#include <cstdint>
#include <span>

namespace tessal_media::waveform {

// True when `channels` holds 1 to 32 entries, each below `source_channels`,
// none twice.
bool valid_channels(std::span<const std::uint16_t> channels, std::uint16_t source_channels);

}  // namespace tessal_media::waveform
