#pragma once
// The three header readers behind read_properties; each starts after the
// four-byte magic has been matched.
#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "media/inspection/properties.hpp"
#include "media/inspection/reader.hpp"

namespace tessal_media::inspection::containers {

// The most chunk headers a RIFF or AIFF walk reads.
inline constexpr int max_chunks = 4'096;

std::expected<AudioProperties, InspectionError> read_wave(Reader& reader);
std::expected<AudioProperties, InspectionError> read_aiff(Reader& reader);
std::expected<AudioProperties, InspectionError> read_flac(Reader& reader);

// RIFF numbers are little-endian, AIFF numbers big-endian.
enum class ByteOrder { Little, Big };

// The 12-byte head of a RIFF or FORM file: the form type `form` at offset 8,
// and a form length that ends exactly where the file ends.
std::expected<void, InspectionError> check_form_head(Reader& reader, std::string_view form,
                                                     ByteOrder order);

// One chunk header of a RIFF or AIFF walk, its body ending within the file.
struct ChunkHead {
    std::array<std::uint8_t, 4> id{};
    std::uint32_t size = 0;
    std::uint64_t body = 0;  // where the body starts
    std::uint64_t end = 0;   // past the body and its pad byte

    bool is(std::string_view name) const;
};
// Whether the last chunk of the form may end on an odd size without its pad
// byte: AIFF writers (sox among them) leave it out at the end of the file.
enum class LastPad { Required, Optional };
std::expected<ChunkHead, InspectionError> read_chunk_head(Reader& reader, std::uint64_t offset,
                                                          ByteOrder order, LastPad last_pad = LastPad::Required);

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be24(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2];
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

}  // namespace tessal_media::inspection::containers
