/*
 * Streams one reel into a sink. begin builds the layout from the markers and writes the header.
 * append checks and writes interleaved float pairs while metering peak and overs. finish writes
 * pad and trailer, flushes, and hands back the sink with a WrittenReel summary. Header, pad and
 * trailer feed only the first (file) digest; samples feed both, so the second covers sample bytes
 * alone. A sink failure in append marks the writer failed, after which append and finish refuse.
 */
#include "morphagene/write/writer.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace tessal_morphagene::write::writer {

namespace we = error::write_error;

// Samples are copied to the file by memcpy, which gives little-endian bytes only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "samples are copied as little-endian floats");

ReelWriter::ReelWriter(std::unique_ptr<sink::Sink> sink, markers::ReelMarkers markers, layout::RiffWaveLayout layout)
    : sink_(std::move(sink)), markers_(std::move(markers)), layout_(std::move(layout)) {}

std::expected<ReelWriter, WriteError> ReelWriter::begin(std::unique_ptr<sink::Sink> sink,
                                                        markers::ReelMarkers markers) {
    auto layout = layout::w1_layout(markers);
    if (!layout) return std::unexpected(WriteError{we::Layout{layout.error()}});
    if (auto w = sink->write(layout->header); !w) return std::unexpected(error::io_error(w.error()));
    ReelWriter writer(std::move(sink), std::move(markers), std::move(*layout));
    // The header counts toward the file digest and the byte total only after the sink has accepted
    // it.
    writer.digests_.update_first(writer.layout_.header);
    writer.bytes_written_ = writer.layout_.header.size();
    return writer;
}

std::expected<void, WriteError> ReelWriter::append(std::span<const float> samples) {
    if (failed_) return std::unexpected(WriteError{we::Failed{}});
    const std::uint64_t n = samples.size();
    // A frame is two samples, so an odd count would leave half a frame.
    if (n % 2 != 0) return std::unexpected(WriteError{we::PartialFrame{n}});
    // Compares against frames still owed, which cannot wrap because frames_written_ never passes
    // frames. With 100 frames, 90 written and 22 samples, 11 > 10 is refused.
    if (n / 2 > markers_.frames() - frames_written_)
        return std::unexpected(WriteError{we::TooManyFrames{markers_.frames()}});
    // An empty call is accepted only after the state and count checks, and it writes nothing.
    if (n == 0) return {};

    // The meter is kept in locals and taken over only when the whole call is
    // accepted, so a refused call leaves the writer as it was.
    float peak = peak_;
    std::uint64_t overs = overs_;
    std::optional<std::uint64_t> first_over = first_over_;
    scratch_.resize(n * 4);
    std::memcpy(scratch_.data(), samples.data(), n * 4);
    const std::uint8_t* bytes = scratch_.data();
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, bytes + 4 * i, 4);
        // An all-ones exponent means infinity or NaN. Sample i lies in frame frames_written_ + i/2
        // on channel i%2, so i = 5 names frame +2, channel 1.
        if ((b & 0x7F80'0000u) == 0x7F80'0000u)
            return std::unexpected(WriteError{we::NonFiniteSample{frames_written_ + i / 2, static_cast<std::uint16_t>(i % 2)}});
        // Clearing the sign bit gives the magnitude, so -1.5 counts as an over just like 1.5.
        const float m = std::bit_cast<float>(b & 0x7FFF'FFFFu);
        if (m > peak) peak = m;
        if (m > 1.0f) {
            // The count stops at the maximum instead of wrapping to zero.
            if (overs != std::numeric_limits<std::uint64_t>::max()) ++overs;
            if (!first_over) first_over = frames_written_ + i / 2;
        }
    }
    // Only a sink failure sets failed_. The refusals above leave the writer usable, but the sink
    // may have taken part of this write.
    if (auto w = sink_->write(scratch_); !w) {
        failed_ = true;
        return std::unexpected(error::io_error(w.error()));
    }
    // Digests and counters change only after the sink accepted the bytes.
    digests_.update_both(scratch_);
    peak_ = peak;
    overs_ = overs;
    first_over_ = first_over;
    frames_written_ += n / 2;
    bytes_written_ += 4 * n;
    return {};
}

std::expected<Finished, WriteError> ReelWriter::finish(ReelWriter writer) {
    if (writer.failed_) return std::unexpected(WriteError{we::Failed{}});
    // Every promised frame must have arrived, since the header was written for that count.
    if (writer.frames_written_ != writer.markers_.frames())
        return std::unexpected(WriteError{we::MissingFrames{writer.frames_written_, writer.markers_.frames()}});
    const std::vector<std::uint8_t> pad(writer.layout_.pad, 0);
    // Zero pad then trailer, each skipped when empty. They go into the file digest only, since
    // they are not samples.
    for (const std::vector<std::uint8_t>* part : {&pad, &std::as_const(writer.layout_.trailer)}) {
        if (part->empty()) continue;
        if (auto w = writer.sink_->write(*part); !w) return std::unexpected(error::io_error(w.error()));
        writer.digests_.update_first(*part);
        writer.bytes_written_ += part->size();
    }
    if (auto f = writer.sink_->flush(); !f) return std::unexpected(error::io_error(f.error()));

    WrittenReel reel;
    reel.frames = writer.frames_written_;
    // Matches readback: zero frames have no cue points, and otherwise there is one per boundary
    // plus the end point.
    reel.cue_points = writer.markers_.frames() == 0 ? 0 : writer.markers_.boundaries().size() + 1;
    reel.bytes = writer.bytes_written_;
    const auto [file_sha256, pcm_sha256] = writer.digests_.finish();
    reel.file_sha256 = file_sha256;
    reel.pcm_sha256 = pcm_sha256;
    reel.peak = writer.peak_;
    reel.overs = writer.overs_;
    reel.first_over = writer.first_over_;
    // Hands the sink back, so the caller decides when it is closed, as the file test does to fsync
    // first.
    return Finished{std::move(writer.sink_), reel};
}

}  // namespace tessal_morphagene::write::writer
