#pragma once
// Line framing over file descriptors: client frames are read through one
// 8 KiB buffer and never grow past their limit; host frames are written whole
// with one newline and nothing else.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_host::frame {

struct TooLarge {};
struct Unterminated {};
struct EmbeddedNewline {};
struct Io {
    std::string text;  // "{strerror} (os error N)" or the refusal of a host frame
};
using FrameError = std::variant<TooLarge, Unterminated, EmbeddedNewline, Io>;

class FrameReader {
public:
    explicit FrameReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}
    // The next frame without its newline (a carriage return stays), nothing
    // when the input ended between frames, or the error.
    std::expected<std::optional<std::string>, FrameError> next();

private:
    int fd_;
    std::size_t limit_;
    char buf_[8192];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Writes the frame and a newline to `fd`. A frame of `limit` bytes or more, or
// one holding a newline, is refused as "host frame refused: {kind}".
std::expected<void, Io> write_bytes(int fd, std::string_view frame, std::size_t limit);

}  // namespace tessal_host::frame
