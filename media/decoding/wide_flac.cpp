/*
 * Decodes FLAC frames of wide samples packet by packet, and keeps a running MD5 of the decoded
 * samples to compare with the one in STREAMINFO. `create` stores the 34-byte STREAMINFO body
 * behind an 8-byte stream start, so that `read_streaminfo` can parse it again on every decode, and
 * it also copies the expected MD5. Each decode parses the frame, or takes one already parsed,
 * checks its header, rebuilds and decorrelates the channels, and scales the samples to doubles. At
 * the same time it feeds each sample's 4 bytes to MD5. `verified` finalizes a copy of the digest
 * so decoding can go on, and `restart_checksum` resets the digest when the stream moves.
 */
#include "media/decoding/wide_flac.hpp"

#include <openssl/evp.h>

#include <cstring>

#include "media/decoding/wide_flac/reconstruct.hpp"

namespace tessal_media::decoding::wide_flac {

// This wraps an OpenSSL digest context set up for MD5. Only a forward declaration appears in the
// header, which keeps OpenSSL out of it.
struct WideFlac::Md5 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Md5() { restart(); }
    ~Md5() { EVP_MD_CTX_free(ctx); }
    void restart() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
};

// These are defined here because `unique_ptr<Md5>` needs Md5 to be a complete type wherever it is
// moved or destroyed.
WideFlac::WideFlac(WideFlac&&) noexcept = default;
WideFlac& WideFlac::operator=(WideFlac&&) noexcept = default;
WideFlac::~WideFlac() = default;

std::expected<WideFlac, DecodeError> WideFlac::create(std::span<const std::uint8_t> body) {
    if (body.size() != 34) return std::unexpected(DecodeError::Malformed);
    WideFlac w;
    const std::uint8_t head[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    std::memcpy(w.stream_header_.data(), head, 8);
    std::memcpy(w.stream_header_.data() + 8, body.data(), 34);
    // The MD5 is the last 16 bytes of the 34-byte body, at body offset 18.
    std::memcpy(w.expected_md5_.data(), body.data() + 18, 16);
    w.md5_ = std::make_unique<Md5>();
    return w;
}

void WideFlac::restart_checksum() { md5_->restart(); }

bool WideFlac::verified() const {
    const std::array<std::uint8_t, 16> zero{};
    if (expected_md5_ == zero) return true;
    // The running context is copied and the copy is finalized, so the original can keep absorbing
    // later packets. If any OpenSSL step fails, the result is false.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::array<std::uint8_t, 16> got{};
    unsigned len = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, md5_->ctx) == 1 &&
                    EVP_DigestFinal_ex(copy, got.data(), &len) == 1 && len == 16;
    EVP_MD_CTX_free(copy);
    return ok && got == expected_md5_;
}

std::expected<std::vector<double>, DecodeError> WideFlac::decode(std::span<const std::uint8_t> packet,
                                                                 std::uint64_t packet_frames,
                                                                 std::uint32_t sample_rate,
                                                                 unsigned channels,
                                                                 unsigned bits) {
    // A packet with no frames is refused before anything is parsed.
    if (packet_frames == 0) return std::unexpected(DecodeError::Limit);
    auto info = read_streaminfo(stream_header_);
    if (!info) return std::unexpected(DecodeError::Corrupt);
    auto header = read_frame_header(packet, *info);
    if (!header) return std::unexpected(DecodeError::Corrupt);
    // The header is checked before the body is read, so a frame that does not fit never reaches
    // subframe reconstruction.
    if (auto refused = check_header(*header, *info, packet_frames, sample_rate, channels, bits))
        return std::unexpected(*refused);
    auto body = read_frame_body(packet, *header);
    if (!body) return std::unexpected(DecodeError::Corrupt);
    return samples_of(packet, ParsedFrame{*header, std::move(*body)}, channels, bits);
}

// The same checks as the other overload run here, but the header and body already parsed by the
// caller are used instead of reading them again.
std::expected<std::vector<double>, DecodeError> WideFlac::decode(std::span<const std::uint8_t> packet,
                                                                 const ParsedFrame& frame,
                                                                 std::uint64_t packet_frames,
                                                                 std::uint32_t sample_rate,
                                                                 unsigned channels,
                                                                 unsigned bits) {
    if (packet_frames == 0) return std::unexpected(DecodeError::Limit);
    auto info = read_streaminfo(stream_header_);
    if (!info) return std::unexpected(DecodeError::Corrupt);
    if (auto refused = check_header(frame.header, *info, packet_frames, sample_rate, channels, bits))
        return std::unexpected(*refused);
    return samples_of(packet, frame, channels, bits);
}

// A mismatch with STREAMINFO, or a bad CRC-8, means the stream contradicts itself and gives
// Corrupt. A mismatch with only the caller's packet parameters gives Malformed. The Corrupt checks
// come first, so a header that fails both is Corrupt. For example, a block size of 4096 in a
// packet said to hold 4000 frames is Malformed, as long as STREAMINFO allows 4096.
std::optional<DecodeError> WideFlac::check_header(const FrameHeader& header, const StreamInfo& info,
                                                  std::uint64_t packet_frames, std::uint32_t sample_rate,
                                                  unsigned channels, unsigned bits) {
    if (header.block_size > info.max_block_size || header.sample_rate != info.sample_rate ||
        header.channels != info.channels || header.bits_per_sample != info.bits_per_sample ||
        !header.crc8_ok)
        return DecodeError::Corrupt;
    if (header.block_size != packet_frames || header.channels != channels ||
        header.sample_rate != sample_rate || header.bits_per_sample != bits)
        return DecodeError::Malformed;
    return std::nullopt;
}

std::expected<std::vector<double>, DecodeError> WideFlac::samples_of(std::span<const std::uint8_t> packet,
                                                                     const ParsedFrame& frame,
                                                                     unsigned channels, unsigned bits) {
    const FrameHeader* header = &frame.header;
    const FrameBody* body = &frame.body;
    // The frame must fill the packet exactly and carry one subframe for each expected channel.
    if (body->frame_length != packet.size() || body->subframes.size() != channels)
        return std::unexpected(DecodeError::Malformed);

    const std::uint32_t n = header->block_size;
    // `channels_` keeps its buffers between packets; reconstruct writes n values per channel into
    // them.
    channels_.resize(channels);
    for (unsigned c = 0; c < channels; ++c)
        if (!reconstruct(body->subframes[c], n, channels_[c]))
            return std::unexpected(DecodeError::Malformed);
    // Decorrelation turns the frame's side or mid channels back into separate channels, following
    // the channel assignment in the header.
    if (!decorrelate(header->assignment, channels_)) return std::unexpected(DecodeError::Malformed);

    // Valid samples lie in [-high, high). For example, with 32 bits high is 2^31 and scale is
    // 2^-31, so 2^30 becomes 0.5.
    const std::int64_t high = std::int64_t{1} << (bits - 1);
    const double scale = 1.0 / static_cast<double>(high);
    std::vector<double> out(std::size_t{n} * channels);
    md5_bytes_.resize(std::size_t{n} * channels * 4);
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        for (unsigned c = 0; c < channels; ++c, ++k) {
            const std::int64_t v = channels_[c][i];
            // The MD5 is fed with the k samples already packed before the out-of-range one; the
            // packet is then refused.
            if (v < -high || v >= high) {
                // What was checked so far still counts towards the MD5.
                EVP_DigestUpdate(md5_->ctx, md5_bytes_.data(), k * 4);
                return std::unexpected(DecodeError::Malformed);
            }
            // The cast keeps the 32-bit two's-complement pattern, so -1 is written as the bytes FF
            // FF FF FF.
            const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            std::uint8_t* b = md5_bytes_.data() + k * 4;
            // Each sample goes into the digest buffer as four bytes, low byte first.
            b[0] = static_cast<std::uint8_t>(u);
            b[1] = static_cast<std::uint8_t>(u >> 8);
            b[2] = static_cast<std::uint8_t>(u >> 16);
            b[3] = static_cast<std::uint8_t>(u >> 24);
            out[k] = static_cast<double>(v) * scale;
        }
    }
    // When every sample is in range, the whole packet is added to the digest in a single update.
    EVP_DigestUpdate(md5_->ctx, md5_bytes_.data(), md5_bytes_.size());
    return out;
}

}  // namespace tessal_media::decoding::wide_flac
