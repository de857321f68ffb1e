/*
 * Gives exact-length reads at absolute offsets, over either a file descriptor or a span of memory,
 * and checks every read against a length fixed when the source is made. ReaderSource::open
 * measures that length once by seeking to the end of the file. The read function sizes a new
 * vector, fills it through read_at, and turns any IoError into a Refusal that carries the offset.
 * A ReaderSource owns or borrows its descriptor, and a move hands ownership to the target, so only
 * one object closes the descriptor.
 */
#include "morphagene/inspect/source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace tessal_morphagene::inspect::source {

namespace {

// Checks offset against length first, so the subtraction cannot wrap and no sum is formed. For
// example, length 100, offset 90 and count 20 fail because 20 > 10.
bool within(std::uint64_t length, std::uint64_t offset, std::uint64_t count) {
    return offset <= length && count <= length - offset;
}

// Both sources and read share this text for out-of-range requests, so they all report the same
// message.
IoError outside() { return IoError{IoKind::UnexpectedEof, std::string(range_outside_text)}; }

}  // namespace


std::expected<ReaderSource, IoError> ReaderSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // The descriptor is left positioned at the end, which does not matter because reads use pread.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        return std::unexpected(IoError::from_errno(err));
    }
    return owning(fd, static_cast<std::uint64_t>(end));
}

// The moved-from source is left with fd -1 and not owning, so its destructor closes nothing.
ReaderSource::ReaderSource(ReaderSource&& other) noexcept
    : fd_(other.fd_), length_(other.length_), owned_(other.owned_) {
    other.owned_ = false;
    other.fd_ = -1;
}

ReaderSource& ReaderSource::operator=(ReaderSource&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor this object owns before taking the other's; the self-check above
        // keeps a self-move from closing the live descriptor.
        if (owned_ && fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        length_ = other.length_;
        owned_ = other.owned_;
        other.owned_ = false;
        other.fd_ = -1;
    }
    return *this;
}

ReaderSource::~ReaderSource() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

// Positioned reads (pread) leave the descriptor's offset alone, so that a
// caller's own position is never disturbed by an inspection.
std::expected<void, IoError> ReaderSource::read_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> buffer) {
    // A request past the measured length fails here, before any partial read.
    if (!within(length_, offset, buffer.size())) return std::unexpected(outside());
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread may return fewer bytes than asked, so the loop resumes at offset + done.
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            // An interrupted call is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // Zero bytes inside a checked range means the file got shorter after its length was
        // measured.
        if (n == 0) return std::unexpected(IoError{IoKind::UnexpectedEof, "unexpected end of file"});
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, IoError> MemorySource::read_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> buffer) {
    if (!within(bytes_.size(), offset, buffer.size())) return std::unexpected(outside());
    // An empty buffer skips memcpy, because an empty span's data pointer may be null.
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
}

std::expected<std::vector<std::uint8_t>, findings::Refusal> read(Source& source,
                                                                 std::uint64_t offset,
                                                                 std::uint64_t length) {
    // A range beyond the source is refused before any buffer is made for it.
    if (!within(source.length(), offset, length))
        return std::unexpected(findings::Refusal{findings::refusal::Io{offset, std::string(range_outside_text)}});
    // The allocation follows the caller's length directly; only the range check above bounds it.
    std::vector<std::uint8_t> buffer(length);
    if (auto r = source.read_at(offset, buffer); !r)
        return std::unexpected(findings::Refusal{findings::refusal::Io{offset, r.error().message}});
    return buffer;
}

}  // namespace tessal_morphagene::inspect::source
