#pragma once
// Samples from a frame's coded values: prediction, wasted bits and
// inter-channel decorrelation in signed 64-bit arithmetic where every
// overflow is a failure.
#include <cstdint>
#include <vector>

#include "media/decoding/wide_flac/frame_reader.hpp"

namespace tessal_media::decoding::wide_flac {

// false: the subframe cannot be reconstructed into n samples.
bool reconstruct(const Subframe& subframe, std::uint32_t n, std::vector<std::int64_t>& out);

// false: a stereo assignment without two channels, or an overflow.
bool decorrelate(ChannelAssignment assignment, std::vector<std::vector<std::int64_t>>& channels);

}  // namespace tessal_media::decoding::wide_flac
