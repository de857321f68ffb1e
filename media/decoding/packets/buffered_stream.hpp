#pragma once
// A buffered reader over the byte source: one buffer of 65,536 bytes, with
// absolute seeks that keep the buffer when the target lies inside it.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "media/decoding/source.hpp"

namespace tessal_media::decoding::packets {

class BufferedStream {
public:
    static constexpr std::size_t buffer_bytes = 65'536;

    explicit BufferedStream(AudioSource source);

    // Up to buffer.size() bytes; 0 at the end.
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
    std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer);
    std::expected<void, IoError> seek(std::uint64_t position);
    std::uint64_t position() const { return buffer_start_ + cursor_; }
    std::uint64_t length() const { return source_.size(); }
    bool at_end() const { return position() >= length(); }

private:
    AudioSource source_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffer_start_ = 0;  // stream offset of buffer_[0]
    std::size_t filled_ = 0;
    std::size_t cursor_ = 0;
};

}  // namespace tessal_media::decoding::packets
