/*
 * Reads the properties of a FLAC stream from its STREAMINFO block, which must be the first
 * metadata block and exactly 34 bytes. When more blocks follow, only their 4-byte headers are
 * read, to check types, lengths and the last-block flag. Block bodies after STREAMINFO and all
 * audio frames are never read. Each further block therefore costs 4 bytes of budget.
 */
#include <cstring>

#include "media/inspection/containers.hpp"

namespace tessal_media::inspection::containers {

namespace {
using Err = InspectionError;
// The number of block headers read after STREAMINFO before the walk gives up with Limit.
constexpr int max_blocks_after_streaminfo = 4'095;
}  // namespace

std::expected<AudioProperties, InspectionError> read_flac(Reader& reader) {
    const std::uint64_t length = reader.length();
    auto first = reader.read<4>(4);
    if (!first) return std::unexpected(first.error());
    const std::uint8_t* f = first->data();
    const std::uint32_t first_length = be24(f + 1);
    // The magic and this header were read, so length is at least 8 and the subtraction cannot
    // wrap. A length past the file is reported as Truncated before the type and size checks.
    if (first_length > length - 8) return std::unexpected(Err::Truncated);
    if ((f[0] & 0x7F) != 0 || first_length != 34) return std::unexpected(Err::Malformed);
    const bool streaminfo_last = (f[0] & 0x80) != 0;

    auto info = reader.read<34>(8);
    if (!info) return std::unexpected(info.error());
    const std::uint8_t* s = info->data();
    const std::uint16_t min_block = be16(s);
    const std::uint16_t max_block = be16(s + 2);
    if (min_block < 16 || max_block < min_block) return std::unexpected(Err::Malformed);
    // From the top, these 64 bits hold a 20-bit rate, 3 bits of channels less one, 5 bits of
    // sample size less one and a 36-bit frame total.
    const std::uint64_t packed = be64(s + 10);
    const auto sample_rate = static_cast<std::uint32_t>(packed >> 44);
    const auto channels = static_cast<std::uint16_t>(((packed >> 41) & 0x7) + 1);
    const auto bits_minus_one = static_cast<std::uint16_t>((packed >> 36) & 0x1F);
    const std::uint64_t total = packed & 0xF'FFFF'FFFFull;
    if (sample_rate == 0) return std::unexpected(Err::Malformed);
    if (sample_rate < 8'000 || sample_rate > 384'000) return std::unexpected(Err::Unsupported);
    // Fewer than 4 bits per sample is Malformed; the 5-bit field caps the size at 32.
    if (bits_minus_one < 3) return std::unexpected(Err::Malformed);

    if (!streaminfo_last) {
        bool seen_comment = false;
        // The first header after the magic (4 bytes), the STREAMINFO header (4) and its 34-byte
        // body.
        std::uint64_t offset = 42;
        for (int count = 0;; ++count) {
            if (count == max_blocks_after_streaminfo) return std::unexpected(Err::Limit);
            auto header = reader.read<4>(offset);
            if (!header) return std::unexpected(header.error());
            const std::uint8_t* h = header->data();
            // be24 is below 2^24, so next cannot wrap. A block ending exactly at the file's end is
            // accepted, even with no frames after it.
            const std::uint64_t next = offset + 4 + be24(h + 1);
            if (next > length) return std::unexpected(Err::Truncated);
            const unsigned type = h[0] & 0x7F;
            // Type 0 would be a second STREAMINFO; type 127 is also refused. Only a second block
            // of type 4 is refused among repeats.
            if (type == 0 || type == 127) return std::unexpected(Err::Malformed);
            if (type == 4) {
                if (seen_comment) return std::unexpected(Err::Malformed);
                seen_comment = true;
            }
            if (h[0] & 0x80) break;
            offset = next;
        }
    }

    AudioProperties p;
    // A total of 0 leaves frames absent rather than stating zero frames.
    if (total != 0) p.frames = total;
    p.sample_rate = sample_rate;
    p.channels = channels;
    p.bits_per_sample = static_cast<std::uint16_t>(bits_minus_one + 1);
    p.valid_bits = p.bits_per_sample;
    p.sample_format = SampleFormat::Integer;
    p.container = ContainerKind::Flac;
    return p;
}

}  // namespace tessal_media::inspection::containers
