#pragma once
// The second pass of an assessment: the audio decoded block by block, each
// sample fed to the decoded-audio digest and measured on the way.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "media/inspection/properties.hpp"
#include "media/region/encoding.hpp"
#include "platform/unique_fd.hpp"
#include "store/sources/digest.hpp"
#include "store/sources/facts.hpp"

namespace tessal_store::sources::measure {

class Measure {
public:
    Measure(std::uint32_t rate, std::uint16_t channels);

    // One block of interleaved samples whose first frame is `first_frame`.
    void add(std::span<const double> samples, std::uint64_t first_frame);

    std::uint64_t frames() const { return frames_; }
    double peak() const { return peak_; }
    std::uint64_t over_count() const { return over_count_; }
    std::optional<std::uint64_t> first_over() const { return first_over_; }
    // Of the channel means, the one furthest from zero (the first on a tie).
    double dc_offset() const;
    DecodedAudioSha256 finish_digest() { return digest_.finish(frames_); }

private:
    digest::DecodedAudioDigest digest_;
    std::vector<double> sums_;
    std::uint64_t samples_ = 0;
    std::uint64_t frames_ = 0;
    double peak_ = 0.0;
    std::uint64_t over_count_ = 0;
    std::optional<std::uint64_t> first_over_;
};

// Decodes the whole file through the stream decoder, which takes the
// descriptor over; answers the frames the decoder reports it decoded.
std::expected<std::uint64_t, FileVerdict> decode_stream(tessal_platform::UniqueFd file, Measure& measure);

// Reads `frames` frames of WAV samples directly from `data_start`, at most
// 1,024 frames at a time.
std::expected<void, FileVerdict> read_direct(int fd, std::uint64_t data_start, std::uint64_t frames,
                                             const tessal_media::region::encoding::WavEncoding& encoding,
                                             Measure& measure);

}  // namespace tessal_store::sources::measure
