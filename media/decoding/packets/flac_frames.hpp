#pragma once
// Whole FLAC frames read out of the synthetic stream through a window of our
// own, each parsed once: the wide reader splits its packets with it, and the
// libFLAC reader asks it whether a failed frame was cut by the end of the file.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "media/decoding/packets/buffered_stream.hpp"
#include "media/decoding/wide_flac/frame_reader.hpp"

namespace tessal_media::decoding::packets {

class FrameWindow {
public:
    enum class Failure {
        Invalid,  // no valid frame starts there
        Cut,      // the stream ends inside the frame
        Io,
    };

    struct Frame {
        std::span<const std::uint8_t> bytes;  // valid until the next call
        wide_flac::ParsedFrame parsed;
    };

    FrameWindow(BufferedStream& stream, const wide_flac::StreamInfo& info)
        : stream_(stream), info_(info) {}

    // The frame that starts at `offset`, with its sync, CRC-8 and CRC-16 checked.
    // `read_ahead` fills the window well past the frame, for reading in order.
    std::expected<Frame, Failure> frame_at(std::uint64_t offset, bool read_ahead);

    // When the stream ends inside a frame: the number of that frame's first
    // sample, as its header gives it. The frame is sought backwards from the
    // end, within the largest frame the STREAMINFO announces.
    std::optional<std::uint64_t> cut_frame_at_end();

private:
    // At least `want` bytes of the stream from `offset` (fewer only at its end).
    std::expected<std::span<const std::uint8_t>, Failure> bytes_at(std::uint64_t offset,
                                                                   std::size_t want, bool read_ahead);

    BufferedStream& stream_;
    wide_flac::StreamInfo info_;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_start_ = 0;
};

}  // namespace tessal_media::decoding::packets
