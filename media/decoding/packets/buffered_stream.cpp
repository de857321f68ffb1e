/*
 * Reads the AudioSource through one 65,536-byte buffer covering stream offsets buffer_start_ to
 * buffer_start_ + filled_, with cursor_ as the read point inside it. seek only changes this
 * bookkeeping. The source is moved on the next refill, so every source read is preceded by seek_to
 * the logical position().
 */
#include "media/decoding/packets/buffered_stream.hpp"

#include <cstring>

namespace tessal_media::decoding::packets {

BufferedStream::BufferedStream(AudioSource source)
    : source_(std::move(source)), buffer_(buffer_bytes) {}

std::expected<std::size_t, IoError> BufferedStream::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    if (cursor_ == filled_) {
        // Large reads bypass the buffer.
        if (out.size() >= buffer_bytes) {
            // The buffer is left empty and starts just after the bytes read, so position()
            // advances by exactly what was returned.
            const std::uint64_t at = position();
            if (auto s = source_.seek_to(at); !s) return std::unexpected(s.error());
            auto got = source_.read(out);
            if (!got) return std::unexpected(got.error());
            buffer_start_ = at + *got;
            filled_ = cursor_ = 0;
            return *got;
        }
        const std::uint64_t at = position();
        // The source may sit elsewhere after a seek on this stream, so it is moved to the logical
        // position before refilling.
        if (auto s = source_.seek_to(at); !s) return std::unexpected(s.error());
        std::size_t filled = 0;
        // Fill what one source read gives; the header, region and zeros come apart.
        auto got = source_.read(buffer_);
        if (!got) return std::unexpected(got.error());
        filled = *got;
        buffer_start_ = at;
        filled_ = filled;
        cursor_ = 0;
        // At the end of the source the buffer stays empty at `at`, and the read reports 0.
        if (filled == 0) return 0;
    }
    // Copies at most what is buffered. A request that crosses the buffer's end returns short, and
    // read_exact loops for the rest.
    const std::size_t n = std::min(out.size(), filled_ - cursor_);
    std::memcpy(out.data(), buffer_.data() + cursor_, n);
    cursor_ += n;
    return n;
}

std::expected<void, IoError> BufferedStream::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        auto got = read(out);
        if (!got) return std::unexpected(got.error());
        // A zero-byte read before `out` is full means the stream ended early.
        if (*got == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, 0});
        out = out.subspan(*got);
    }
    return {};
}

std::expected<void, IoError> BufferedStream::seek(std::uint64_t position) {
    // Seeking to exactly the length is allowed; any offset beyond it is InvalidInput.
    if (position > source_.size()) return std::unexpected(IoError{IoError::Kind::InvalidInput, 0});
    // The upper bound is inclusive. Example: buffer_start_ 1000 and filled_ 500 with a seek to
    // 1500 gives cursor_ 500, so the next read refills from 1500.
    if (position >= buffer_start_ && position <= buffer_start_ + filled_) {
        cursor_ = static_cast<std::size_t>(position - buffer_start_);
        return {};
    }
    // Any other target drops the buffer; nothing is read until the next read.
    buffer_start_ = position;
    filled_ = cursor_ = 0;
    return {};
}

}  // namespace tessal_media::decoding::packets
