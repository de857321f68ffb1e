/*
 * Reads the properties of a RIFF/WAVE file by walking its chunks from offset 12 until one, pad
 * byte included, ends exactly at the file's end. The fmt chunk is parsed into a Format, whose
 * fields are checked against each other. The data chunk contributes only its size, so its body is
 * never read. A bext chunk marks the file as broadcast. After the walk, the data size must hold a
 * whole number of frames, which gives the frame count.
 */
#include <bit>
#include <cstring>

#include "media/inspection/containers.hpp"

namespace tessal_media::inspection::containers {

namespace {

using Err = InspectionError;

// The last 12 bytes that the sub-format of an extensible fmt chunk must carry; any other value is
// Unsupported.
constexpr std::uint8_t guid_tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Checked fmt values. bits is the container width and valid_bits the significant bits; they are
// equal unless an extensible chunk says otherwise. mask is set only when the chunk gives a nonzero
// one.
struct Format {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    std::uint16_t valid_bits = 0;
    SampleFormat sample_format = SampleFormat::Integer;
    std::optional<std::uint32_t> mask;
};

std::expected<Format, Err> read_format(Reader& reader, std::uint64_t body, std::uint32_t size) {
    if (size < 16) return std::unexpected(Err::Malformed);
    // Only the plain 16-byte form, the 18-byte form with an empty extension and the 40-byte
    // extensible form are taken.
    if (size != 16 && size != 18 && size != 40) return std::unexpected(Err::Unsupported);
    auto head = reader.read<16>(body);
    if (!head) return std::unexpected(head.error());
    const std::uint8_t* h = head->data();
    std::uint32_t tag = le16(h);
    Format f;
    f.channels = le16(h + 2);
    f.sample_rate = le32(h + 4);
    const std::uint32_t byte_rate = le32(h + 8);
    const std::uint16_t block_align = le16(h + 12);
    f.bits = le16(h + 14);

    if (f.channels == 0 || f.sample_rate == 0) return std::unexpected(Err::Malformed);
    if (f.channels > 32 || f.sample_rate < 8'000 || f.sample_rate > 384'000)
        return std::unexpected(Err::Unsupported);

    // For the extensible tag, the 24 bytes after the base hold the extension size (which must be
    // 22), valid bits, channel mask and a 16-byte sub-format. The sub-format's first four bytes
    // replace the tag, which is then checked as 1 or 3 below.
    if (tag == 0xFFFE) {
        if (size != 40) return std::unexpected(Err::Malformed);
        auto ext = reader.read<24>(body + 16);
        if (!ext) return std::unexpected(ext.error());
        const std::uint8_t* e = ext->data();
        if (le16(e) != 22) return std::unexpected(Err::Unsupported);
        if (std::memcmp(e + 12, guid_tail, 12) != 0) return std::unexpected(Err::Unsupported);
        const std::uint32_t sub = le32(e + 8);
        // A sub-format such as 0x10001 does not fit a 16-bit tag and is Unsupported.
        if (sub > 0xFFFF) return std::unexpected(Err::Unsupported);
        tag = sub;
        f.valid_bits = le16(e + 2);
        const std::uint32_t mask = le32(e + 4);
        if (mask != 0) {
            // Each channel needs exactly one mask bit: a mask of 0x3 on 3 channels is Malformed.
            if (static_cast<unsigned>(std::popcount(mask)) != f.channels)
                return std::unexpected(Err::Malformed);
            f.mask = mask;
        }
    } else {
        if (size == 18) {
            auto ext = reader.read<2>(body + 16);
            if (!ext) return std::unexpected(ext.error());
            if (le16(ext->data()) != 0) return std::unexpected(Err::Unsupported);
        }
        // 40 bytes without the extensible tag is Unsupported.
        if (size == 40) return std::unexpected(Err::Unsupported);
        f.valid_bits = f.bits;
    }

    // Tag 1 is integer, whose valid bits may be fewer than its container. Tag 3 is float, where
    // valid bits must equal the container width.
    if (tag == 1) {
        if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)
            return std::unexpected(Err::Unsupported);
        if (f.valid_bits < 1 || f.valid_bits > f.bits) return std::unexpected(Err::Malformed);
        f.sample_format = SampleFormat::Integer;
    } else if (tag == 3) {
        if (f.bits != 32 && f.bits != 64) return std::unexpected(Err::Unsupported);
        if (f.valid_bits != f.bits) return std::unexpected(Err::Malformed);
        f.sample_format = SampleFormat::Float;
    } else {
        return std::unexpected(Err::Unsupported);
    }

    // For example, 2 channels of 16 bits give block_align 4 and, at 48,000 Hz, a byte rate of
    // 192,000. The product is taken in 64 bits, so a result past 32 bits cannot wrap into a match.
    const std::uint32_t frame_bytes = std::uint32_t{f.channels} * (f.bits / 8u);
    if (block_align != frame_bytes) return std::unexpected(Err::Malformed);
    if (byte_rate != std::uint64_t{block_align} * f.sample_rate)
        return std::unexpected(Err::Malformed);
    return f;
}

}  // namespace

std::expected<AudioProperties, InspectionError> read_wave(Reader& reader) {
    if (auto head = check_form_head(reader, "WAVE", ByteOrder::Little); !head)
        return std::unexpected(head.error());
    const std::uint64_t length = reader.length();

    std::optional<Format> format;
    std::optional<std::uint64_t> data_length;
    bool bext = false;
    std::uint64_t offset = 12;
    for (int count = 0;; ++count) {
        if (count == max_chunks) return std::unexpected(Err::Limit);
        // LastPad::Required is the default: unlike AIFF, an odd last chunk must still carry its
        // pad byte.
        auto chunk = read_chunk_head(reader, offset, ByteOrder::Little);
        if (!chunk) return std::unexpected(chunk.error());
        const std::uint32_t size = chunk->size;
        const std::uint64_t body = chunk->body;
        const std::uint64_t end = chunk->end;

        if (chunk->is("bext")) {
            // A bext of 601 bytes or fewer is Malformed, so 602 is the smallest size taken. Its
            // body is not read; seeing one only sets the container kind.
            if (size <= 601) return std::unexpected(Err::Malformed);
            bext = true;
        } else if (chunk->is("data")) {
            if (data_length) return std::unexpected(Err::Malformed);
            // Only the size is kept; the body stays unread whatever its length.
            data_length = size;
        } else if (chunk->is("fmt ")) {
            if (format) return std::unexpected(Err::Malformed);
            auto f = read_format(reader, body, size);
            if (!f) return std::unexpected(f.error());
            format = *f;
        }
        offset = end;
        if (end == length) break;
    }

    if (!format || !data_length) return std::unexpected(Err::Malformed);
    const std::uint64_t frame_bytes = std::uint64_t{format->channels} * (format->bits / 8u);
    // frame_bytes is at least 1, since channels is at least 1 and bits at least 8. For example,
    // 4,000 data bytes of 16-bit stereo are 1,000 frames, while 4,001 are Malformed.
    if (*data_length % frame_bytes != 0) return std::unexpected(Err::Malformed);

    AudioProperties p;
    p.frames = *data_length / frame_bytes;
    p.channel_mask = format->mask;
    p.sample_rate = format->sample_rate;
    p.channels = format->channels;
    p.bits_per_sample = format->bits;
    p.valid_bits = format->valid_bits;
    p.sample_format = format->sample_format;
    p.container = bext ? ContainerKind::BroadcastWave : ContainerKind::Wave;
    return p;
}

}  // namespace tessal_media::inspection::containers
