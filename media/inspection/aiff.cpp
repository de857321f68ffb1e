/*
 * Reads the properties of an AIFF file by walking the chunks of its FORM from offset 12 until one
 * chunk ends exactly at the file's end. A COMM chunk gives channels, frames, sample size and an
 * 80-bit extended-float rate, which is taken only as a whole number. An SSND chunk gives the count
 * of sound bytes that follow its own offset field. Both are checked against each other only after
 * the walk, so they may come in either order. Other chunks are skipped unread, so only their
 * 8-byte heads count against the reader's budget.
 */
#include "media/inspection/containers.hpp"

namespace tessal_media::inspection::containers {

namespace {

using Err = InspectionError;

// Fields of a COMM body in file order; read_common returns one only after all its range checks
// pass.
struct Common {
    std::uint16_t channels = 0;
    std::uint32_t frames = 0;
    std::uint16_t sample_size = 0;
    std::uint32_t sample_rate = 0;
};

// Any COMM size but 18 is Malformed before a byte of the body is read.
std::expected<Common, Err> read_common(Reader& reader, std::uint64_t body, std::uint32_t size) {
    if (size != 18) return std::unexpected(Err::Malformed);
    auto bytes = reader.read<18>(body);
    if (!bytes) return std::unexpected(bytes.error());
    const std::uint8_t* b = bytes->data();
    Common c;
    c.channels = be16(b);
    c.frames = be32(b + 2);
    c.sample_size = be16(b + 6);
    const std::uint16_t exponent = be16(b + 8);
    const std::uint64_t mantissa = be64(b + 10);
    // A positive whole rate of 4 to 19 integer bits, with no fraction.
    if (exponent < 0x4002 || exponent > 0x4011) return std::unexpected(Err::Unsupported);
    // Requires the explicit leading mantissa bit, so the exponent alone fixes how many integer
    // bits the rate has.
    if ((mantissa >> 63) == 0) return std::unexpected(Err::Unsupported);
    // 16446 is the exponent bias 16383 plus 63, so shifting by this leaves only the integer bits.
    // For 44,100 Hz the exponent is 0x400E, shift is 48, and the low 48 mantissa bits must be
    // zero. The exponent range keeps shift between 45 and 60, so the mask below never shifts by
    // 64.
    const unsigned shift = 16'446u - exponent;
    if ((mantissa & ((std::uint64_t{1} << shift) - 1)) != 0) return std::unexpected(Err::Unsupported);
    c.sample_rate = static_cast<std::uint32_t>(mantissa >> shift);
    // Zero channels is checked only after the rate has passed, so a file with a bad rate and zero
    // channels reports Unsupported.
    if (c.channels == 0) return std::unexpected(Err::Malformed);
    if (c.channels > 32 || c.sample_rate < 8'000 || c.sample_rate > 384'000)
        return std::unexpected(Err::Unsupported);
    if (c.sample_size != 8 && c.sample_size != 16 && c.sample_size != 24 && c.sample_size != 32)
        return std::unexpected(Err::Unsupported);
    return c;
}

}  // namespace

std::expected<AudioProperties, InspectionError> read_aiff(Reader& reader) {
    if (auto head = check_form_head(reader, "AIFF", ByteOrder::Big); !head)
        return std::unexpected(head.error());
    const std::uint64_t length = reader.length();

    std::optional<Common> common;
    std::optional<std::uint64_t> sound_length;
    std::uint64_t offset = 12;
    for (int count = 0;; ++count) {
        if (count == max_chunks) return std::unexpected(Err::Limit);
        auto chunk = read_chunk_head(reader, offset, ByteOrder::Big, LastPad::Optional);
        if (!chunk) return std::unexpected(chunk.error());
        const std::uint32_t size = chunk->size;
        const std::uint64_t body = chunk->body;
        const std::uint64_t end = chunk->end;

        if (chunk->is("COMM")) {
            if (common) return std::unexpected(Err::Malformed);
            auto comm = read_common(reader, body, size);
            if (!comm) return std::unexpected(comm.error());
            common = *comm;
        } else if (chunk->is("SSND")) {
            if (sound_length) return std::unexpected(Err::Malformed);
            if (size <= 7) return std::unexpected(Err::Malformed);
            auto ssnd = reader.read<8>(body);
            if (!ssnd) return std::unexpected(ssnd.error());
            const std::uint32_t data_offset = be32(ssnd->data());
            if (be32(ssnd->data() + 4) != 0) return std::unexpected(Err::Unsupported);
            // Signed so that an offset larger than the body shows as negative: a size of 8 with an
            // offset of 1 gives 8 - 8 - 1 = -1.
            const std::int64_t len = std::int64_t{size} - 8 - std::int64_t{data_offset};
            if (len < 0) return std::unexpected(Err::Malformed);
            sound_length = static_cast<std::uint64_t>(len);
        }
        // The walk stops only when a chunk ends exactly at the file's end. read_chunk_head refuses
        // a chunk ending past it, and max_chunks bounds how many heads are read.
        offset = end;
        if (end == length) break;
    }

    if (!common) return std::unexpected(Err::Malformed);
    // At most 2^32 frames x 32 channels x 4 bytes: fits 64 bits.
    const std::uint64_t bytes =
        std::uint64_t{common->frames} * common->channels * (common->sample_size / 8u);
    // Covers both a missing SSND and one whose sound bytes disagree with COMM, for example 11
    // frames of 16-bit stereo (44 bytes) against 40.
    if (!sound_length || bytes != *sound_length) return std::unexpected(Err::Malformed);

    AudioProperties p;
    p.frames = common->frames;
    p.sample_rate = common->sample_rate;
    p.channels = common->channels;
    p.bits_per_sample = common->sample_size;
    p.valid_bits = common->sample_size;
    p.sample_format = SampleFormat::Integer;
    p.container = ContainerKind::Aiff;
    return p;
}

}  // namespace tessal_media::inspection::containers
