/*
 * Holds the steps shared by the RIFF and AIFF readers, in the byte order each passes.
 * check_form_head validates the 12-byte form head once. read_chunk_head then reads one chunk
 * header at a time, and the caller moves to the returned end for the next.
 */
#include <cstring>

#include "media/inspection/containers.hpp"

namespace tessal_media::inspection::containers {

namespace {

using Err = InspectionError;

std::uint32_t read32(const std::uint8_t* p, ByteOrder order) {
    return order == ByteOrder::Little ? le32(p) : be32(p);
}

}  // namespace

std::expected<void, InspectionError> check_form_head(Reader& reader, std::string_view form,
                                                     ByteOrder order) {
    auto head = reader.read<12>(0);
    if (!head) return std::unexpected(head.error());
    const std::uint8_t* h = head->data();
    if (form.size() != 4 || std::memcmp(h + 8, form.data(), 4) != 0)
        return std::unexpected(Err::Unsupported);
    // Computed in 64 bits so a size of 0xFFFFFFFF plus 8 cannot wrap. The form must end exactly at
    // the file's end: a longer form is Truncated, trailing bytes are Malformed.
    const std::uint64_t form_end = std::uint64_t{read32(h + 4, order)} + 8;
    const std::uint64_t length = reader.length();
    if (form_end > length) return std::unexpected(Err::Truncated);
    if (form_end < length) return std::unexpected(Err::Malformed);
    // With form_end equal to length, a length of 12 means a form with no chunks.
    if (length < 13) return std::unexpected(Err::Malformed);
    return {};
}

bool ChunkHead::is(std::string_view name) const {
    return name.size() == 4 && std::memcmp(id.data(), name.data(), 4) == 0;
}

std::expected<ChunkHead, InspectionError> read_chunk_head(Reader& reader, std::uint64_t offset,
                                                          ByteOrder order, LastPad last_pad) {
    auto bytes = reader.read<8>(offset);
    if (!bytes) return std::unexpected(bytes.error());
    ChunkHead chunk;
    std::memcpy(chunk.id.data(), bytes->data(), 4);
    chunk.size = read32(bytes->data() + 4, order);
    chunk.body = offset + 8;
    // Adds one pad byte after an odd body. For example, offset 12 with size 3 gives body 20 and
    // end 24.
    chunk.end = chunk.body + chunk.size + (chunk.size & 1u);
    // Catches a wrap of offset + 8 + size near the top of the 64-bit range.
    if (chunk.end < chunk.body) return std::unexpected(Err::Malformed);
    // The body itself reaches the end exactly: only its pad byte is missing.
    if (last_pad == LastPad::Optional && (chunk.size & 1u) && chunk.end - 1 == reader.length())
        chunk.end = reader.length();
    // Every chunk, pad byte included, must end within the file. Under LastPad::Optional, an odd
    // chunk lacking only its pad byte has already been trimmed to the file's end.
    if (chunk.end > reader.length()) return std::unexpected(Err::Truncated);
    return chunk;
}

}  // namespace tessal_media::inspection::containers
