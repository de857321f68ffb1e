#pragma once
// The audio region of a source file and the clean synthetic header composed
// in front of it, so that a decoding library sees nothing but the audio and
// the one chunk or block that describes it.
#include <cstdint>
#include <expected>
#include <vector>

#include "media/decoding/error.hpp"
#include "media/inspection/properties.hpp"

namespace tessal_media::region {

struct AudioRegion {
    std::vector<std::uint8_t> header;  // the synthetic header
    std::uint64_t start = 0;           // file offset of the audio bytes
    std::uint64_t length = 0;          // their count
    std::uint64_t trailing_zeros = 0;  // 1 for an odd WAVE or AIFF region
};

// The most chunk or metadata block headers a walk reads.
inline constexpr int max_region_chunks = 4'096;

// Walks the file's chunks (or FLAC metadata blocks) through `fd`, reading
// nothing at or past `working_length`.
std::expected<AudioRegion, decoding::DecodeError> scan(int fd, std::uint64_t working_length,
                                                       inspection::ContainerKind container);

}  // namespace tessal_media::region
