#pragma once
// Decoding of FLAC streams of 25 to 32 bits per sample, frame by frame, with
// the check of the stream's MD5 signature.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/decoding/error.hpp"
#include "media/decoding/wide_flac/frame_reader.hpp"

namespace tessal_media::decoding::wide_flac {

class WideFlac {
public:
    // Malformed unless `streaminfo_body` is exactly 34 bytes.
    static std::expected<WideFlac, DecodeError> create(std::span<const std::uint8_t> streaminfo_body);

    WideFlac(WideFlac&&) noexcept;
    WideFlac& operator=(WideFlac&&) noexcept;
    ~WideFlac();

    // One packet (one FLAC frame) into interleaved samples at full scale ±1.0;
    // feeds the MD5 of the decoded samples.
    std::expected<std::vector<double>, DecodeError> decode(std::span<const std::uint8_t> packet,
                                                           std::uint64_t packet_frames,
                                                           std::uint32_t sample_rate,
                                                           unsigned channels,
                                                           unsigned bits_per_sample);
    // The same for a frame already read from `packet` (by the packet splitter),
    // so that its bits are not read twice; every check on its values still runs.
    std::expected<std::vector<double>, DecodeError> decode(std::span<const std::uint8_t> packet,
                                                           const ParsedFrame& frame,
                                                           std::uint64_t packet_frames,
                                                           std::uint32_t sample_rate,
                                                           unsigned channels,
                                                           unsigned bits_per_sample);

    // Whether the MD5 of everything decoded since creation (or the last
    // restart) matches the stream's; an all-zero signature always matches.
    bool verified() const;
    // On a seek: the MD5 starts over.
    void restart_checksum();

    const std::array<std::uint8_t, 42>& stream_header() const { return stream_header_; }

private:
    struct Md5;
    WideFlac() = default;
    static std::optional<DecodeError> check_header(const FrameHeader& header, const StreamInfo& info,
                                                   std::uint64_t packet_frames, std::uint32_t sample_rate,
                                                   unsigned channels, unsigned bits);
    std::expected<std::vector<double>, DecodeError> samples_of(std::span<const std::uint8_t> packet,
                                                               const ParsedFrame& frame, unsigned channels,
                                                               unsigned bits);

    std::array<std::uint8_t, 42> stream_header_{};
    std::array<std::uint8_t, 16> expected_md5_{};
    std::unique_ptr<Md5> md5_;
    std::vector<std::vector<std::int64_t>> channels_;  // reused between packets
    std::vector<std::uint8_t> md5_bytes_;
};

}  // namespace tessal_media::decoding::wide_flac
