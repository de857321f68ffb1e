#pragma once
// Layout of a RIFF/WAVE file about to be written: the extra chunks around the
// audio data, and the header, pad and trailer that surround it.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "media/region/error.hpp"

namespace tessal_media::region::chunks {

// The most bytes that chunk lists may hold, alone or both together.
inline constexpr std::uint64_t max_chunk_list_bytes = 1'048'576;

// Encoded chunks in order: id, 32-bit little-endian length, bytes, and a zero
// pad byte after an odd length.
class ChunkList {
public:
    ChunkList() = default;

    // Refuses with Limit, leaving the list unchanged, a payload whose length
    // does not fit 32 bits or that would grow the list past the limit.
    std::expected<void, RegionError> push(const std::array<char, 4>& id,
                                          std::span<const std::uint8_t> payload);
    std::expected<void, RegionError> push(const char (&id)[5],
                                          std::span<const std::uint8_t> payload);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint64_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    std::vector<std::uint8_t> bytes_;
};

struct WaveFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t format_tag = 0;  // 1 integer PCM, 3 IEEE float
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
};

// A file is header, data_length bytes of audio, pad zero bytes, trailer.
struct RiffWaveLayout {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> trailer;
    std::uint64_t data_length = 0;
    std::uint64_t pad = 0;
    std::uint64_t total_length = 0;

    // InvalidSamples when the data is not whole blocks; Limit when the lists,
    // the data or the whole file outgrow what a RIFF form can state.
    // ("new" is a keyword, so the constructor function is create.)
    static std::expected<RiffWaveLayout, RegionError> create(const WaveFormat& format,
                                                             const ChunkList& before_data,
                                                             std::uint64_t data_length,
                                                             const ChunkList& after_data);
};

}  // namespace tessal_media::region::chunks
