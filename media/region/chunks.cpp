/*
 * Builds the bytes of a RIFF/WAVE file. ChunkList encodes extra chunks as an id, a little-endian
 * 32-bit length, the payload and a pad byte after an odd length. RiffWaveLayout::create combines a
 * WaveFormat, two such lists and a data length into a header and a trailer. The audio itself is
 * never copied; only its length is recorded. Every size is checked before anything is appended, so
 * a refusal changes nothing.
 */
#include "media/region/chunks.hpp"

#include <cstring>

namespace tessal_media::region::chunks {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_id(std::vector<std::uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

}  // namespace

std::expected<void, RegionError> ChunkList::push(const std::array<char, 4>& id,
                                                 std::span<const std::uint8_t> payload) {
    const std::uint64_t n = payload.size();
    if (n > 0xFFFF'FFFFull) return std::unexpected(RegionError::Limit);
    // The room needed is 8 header bytes, the payload, and one pad byte when n is odd; a 5-byte
    // payload adds 14. Both checks run before any append, so a refused push leaves the list as it
    // was.
    const std::uint64_t grown = bytes_.size() + 8 + n + (n & 1);
    if (grown > max_chunk_list_bytes) return std::unexpected(RegionError::Limit);
    bytes_.reserve(grown);
    put_id(bytes_, id.data());
    put_u32(bytes_, static_cast<std::uint32_t>(n));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    if (n & 1) bytes_.push_back(0);
    return {};
}

std::expected<void, RegionError> ChunkList::push(const char (&id)[5],
                                                 std::span<const std::uint8_t> payload) {
    // The literal's fifth character, its terminator, is dropped, so only the four id bytes are
    // written.
    return push(std::array<char, 4>{id[0], id[1], id[2], id[3]}, payload);
}

std::expected<RiffWaveLayout, RegionError> RiffWaveLayout::create(const WaveFormat& format,
                                                                  const ChunkList& before_data,
                                                                  std::uint64_t data_length,
                                                                  const ChunkList& after_data) {
    // This is bytes per frame: whole bytes per sample times channels, so 32-bit stereo gives 4 * 2
    // = 8. With zero, only empty data is accepted.
    const auto block_align = static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(format.bits_per_sample / 8) * format.channels);
    if (block_align == 0 ? data_length != 0 : data_length % block_align != 0)
        return std::unexpected(RegionError::InvalidSamples);

    const std::uint64_t lists = before_data.size() + after_data.size();
    if (lists > max_chunk_list_bytes || data_length >= (1ull << 32))
        return std::unexpected(RegionError::Limit);

    // The fixed 44 bytes are 12 for RIFF, size and WAVE, 24 for the fmt chunk, and 8 for the data
    // id and length. The RIFF size is total - 8, so total may reach 2^32 + 7.
    const std::uint64_t pad = data_length & 1;
    const std::uint64_t total = 44 + lists + data_length + pad;
    if (total > (1ull << 32) + 7) return std::unexpected(RegionError::Limit);

    RiffWaveLayout layout;
    auto& h = layout.header;
    h.reserve(44 + before_data.size());
    put_id(h, "RIFF");
    put_u32(h, static_cast<std::uint32_t>(total - 8));
    put_id(h, "WAVE");
    put_id(h, "fmt ");
    put_u32(h, 16);
    put_u16(h, format.format_tag);
    put_u16(h, format.channels);
    put_u32(h, format.sample_rate);
    // The byte rate is computed in 64 bits before narrowing: 48,000 Hz with block 8 gives 384,000.
    put_u32(h, static_cast<std::uint32_t>(format.sample_rate * std::uint64_t{block_align}));
    put_u16(h, block_align);
    put_u16(h, format.bits_per_sample);
    h.insert(h.end(), before_data.bytes().begin(), before_data.bytes().end());
    put_id(h, "data");
    // The written data length excludes the pad byte, which counts only in the RIFF size and the
    // total.
    put_u32(h, static_cast<std::uint32_t>(data_length));

    layout.trailer = after_data.bytes();
    layout.data_length = data_length;
    layout.pad = pad;
    layout.total_length = total;
    return layout;
}

}  // namespace tessal_media::region::chunks
