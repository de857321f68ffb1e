/*
 * Implements two byte sinks. FileSink gathers small writes in a fixed-capacity buffer in front of
 * a descriptor it owns, and sends large writes straight to the file. MemorySink appends to a
 * vector, with an optional cap. Buffered FileSink bytes reach the file only through flush; the
 * destructor closes the descriptor without writing them.
 */
#include "morphagene/write/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessal_morphagene::write::sink {

// A zero capacity becomes 1, so every non-empty write is at least the capacity and bypasses the
// buffer.
FileSink::FileSink(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity == 0 ? 1 : capacity) {
    buffer_.reserve(capacity_);
}

std::expected<std::unique_ptr<FileSink>, IoError> FileSink::create_new(const std::filesystem::path& path,
                                                                       std::size_t capacity) {
    // O_EXCL makes the open fail if the path already exists. The 0644 mode is still reduced by the
    // process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return std::make_unique<FileSink>(fd, capacity);
}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> FileSink::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop advances past what was taken and
        // retries on EINTR. A zero return is reported as WriteZero rather than looping again.
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0)
            return std::unexpected(IoError{IoKind::WriteZero, "failed to write whole buffer"});
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> FileSink::write(std::span<const std::uint8_t> bytes) {
    // The buffer is flushed before anything new lands, which keeps the file in call order. With
    // capacity 8192, 8000 buffered bytes plus a 500-byte write flush the 8000, then buffer the
    // 500.
    if (buffer_.size() + bytes.size() > capacity_) {
        if (auto f = flush(); !f) return f;
    }
    // A write at least as large as the buffer goes straight to the file.
    if (bytes.size() >= capacity_) return write_all(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, IoError> FileSink::flush() {
    auto written = write_all(buffer_);
    // The buffer is emptied whether or not the write succeeded.
    buffer_.clear();
    return written;
}

std::expected<void, IoError> MemorySink::write(std::span<const std::uint8_t> bytes) {
    // Compares against the room left rather than a sum. Stored bytes never exceed the capacity, so
    // the subtraction cannot wrap, and a refused write appends nothing.
    if (capacity_ && bytes.size() > *capacity_ - bytes_.size()) return std::unexpected(IoError::from_errno(ENOSPC));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

}  // namespace tessal_morphagene::write::sink
