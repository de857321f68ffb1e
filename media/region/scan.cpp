/*
 * Finds where the audio bytes of a WAVE, Broadcast WAVE, AIFF or FLAC file lie and composes a
 * short header to go in front of them. For RIFF and FORM files, a chunk walk keeps the one format
 * chunk and the bounds of the one audio chunk, then writes a new container that holds only those
 * two. For FLAC, it keeps the STREAMINFO block and passes over every other metadata block up to
 * the last one. Each walk reads at most max_region_chunks headers.
 */
#include "media/region/scan.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "media/decoding/source.hpp"

namespace tessal_media::region {

namespace {

using decoding::DecodeError;
using Bytes = std::vector<std::uint8_t>;

// Appends v as four bytes, most significant first when big_endian (AIFF) and least significant
// first otherwise (RIFF).
void put32(Bytes& out, std::uint32_t v, bool big_endian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = big_endian ? 8 * (3 - i) : 8 * i;
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Reads four bytes at p in the given order; the byte shifted by 24 is widened to 32 bits first, so
// it is shifted as an unsigned value.
std::uint32_t get32(const std::uint8_t* p, bool big_endian) {
    if (big_endian) return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// Walks the chunks after the 12-byte RIFF or FORM head, with little-endian sizes for WAVE and
// big-endian for AIFF, and stops only when a chunk ends exactly at working. Unknown chunks are
// walked as well and must also fit. A duplicate format or audio chunk, a format body over 40
// bytes, or a missing one of the two gives Malformed.
std::expected<AudioRegion, DecodeError> scan_chunks(int fd, std::uint64_t working, bool aiff) {
    const char* format_id = aiff ? "COMM" : "fmt ";
    const char* audio_id = aiff ? "SSND" : "data";
    std::optional<Bytes> format;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> region;
    std::uint64_t offset = 12;
    for (int count = 1;; ++count) {
        std::array<std::uint8_t, 8> head{};
        // Eight header bytes must fit before working; testing working < 8 first keeps working - 8
        // from wrapping.
        if (working < 8 || offset > working - 8) return std::unexpected(DecodeError::Truncated);
        if (auto ok = decoding::read_exact_at(fd, offset, head); !ok) return std::unexpected(ok.error());
        const std::uint32_t size = get32(head.data() + 4, aiff);
        const std::uint64_t body = offset + 8;
        std::uint64_t end;
        // An odd body is followed by one pad byte, so a size of 4001 ends 4002 bytes after the
        // body start; a sum past 2^64 is reported as Truncated.
        if (__builtin_add_overflow(body, std::uint64_t{size} + (size & 1u), &end))
            return std::unexpected(DecodeError::Truncated);
        // An AIFF file may end right after an odd last chunk, without its pad
        // byte (the inspection accepts that too).
        if (aiff && (size & 1u) && end - 1 == working) end = working;
        // Even a chunk after the audio must lie wholly inside working.
        if (end > working) return std::unexpected(DecodeError::Truncated);

        if (std::memcmp(head.data(), format_id, 4) == 0) {
            if (size > 40 || format) return std::unexpected(DecodeError::Malformed);
            Bytes bytes(size);
            if (auto ok = decoding::read_exact_at(fd, body, bytes); !ok)
                return std::unexpected(ok.error());
            format = std::move(bytes);
        } else if (std::memcmp(head.data(), audio_id, 4) == 0) {
            if (region) return std::unexpected(DecodeError::Malformed);
            if (!aiff) {
                // WAVE audio is the whole data body.
                region = {body, size};
            } else {
                // Shorter than its offset field: the offset cannot be read in it.
                if (size < 4) return std::unexpected(DecodeError::Malformed);
                // The SSND body begins with a big-endian offset field and a second four-byte
                // field, and the audio starts after both plus the offset. An offset of 8 in a
                // 1000-byte body leaves 984 bytes, starting 16 bytes into it.
                auto field = decoding::read_at(fd, body);
                if (!field) return std::unexpected(field.error());
                const std::uint64_t skip = std::uint64_t{get32(field->data(), true)} + 8;
                // An offset pointing past the body is Malformed, and so is any body shorter than
                // eight bytes, since skip is then at least 8.
                if (skip > size) return std::unexpected(DecodeError::Malformed);
                region = {body + skip, size - skip};
            }
        }
        offset = end;
        // A chunk ending exactly at working ends the walk before the count is tested, so a file of
        // exactly max_region_chunks chunks is still accepted.
        if (end == working) break;
        if (count == max_region_chunks) return std::unexpected(DecodeError::Limit);
    }
    if (!format || !region) return std::unexpected(DecodeError::Malformed);

    // These are the sizes of the composed container. The AIFF sound chunk also counts its two
    // restored four-byte fields. The RIFF or FORM size covers the kind id, both chunk heads, both
    // bodies and one pad byte for odd audio: 16 bytes of fmt and 4001 of data give 20 + 16 + 4001
    // + 1 = 4038.
    const std::uint64_t n = format->size();
    const std::uint64_t d = region->second;
    const std::uint64_t data_size = aiff ? d + 8 : d;
    const std::uint64_t form_size = (aiff ? 28 : 20) + n + d + (d & 1);
    // Each size must fit the 32-bit field it is written into.
    if (data_size >= (1ull << 32) || form_size >= (1ull << 32))
        return std::unexpected(DecodeError::Limit);

    AudioRegion out;
    Bytes& h = out.header;
    h.reserve(36 + n);
    auto id = [&h](const char* four) { h.insert(h.end(), four, four + 4); };
    id(aiff ? "FORM" : "RIFF");
    put32(h, static_cast<std::uint32_t>(form_size), aiff);
    id(aiff ? "AIFF" : "WAVE");
    id(format_id);
    put32(h, static_cast<std::uint32_t>(n), aiff);
    h.insert(h.end(), format->begin(), format->end());
    id(audio_id);
    put32(h, static_cast<std::uint32_t>(data_size), aiff);
    // The composed SSND chunk holds zero in both leading fields, so the audio follows the header
    // directly.
    if (aiff) {
        put32(h, 0, true);
        put32(h, 0, true);
    }
    out.start = region->first;
    out.length = d;
    // The pad byte is not part of start and length; with it, header, audio and padding total
    // form_size + 8.
    out.trailing_zeros = d & 1;
    return out;
}

// The first 42 bytes must be the marker plus a STREAMINFO head (type 0, length 34) and its body.
// The walk then follows block heads from offset 4 until one carries the last-block flag. The audio
// runs from the end of that block up to working.
std::expected<AudioRegion, DecodeError> scan_flac(int fd, std::uint64_t working) {
    if (working < 42) return std::unexpected(DecodeError::Truncated);
    Bytes first(42);
    if (auto ok = decoding::read_exact_at(fd, 0, first); !ok) return std::unexpected(ok.error());
    const std::uint32_t first_length = (std::uint32_t{first[5]} << 16) | (first[6] << 8) | first[7];
    if ((first[4] & 0x7F) != 0 || first_length != 34) return std::unexpected(DecodeError::Malformed);

    std::uint64_t offset = 4;
    std::optional<std::uint64_t> audio_start;
    for (int count = 0; count < max_region_chunks; ++count) {
        // working is at least 42 here, so working - 4 cannot wrap.
        if (offset > working - 4) return std::unexpected(DecodeError::Truncated);
        auto head = decoding::read_at(fd, offset);
        if (!head) return std::unexpected(head.error());
        // Block lengths are 24-bit big-endian after the flag-and-type byte.
        const std::uint64_t length = (std::uint32_t{(*head)[1]} << 16) | ((*head)[2] << 8) | (*head)[3];
        const std::uint64_t end = offset + 4 + length;
        if (end > working) return std::unexpected(DecodeError::Truncated);
        if ((*head)[0] & 0x80) {
            audio_start = end;
            break;
        }
        offset = end;
    }
    // No last block among the first max_region_chunks heads gives Limit.
    if (!audio_start) return std::unexpected(DecodeError::Limit);

    AudioRegion out;
    // The composed header is the STREAMINFO block alone, marked last with length 34 (0x22), which
    // leaves every other metadata block out. The four marker bytes are then copied from the file
    // itself.
    out.header = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    out.header.insert(out.header.end(), first.begin() + 8, first.end());
    std::memcpy(out.header.data(), first.data(), 4);
    out.start = *audio_start;
    // FLAC frames carry no pad byte, so nothing trails the region.
    out.length = working - *audio_start;
    out.trailing_zeros = 0;
    return out;
}

}  // namespace

// Wave and BroadcastWave share the little-endian chunk walk; any other kind is Unsupported.
std::expected<AudioRegion, decoding::DecodeError> scan(int fd, std::uint64_t working_length,
                                                       inspection::ContainerKind container) {
    switch (container) {
    case inspection::ContainerKind::Wave:
    case inspection::ContainerKind::BroadcastWave: return scan_chunks(fd, working_length, false);
    case inspection::ContainerKind::Aiff: return scan_chunks(fd, working_length, true);
    case inspection::ContainerKind::Flac: return scan_flac(fd, working_length);
    }
    return std::unexpected(DecodeError::Unsupported);
}

}  // namespace tessal_media::region
