#pragma once
// Strict inspection of RIFF/WAVE, AIFF and FLAC headers: the audio properties
// of a source file, read without touching its audio data.
#include <cstdint>
#include <expected>
#include <optional>

#include "media/inspection/properties.hpp"
#include "media/inspection/reader.hpp"

namespace tessal_media::inspection {

// What the stream decoder and the source scan allow an inspection to read.
inline constexpr std::uint64_t default_budget = 65'536;

std::expected<AudioProperties, InspectionError> read_properties(Reader& reader);

// The same over a borrowed descriptor, treating the file as `length` bytes long.
std::expected<AudioProperties, InspectionError> read_properties(int fd, std::uint64_t length,
                                                                std::uint64_t budget);

// The samples that a RIFF/WAVE format chunk describes, as the decoder takes them.
struct WaveFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;  // container width of one sample
    std::uint16_t valid_bits = 0;
    SampleFormat sample_format = SampleFormat::Integer;
    std::optional<std::uint32_t> channel_mask;  // when not 0
};
// Reads and judges the body of a "fmt " chunk of `size` bytes at `body`: the
// one judgement of the coding, widths, rate, channels, block align and byte
// rate that `read_properties`, and so the decoder, makes of a WAVE file.
// Whoever must know beforehand whether the decoder takes a file's samples
// asks it here, so the two cannot differ.
std::expected<WaveFormat, InspectionError> read_wave_format(Reader& reader, std::uint64_t body,
                                                            std::uint32_t size);

}  // namespace tessal_media::inspection
