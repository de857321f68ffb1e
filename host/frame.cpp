/*
 * Reads newline-terminated frames from a descriptor through the reader's fixed buffer, and writes
 * one frame followed by its newline. Bytes after a newline stay in buf_ between begin_ and end_
 * for the next call. For that reason one reader must serve every read of a descriptor.
 */
#include "host/frame.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace tessal_host::frame {

std::expected<std::optional<std::string>, FrameError> FrameReader::next() {
    std::string frame;
    bool started = false;
    for (;;) {
        // The buffer is refilled only once every held byte has been taken.
        if (begin_ == end_) {
            ssize_t n = ::read(fd_, buf_, sizeof buf_);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(Io{tessal_platform::os_error_text(errno)});
            }
            if (n == 0) {
                // An end of input before any byte of a new frame is a clean end; an end after some
                // bytes means the frame had no newline.
                if (!started) return std::optional<std::string>{};
                return std::unexpected(Unterminated{});
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const char* start = buf_ + begin_;
        std::size_t held = end_ - begin_;
        const void* nl = std::memchr(start, '\n', held);
        // The take runs up to and including the newline, or covers everything held. The newline
        // counts toward the limit: with limit 10 and 8 bytes gathered, a take of 3 fails even when
        // its last byte is that newline.
        std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : held;
        if (frame.size() + take > limit_) return std::unexpected(TooLarge{});
        frame.append(start, take);
        begin_ += take;
        started = true;
        if (nl) {
            // The newline is dropped, and a carriage return before it stays.
            frame.pop_back();
            return std::optional<std::string>{std::move(frame)};
        }
    }
}

std::expected<void, Io> write_bytes(int fd, std::string_view frame, std::size_t limit) {
    // A frame of exactly limit bytes is refused, so the frame plus its newline never exceeds
    // limit.
    if (frame.size() >= limit) return std::unexpected(Io{"host frame refused: TooLarge"});
    if (frame.find('\n') != std::string_view::npos) return std::unexpected(Io{"host frame refused: EmbeddedNewline"});
    std::string line;
    line.reserve(frame.size() + 1);
    line.append(frame);
    line.push_back('\n');
    std::size_t off = 0;
    while (off < line.size()) {
        // write may take fewer bytes than asked, so it loops until all are written and retries on
        // EINTR.
        ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Io{tessal_platform::os_error_text(errno)});
        }
        off += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tessal_host::frame
