/*
 * Parses a FLAC stream header and single frames into the plain values the header declares, leaving
 * prediction to the reconstruction. read_frame_header reads the sync code, the coded fields and
 * the CRC-8, and records the header's byte length. read_frame_body must then be given that header:
 * it starts a fresh BitReader after it, reads one subframe per channel through read_subframe and
 * read_residual, and checks the zero padding and the CRC-16 over the whole frame. Both fill the
 * optional out_of_data flag only when the reader ran past the end, which tells a short buffer from
 * a bad frame.
 */
#include "media/decoding/wide_flac/frame_reader.hpp"

#include <cstring>

#include "media/decoding/wide_flac/bit_reader.hpp"

namespace tessal_media::decoding::wide_flac {

namespace {

// t16[k][b]: the CRC-16 of byte b followed by k zero bytes, so that sixteen
// bytes are folded in with sixteen independent look-ups (the footer check
// runs over every byte of every frame).
struct CrcTables {
    std::array<std::uint8_t, 256> t8{};
    std::array<std::array<std::uint16_t, 256>, 16> t16{};
    // t8 is the byte table of CRC-8 with polynomial 0x07, and row t16[0] is CRC-16 with polynomial
    // 0x8005, both computed most significant bit first from a zero start.
    CrcTables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c8 = i;
            for (int b = 0; b < 8; ++b) c8 = (c8 & 0x80) ? ((c8 << 1) ^ 0x07) : (c8 << 1);
            t8[i] = static_cast<std::uint8_t>(c8);
            unsigned c16 = i << 8;
            for (int b = 0; b < 8; ++b) c16 = (c16 & 0x8000) ? ((c16 << 1) ^ 0x8005) : (c16 << 1);
            t16[0][i] = static_cast<std::uint16_t>(c16);
        }
        for (unsigned k = 1; k < 16; ++k)
            for (unsigned i = 0; i < 256; ++i) {
                const std::uint16_t prev = t16[k - 1][i];
                // Appending one zero byte to a message whose CRC is prev shifts that CRC left
                // eight bits and folds the outgoing high byte through the one-byte row, which
                // gives row k from row k-1.
                t16[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t16[0][prev >> 8]);
            }
    }
};

const CrcTables& tables() {
    // Built on the first CRC call; C++ runs this initialisation once, even when the first calls
    // are concurrent.
    static const CrcTables t;
    return t;
}

// Coded number in the UTF-8 pattern: the leading one bits of the first byte count the bytes after
// it, and each of those must begin with binary 10 and adds six bits. Example: 0xC3 0x81 gives (3
// << 6) | 1 = 193. The 0xFE form is accepted only for variable block sizes.
std::optional<std::uint64_t> read_coded_number(BitReader& r, bool variable) {
    const auto first = static_cast<unsigned>(r.bits(8));
    if ((first & 0x80) == 0) return first;
    unsigned extra;
    std::uint64_t v;
    if ((first & 0xE0) == 0xC0) { extra = 1; v = first & 0x1F; }
    else if ((first & 0xF0) == 0xE0) { extra = 2; v = first & 0x0F; }
    else if ((first & 0xF8) == 0xF0) { extra = 3; v = first & 0x07; }
    else if ((first & 0xFC) == 0xF8) { extra = 4; v = first & 0x03; }
    else if ((first & 0xFE) == 0xFC) { extra = 5; v = first & 0x01; }
    else if (first == 0xFE && variable) { extra = 6; v = 0; }
    else return std::nullopt;
    for (unsigned i = 0; i < extra; ++i) {
        const auto c = static_cast<unsigned>(r.bits(8));
        if ((c & 0xC0) != 0x80) return std::nullopt;
        v = (v << 6) | (c & 0x3F);
    }
    return v;
}

// The residual loop gains from newer x86 bit instructions; elsewhere one build.
#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
bool read_residual(BitReader& r, std::uint32_t block_size, unsigned order, Subframe& s) {
    const auto method = static_cast<unsigned>(r.bits(2));
    if (method > 1) return false;
    // Method 0 has 4-bit Rice parameters and method 1 has five-bit ones; the all-ones value, 15 or
    // 31, escapes to raw values.
    const unsigned param_bits = method == 0 ? 4 : 5;
    const unsigned escape = (1u << param_bits) - 1;
    const auto partition_order = static_cast<unsigned>(r.bits(4));
    const std::uint32_t partitions = 1u << partition_order;
    // Every partition holds block_size >> partition_order values, and the first loses the warm-up
    // samples. Example: block 4096, partition order 2 and predictor order 8 give four partitions
    // of 1024, the first with 1016 residuals.
    if (block_size % partitions != 0) return false;
    const std::uint32_t per = block_size >> partition_order;
    if (per < order) return false;
    s.partitions.resize(partitions);
    s.residual.assign(block_size - order, 0);
    std::int64_t* out = s.residual.data();
    for (std::uint32_t p = 0; p < partitions; ++p) {
        Partition& part = s.partitions[p];
        part.length = p == 0 ? per - order : per;
        const auto param = static_cast<unsigned>(r.bits(param_bits));
        if (r.overrun()) return false;
        if (param == escape) {
            const auto raw = static_cast<unsigned>(r.bits(5));
            // Raw width 0: the zero-filled residual already holds these values, so only the flag
            // is set.
            if (raw == 0) {
                part.zeros_only = true;
            } else {
                for (std::uint32_t i = 0; i < part.length; ++i) out[i] = r.signed_bits(raw);
            }
        } else if (!r.rice_signed(param, out, part.length)) {
            return false;
        }
        out += part.length;
    }
    return !r.overrun();
}

bool read_subframe(BitReader& r, const FrameHeader& h, unsigned sample_bits, Subframe& s) {
    if (r.bits(1) != 0) return false;
    const auto type = static_cast<unsigned>(r.bits(6));
    if (r.bits(1)) s.wasted_bits = static_cast<unsigned>(r.unary()) + 1;
    // At least one coded bit must remain, e.g. 32-bit samples allow at most 31 wasted bits.
    if (r.overrun() || s.wasted_bits >= sample_bits) return false;
    const unsigned bits = sample_bits - s.wasted_bits;
    s.wide = bits > 32;
    const std::uint32_t n = h.block_size;
    // Type 0 is constant, 1 verbatim, 8 to 12 fixed of order 0 to 4, and 32 and up linear
    // prediction of order 1 to 32; all others are refused.
    if (type == 0) {
        s.kind = SubframeKind::Constant;
        s.value = r.signed_bits(bits);
        s.block_size = n;
    } else if (type == 1) {
        s.kind = SubframeKind::Verbatim;
        s.samples.resize(n);
        for (auto& v : s.samples) v = r.signed_bits(bits);
    } else if (type >= 8 && type <= 12) {
        s.kind = SubframeKind::Fixed;
        s.order = type - 8;
        if (s.order > n) return false;
        s.samples.resize(s.order);
        for (auto& v : s.samples) v = r.signed_bits(bits);
        if (!read_residual(r, n, s.order, s)) return false;
    } else if (type >= 32) {
        s.kind = SubframeKind::LinearPrediction;
        s.order = type - 31;
        if (s.order > n) return false;
        s.samples.resize(s.order);
        for (auto& v : s.samples) v = r.signed_bits(bits);
        const auto precision = static_cast<unsigned>(r.bits(4));
        if (precision == 15) return false;
        const std::int64_t shift = r.signed_bits(5);
        // A negative shift is refused, so only shifts 0 to 15 reach reconstruct.
        if (shift < 0) return false;
        s.shift = static_cast<int>(shift);
        s.coefficients.resize(s.order);
        for (auto& c : s.coefficients) c = r.signed_bits(precision + 1);
        if (!read_residual(r, n, s.order, s)) return false;
    } else {
        return false;
    }
    return !r.overrun();
}

}  // namespace

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
    const auto& t = tables().t8;
    std::uint8_t c = 0;
    for (auto b : bytes) c = t[c ^ b];
    return c;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    const auto& t = tables().t16;
    std::uint16_t c = 0;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // Sixteen bytes per step: the running CRC is folded into the first two bytes, and each byte is
    // looked up in the row for the count of bytes after it, so the look-ups are independent. The
    // remainder goes one byte at a time.
    for (; n >= 16; n -= 16, p += 16) {
        std::uint16_t x = t[15][p[0] ^ (c >> 8)] ^ t[14][p[1] ^ (c & 0xFF)];
        for (unsigned k = 2; k < 16; ++k) x ^= t[15 - k][p[k]];
        c = x;
    }
    for (; n > 0; --n, ++p) c = static_cast<std::uint16_t>((c << 8) ^ t[0][(c >> 8) ^ *p]);
    return c;
}

// Bytes 0-9 are big-endian block and frame sizes. Bytes 10-17 pack, from the top, a 20-bit rate,
// channels minus one in 3 bits, depth minus one in 5 bits and a 36-bit sample count. Bytes 18-33
// are the MD5.
StreamInfo parse_streaminfo_body(std::span<const std::uint8_t, 34> b) {
    StreamInfo info;
    info.min_block_size = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    info.max_block_size = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
    info.min_frame_size = (std::uint32_t{b[4]} << 16) | (b[5] << 8) | b[6];
    info.max_frame_size = (std::uint32_t{b[7]} << 16) | (b[8] << 8) | b[9];
    std::uint64_t packed = 0;
    for (int i = 10; i < 18; ++i) packed = (packed << 8) | b[i];
    info.sample_rate = static_cast<std::uint32_t>(packed >> 44);
    info.channels = static_cast<unsigned>(((packed >> 41) & 7) + 1);
    info.bits_per_sample = static_cast<unsigned>(((packed >> 36) & 31) + 1);
    info.total_samples = packed & 0xF'FFFF'FFFFull;
    std::memcpy(info.md5.data(), b.data() + 18, 16);
    return info;
}

std::optional<StreamInfo> read_streaminfo(std::span<const std::uint8_t> header) {
    if (header.size() != 42 || std::memcmp(header.data(), "fLaC", 4) != 0) return std::nullopt;
    // The block type (low 7 bits of byte 4) must be 0 and the 24-bit length must be 34; the top
    // bit, the last-block flag, is ignored.
    if ((header[4] & 0x7F) != 0 || header[5] != 0 || header[6] != 0 || header[7] != 34)
        return std::nullopt;
    return parse_streaminfo_body(header.subspan<8, 34>());
}

std::uint64_t FrameHeader::first_sample(const StreamInfo& info) const {
    // Fixed blocking: the frame number times the stream block size when min and max agree, else
    // times this frame's size. Example: frame 3 at 4096 starts at sample 12288.
    if (variable_block_size) return coded_number;
    const std::uint64_t size =
        info.min_block_size == info.max_block_size ? info.max_block_size : block_size;
    return coded_number * size;
}

std::optional<FrameHeader> read_frame_header(std::span<const std::uint8_t> frame,
                                             const StreamInfo& info, bool* out_of_data) {
    if (out_of_data) *out_of_data = false;
    BitReader r(frame);
    // Bits past the end read as zeros; a refusal after the end was reached
    // is a header cut short, not an invalid one.
    const auto refuse = [&]() -> std::optional<FrameHeader> {
        if (out_of_data && r.overrun()) *out_of_data = true;
        return std::nullopt;
    };
    if (frame.size() < 2) {
        // Too short to hold the sync code: cut when what is there begins it.
        if (out_of_data) *out_of_data = frame.empty() || frame[0] == 0xFF;
        return std::nullopt;
    }
    // refuse() is used wherever a failed check may come from zeros read past the end.
    if (r.bits(14) != 0x3FFE) return refuse();
    if (r.bits(1) != 0) return refuse();
    FrameHeader h;
    h.variable_block_size = r.bits(1) != 0;
    const auto size_code = static_cast<unsigned>(r.bits(4));
    const auto rate_code = static_cast<unsigned>(r.bits(4));
    const auto channel_code = static_cast<unsigned>(r.bits(4));
    const auto depth_code = static_cast<unsigned>(r.bits(3));
    if (r.bits(1) != 0 || r.overrun()) return refuse();

    if (channel_code < 8) {
        h.channels = channel_code + 1;
        h.assignment = ChannelAssignment::Independent;
    } else if (channel_code <= 10) {
        h.channels = 2;
        h.assignment = channel_code == 8    ? ChannelAssignment::LeftSide
                       : channel_code == 9  ? ChannelAssignment::SideRight
                                            : ChannelAssignment::MidSide;
    } else {
        // Reserved channel codes 11 to 15 are invalid, not short, because all their bits were
        // present.
        return std::nullopt;
    }
    static constexpr unsigned depths[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    if (depth_code == 3) return std::nullopt;
    h.bits_per_sample = depth_code == 0 ? info.bits_per_sample : depths[depth_code];

    auto number = read_coded_number(r, h.variable_block_size);
    if (!number || r.overrun()) return refuse();
    h.coded_number = *number;

    // Size code 0 is reserved. Codes 2-5 give 576 to 4608 and 8-15 give 256 to 32768. Codes 6 and
    // 7 read the size minus one from 8 or 16 bits after the coded number, so only code 7 can reach
    // 65536, which is refused below.
    if (size_code == 0) return std::nullopt;
    if (size_code == 1) h.block_size = 192;
    else if (size_code <= 5) h.block_size = 576u << (size_code - 2);
    else if (size_code == 6) h.block_size = static_cast<std::uint32_t>(r.bits(8)) + 1;
    else if (size_code == 7) h.block_size = static_cast<std::uint32_t>(r.bits(16)) + 1;
    else h.block_size = 256u << (size_code - 8);
    if (r.overrun()) return refuse();
    if (h.block_size > 65'535) return std::nullopt;

    static constexpr std::uint32_t rates[12] = {0,     88'200, 176'400, 192'000, 8'000,  16'000,
                                                22'050, 24'000, 32'000, 44'100, 48'000, 96'000};
    // Codes 12 to 14 read the rate in kHz, Hz or tens of Hz; code 15 is invalid.
    if (rate_code == 0) h.sample_rate = info.sample_rate;
    else if (rate_code < 12) h.sample_rate = rates[rate_code];
    else if (rate_code == 12) h.sample_rate = static_cast<std::uint32_t>(r.bits(8)) * 1000;
    else if (rate_code == 13) h.sample_rate = static_cast<std::uint32_t>(r.bits(16));
    else if (rate_code == 14) h.sample_rate = static_cast<std::uint32_t>(r.bits(16)) * 10;
    else return std::nullopt;

    const std::size_t crc_at = r.byte_position();
    const auto stored = static_cast<std::uint8_t>(r.bits(8));
    if (r.overrun()) return refuse();
    // A CRC-8 mismatch is recorded rather than refused; the CRC covers every header byte before
    // it.
    h.crc8_ok = crc8(frame.first(crc_at)) == stored;
    h.length = crc_at + 1;
    return h;
}

std::optional<FrameBody> read_frame_body(std::span<const std::uint8_t> frame,
                                         const FrameHeader& header, bool* out_of_data) {
    if (out_of_data) *out_of_data = false;
    if (frame.size() < header.length) {
        if (out_of_data) *out_of_data = true;
        return std::nullopt;
    }
    BitReader r(frame.subspan(header.length));
    FrameBody body;
    body.subframes.resize(header.channels);
    for (unsigned ch = 0; ch < header.channels; ++ch) {
        unsigned bits = header.bits_per_sample;
        // A side channel carries one bit more than the frame depth: channel 1 for left/side and
        // mid/side, channel 0 for side/right.
        const bool side = (header.assignment == ChannelAssignment::LeftSide && ch == 1) ||
                          (header.assignment == ChannelAssignment::SideRight && ch == 0) ||
                          (header.assignment == ChannelAssignment::MidSide && ch == 1);
        if (side) ++bits;
        if (!read_subframe(r, header, bits, body.subframes[ch])) {
            if (out_of_data) *out_of_data = r.overrun();
            return std::nullopt;
        }
    }
    if (r.align() != 0) return std::nullopt;
    // byte_position counts from the end of the header, so header.length is added to get the
    // footer's offset in frame; the CRC-16 covers everything before that offset.
    const std::size_t crc_at = header.length + r.byte_position();
    const auto stored = static_cast<std::uint16_t>(r.bits(16));
    if (r.overrun()) {
        if (out_of_data) *out_of_data = true;
        return std::nullopt;
    }
    if (crc16(frame.first(crc_at)) != stored) return std::nullopt;
    body.frame_length = crc_at + 2;
    return body;
}

}  // namespace tessal_media::decoding::wide_flac
