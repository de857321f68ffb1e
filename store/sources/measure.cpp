/*
 * Feeds decoded audio into Measure and maps decoder failures to file verdicts, each tagged
 * Recognition::HeaderRead. decode_stream pulls blocks from a StreamDecoder until it reports none
 * left. read_direct instead reads raw WAV frames through io::read_exact and decodes them with the
 * WAV encoding. Both pass each block to Measure::add with the block's first frame. add updates the
 * decoded-audio digest, per-channel sums, the peak, and the count and first frame of samples
 * beyond 1.0.
 */
#include "store/sources/measure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/decoding/stream_decoder.hpp"
#include "store/sources/io.hpp"

namespace tessal_store::sources::measure {

namespace {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;
using tessal_media::decoding::DecodeError;

// For example, 24-bit stereo uses 6 bytes per frame, so the read buffer is 6,144 bytes.
constexpr std::uint64_t direct_block_frames = 1'024;

std::unexpected<FileVerdict> refuse(Kind kind, Reason reason) {
    return std::unexpected(FileVerdict{kind, Recognition::HeaderRead, reason});
}

// Clamps instead of wrapping: max - 1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::unexpected<FileVerdict> verdict_of(DecodeError error) {
    switch (error) {
    case DecodeError::Unsupported: return refuse(Kind::Unsupported, Reason::UnsupportedEncoding);
    case DecodeError::Malformed: return refuse(Kind::Damaged, Reason::Malformed);
    case DecodeError::Truncated: return refuse(Kind::Damaged, Reason::Truncated);
    case DecodeError::Limit: return refuse(Kind::Unsupported, Reason::Limit);
    case DecodeError::Unreadable: return refuse(Kind::Unreadable, Reason::ReadFailed);
    case DecodeError::SourceChanged: return refuse(Kind::Changed, Reason::ChangedWhileRead);
    case DecodeError::NonFinite: return refuse(Kind::Damaged, Reason::NonFinite);
    // These, and any value not listed, fall through to a Corrupt verdict.
    case DecodeError::Corrupt:
    case DecodeError::InvalidFrame:
    case DecodeError::Failed: break;
    }
    return refuse(Kind::Damaged, Reason::Corrupt);
}

}  // namespace

Measure::Measure(std::uint32_t rate, std::uint16_t channels)
    : digest_(rate, channels), sums_(std::max<std::size_t>(1, channels), 0.0) {}

void Measure::add(std::span<const double> samples, std::uint64_t first_frame) {
    digest_.add(samples);
    const std::size_t channels = sums_.size();
    std::size_t channel = 0;
    // Channels are counted from the block's first sample, so a block must start on a frame
    // boundary. i / channels is the frame within the block: for stereo, sample 5 of a block
    // starting at frame 1,024 is frame 1,026.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double v = samples[i];
        sums_[channel] += v;
        const double magnitude = std::fabs(v);
        if (magnitude > peak_) peak_ = magnitude;  // never NaN: a NaN compares false
        if (magnitude > 1.0) {
            ++over_count_;
            // Only the first frame over full scale is kept.
            if (!first_over_) first_over_ = saturating_add(first_frame, i / channels);
        }
        if (++channel == channels) channel = 0;
    }
    samples_ = saturating_add(samples_, samples.size());
    // A partial trailing frame counts toward samples_ but not toward frames_.
    frames_ = saturating_add(frames_, samples.size() / channels);
}

double Measure::dc_offset() const {
    // For example, 10 samples over 2 channels gives 5 frames per channel mean.
    const std::uint64_t frames = samples_ / sums_.size();
    if (frames == 0) return 0.0;
    const double n = static_cast<double>(frames);
    double furthest = 0.0;
    for (double sum : sums_) {
        const double mean = sum / n;
        // The strict comparison keeps the earlier channel on a tie: means 0.2 and -0.2 give 0.2.
        if (std::fabs(mean) > std::fabs(furthest)) furthest = mean;
    }
    return furthest;
}

std::expected<std::uint64_t, FileVerdict> decode_stream(tessal_platform::UniqueFd file, Measure& measure) {
    using tessal_media::decoding::StreamDecoder;
    auto decoder = StreamDecoder::open_file_observed(std::move(file), std::nullopt, std::nullopt);
    if (!decoder) return verdict_of(decoder.error());
    while (true) {
        auto block = decoder->next_block();
        if (!block) return verdict_of(block.error());
        // An empty block, rather than an error, marks the end of the stream.
        if (!*block) break;
        measure.add((*block)->samples, (*block)->first_frame);
    }
    // The stream ended, but the decoder does not consider itself finished, so the file is treated
    // as corrupt.
    if (!decoder->finished()) return refuse(Kind::Damaged, Reason::Corrupt);
    return decoder->position();
}

std::expected<void, FileVerdict> read_direct(int fd, std::uint64_t data_start, std::uint64_t frames,
                                             const tessal_media::region::encoding::WavEncoding& encoding,
                                             Measure& measure) {
    // For example, 24 bits over 2 channels gives 3 * 2 = 6 bytes. Fewer than 8 bits gives 0, which
    // is refused.
    const std::uint64_t frame_bytes = std::uint64_t{encoding.bits_per_sample} / 8 * encoding.channels;
    if (frame_bytes == 0) return refuse(Kind::Damaged, Reason::Malformed);
    std::vector<std::uint8_t> block(direct_block_frames * frame_bytes);
    // A block that fails to decode means non-finite samples for float data and malformed data
    // otherwise.
    const Reason bad_samples = encoding.is_float ? Reason::NonFinite : Reason::Malformed;
    for (std::uint64_t at = 0; at < frames;) {
        // The last block may be short: 2,500 frames are read as 1,024, 1,024 and 452.
        const std::uint64_t take = std::min(direct_block_frames, frames - at);
        const std::size_t bytes = static_cast<std::size_t>(take * frame_bytes);
        if (auto read = io::read_exact(fd, data_start + at * frame_bytes, std::span(block).first(bytes)); !read)
            return std::unexpected(read.error().with(Recognition::HeaderRead));
        auto samples = encoding.decode(std::span(block).first(bytes));
        if (!samples) return refuse(Kind::Damaged, bad_samples);
        measure.add(*samples, at);
        at += take;
    }
    return {};
}

}  // namespace tessal_store::sources::measure
