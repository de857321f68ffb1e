/*
 * Finds and parses FLAC frames in a BufferedStream with the wide FLAC parser, keeping a window of
 * bytes read from the stream. bytes_at serves a range from the window or reloads it. frame_at
 * widens its request until a frame parses or proves cut or invalid. cut_frame_at_end scans the
 * tail backwards to tell whether the file ends inside a frame. Each reload seeks and reads the
 * shared stream.
 */
#include "media/decoding/packets/flac_frames.hpp"

#include <algorithm>
#include <cstring>

namespace tessal_media::decoding::packets {

namespace {

namespace wf = tessal_media::decoding::wide_flac;

constexpr std::size_t first_window = 65'536;
constexpr std::size_t ahead_window = 1'048'576;
// A packet is at most 16 MiB; one byte more shows that a frame is longer.
constexpr std::size_t largest_window = 16'777'216 + 1;

}  // namespace

std::expected<std::span<const std::uint8_t>, FrameWindow::Failure> FrameWindow::bytes_at(
    std::uint64_t offset, std::size_t want, bool read_ahead) {
    const std::uint64_t end = stream_.length();
    if (offset > end) return std::unexpected(Failure::Io);
    // The request is clamped to what remains: 65,536 wanted at 100 bytes before the end becomes
    // 100.
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - offset));
    const std::uint64_t window_end = window_start_ + window_.size();
    // The returned span runs to the window's end and may be longer than the request.
    if (offset >= window_start_ && offset + want <= window_end)
        return std::span<const std::uint8_t>(window_).subspan(static_cast<std::size_t>(offset - window_start_));

    // Keep what the window holds from `offset` on and read only the rest.
    std::size_t keep = 0;
    // Example: a window of 0..65,536 and an offset of 60,000 keep 5,536 bytes at the front, and
    // reading resumes at 65,536.
    if (offset >= window_start_ && offset < window_end) {
        keep = static_cast<std::size_t>(window_end - offset);
        std::memmove(window_.data(), window_.data() + (offset - window_start_), keep);
    }
    const std::size_t fill = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(want, read_ahead ? ahead_window : want), end - offset));
    window_.resize(fill);
    window_start_ = offset;
    if (!stream_.seek(offset + keep) || !stream_.read_exact(std::span(window_).subspan(keep))) {
        // The window is emptied on failure so that no partial bytes are served later.
        window_.clear();
        return std::unexpected(Failure::Io);
    }
    return std::span<const std::uint8_t>(window_);
}

std::expected<FrameWindow::Frame, FrameWindow::Failure> FrameWindow::frame_at(std::uint64_t offset,
                                                                              bool read_ahead) {
    const std::uint64_t end = stream_.length();
    std::size_t want = first_window;
    // The request grows to the largest frame STREAMINFO announces, plus 16 bytes.
    if (info_.max_frame_size > 0) want = std::max<std::size_t>(want, info_.max_frame_size + 16);
    while (true) {
        auto bytes = bytes_at(offset, want, read_ahead);
        if (!bytes) return std::unexpected(bytes.error());
        // A parse that runs out of bytes means Cut only when the window reaches the end of the
        // stream.
        const bool to_the_end = offset + bytes->size() >= end;
        bool cut = false;
        auto header = wf::read_frame_header(*bytes, info_, &cut);
        if (!header) return std::unexpected(cut && to_the_end ? Failure::Cut : Failure::Invalid);
        if (!header->crc8_ok) return std::unexpected(Failure::Invalid);
        auto body = wf::read_frame_body(*bytes, *header, &cut);
        if (body) {
            const std::size_t length = body->frame_length;
            // The frame's bytes are the first frame_length bytes of the window.
            return Frame{bytes->first(length), wf::ParsedFrame{*header, std::move(*body)}};
        }
        if (!cut) return std::unexpected(Failure::Invalid);
        if (to_the_end) return std::unexpected(Failure::Cut);
        if (bytes->size() >= largest_window) return std::unexpected(Failure::Invalid);
        // Doubles the request: 65,536, 131,072 and so on, up to 16,777,217. A window that size
        // with no complete frame is Invalid.
        want = std::min(bytes->size() * 2, largest_window);
    }
}

std::optional<std::uint64_t> FrameWindow::cut_frame_at_end() {
    // The last whole frame, found backwards from the end: the stream is cut
    // when the bytes after it are a frame cut short.
    const std::uint64_t end = stream_.length();
    // The tail spans twice the largest expected frame, so it can hold a whole frame followed by a
    // cut one.
    std::uint64_t reach = 2 * first_window;
    if (info_.max_frame_size > 0) reach = std::max<std::uint64_t>(reach, 2 * (info_.max_frame_size + 16));
    const std::uint64_t from = end > reach ? end - reach : 0;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(end - from));
    if (!stream_.seek(from) || !stream_.read_exact(tail)) return std::nullopt;
    // Scans backwards from tail.size() - 2 so that tail[i + 1] stays in range; a tail shorter than
    // 2 bytes is not scanned.
    for (std::size_t i = tail.size() - std::min<std::size_t>(tail.size(), 2); i-- > 0;) {
        // The frame sync bytes are 0xFF followed by 0xF8 or 0xF9.
        if (tail[i] != 0xFF || (tail[i + 1] & 0xFE) != 0xF8) continue;
        auto whole = frame_at(from + i, false);
        // A sync pattern inside audio data does not parse as a frame; the search moves further
        // back.
        if (!whole) continue;
        const std::uint64_t after = from + i + whole->bytes.size();
        const std::uint64_t next_sample =
            whole->parsed.header.first_sample(info_) + whole->parsed.header.block_size;
        // The last whole frame reaches the end, so nothing is cut.
        if (after >= end) return std::nullopt;
        auto cut = frame_at(after, false);
        // Returns the first sample the cut frame would hold. Example: a last whole frame at sample
        // 40,960 with 4,096 samples gives 45,056.
        if (!cut && cut.error() == Failure::Cut) return next_sample;
        // Only the latest whole frame is judged; bytes after it that are not a cut frame give no
        // answer.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tessal_media::decoding::packets
