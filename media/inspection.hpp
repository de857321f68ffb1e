#pragma once
// Strict inspection of RIFF/WAVE, AIFF and FLAC headers: the audio properties
// of a source file, read without touching its audio data.
#include <cstdint>
#include <expected>

#include "media/inspection/properties.hpp"
#include "media/inspection/reader.hpp"

namespace tessal_media::inspection {

// What the stream decoder and the source scan allow an inspection to read.
inline constexpr std::uint64_t default_budget = 65'536;

std::expected<AudioProperties, InspectionError> read_properties(Reader& reader);

// The same over a borrowed descriptor, treating the file as `length` bytes long.
std::expected<AudioProperties, InspectionError> read_properties(int fd, std::uint64_t length,
                                                                std::uint64_t budget);

}  // namespace tessal_media::inspection
