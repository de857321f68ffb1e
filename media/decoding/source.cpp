/*
 * Presents a header held in memory, a byte range of an open file and a run of zeros as one
 * seekable stream of bytes. read serves at most one of the three parts per call, so read_exact
 * loops until its buffer is full. seek and seek_to only move position_, and the file is positioned
 * again on each read. read_exact_at and read_at read a fixed number of bytes at an offset of a raw
 * descriptor.
 */
#include "media/decoding/source.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace tessal_media::decoding {

std::string IoError::text() const {
    switch (kind) {
    case Kind::UnexpectedEof: return "failed to fill whole buffer";
    case Kind::InvalidInput: return "audio seek outside source";
    case Kind::Os: break;
    }
    return tessal_platform::os_error_text(os_errno);
}

// total_ is the header, region and zero run laid end to end; it bounds every seek and read.
AudioSource::AudioSource(std::vector<std::uint8_t> header, std::uint64_t region_start,
                         std::uint64_t region_length, std::uint64_t trailing_zeros, OwnedFd file)
    : header_(std::move(header)),
      region_start_(region_start),
      region_length_(region_length),
      total_(header_.size() + region_length + trailing_zeros),
      file_(std::move(file)) {}

std::expected<std::size_t, IoError> AudioSource::read(std::span<std::uint8_t> buffer) {
    const std::uint64_t n = buffer.size();
    // An empty buffer and a position at or past the end both give 0, which read_exact treats as
    // the end of the stream.
    if (n == 0 || position_ >= total_) return 0;
    std::size_t count = 0;
    const std::uint64_t h = header_.size();
    if (position_ < h) {
        count = static_cast<std::size_t>(std::min(h - position_, n));
        std::memcpy(buffer.data(), header_.data() + position_, count);
    } else if (position_ - h < region_length_) {
        const std::uint64_t k = position_ - h;
        const std::uint64_t m = std::min(region_length_ - k, n);
        const std::uint64_t at = region_start_ + k;
        // The file is sought on each read because seeks only change position_. The range check
        // keeps the cast to off_t from wrapping, and EINVAL is reported when errno is zero.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            ::lseek(file_.get(), static_cast<off_t>(at), SEEK_SET) < 0)
            return std::unexpected(IoError{IoError::Kind::Os, errno == 0 ? EINVAL : errno});
        while (count < m) {
            const ssize_t r = ::read(file_.get(), buffer.data() + count, m - count);
            if (r < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError{IoError::Kind::Os, errno});
            }
            // A file that ends before the region does fails here instead of returning a short
            // count.
            if (r == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, 0});
            count += static_cast<std::size_t>(r);
        }
    } else {
        // The zero run is served one byte per call; read_exact keeps calling until its buffer is
        // filled.
        buffer[0] = 0;
        count = 1;
    }
    position_ += count;
    return count;
}

std::expected<void, IoError> AudioSource::read_exact(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        auto got = read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, 0});
        buffer = buffer.subspan(*got);
    }
    return {};
}

std::expected<std::uint64_t, IoError> AudioSource::seek(SeekFrom origin, std::int64_t offset) {
    const IoError outside{IoError::Kind::InvalidInput, 0};
    std::uint64_t base = 0;
    switch (origin) {
    case SeekFrom::Start:
        if (offset < 0) return std::unexpected(outside);
        return seek_to(static_cast<std::uint64_t>(offset));
    case SeekFrom::End: base = total_; break;
    case SeekFrom::Current: base = position_; break;
    }
    std::uint64_t target;
    if (offset >= 0) {
        if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &target))
            return std::unexpected(outside);
    } else {
        // The magnitude of a negative offset is taken without negating it directly, so INT64_MIN
        // gives 2^63 instead of overflowing. From End with total_ 100, offset -10 gives back 10
        // and target 90.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > base) return std::unexpected(outside);
        target = base - back;
    }
    return seek_to(target);
}

std::expected<std::uint64_t, IoError> AudioSource::seek_to(std::uint64_t offset) {
    // Seeking to exactly total_ is allowed, and reads from there return 0.
    if (offset > total_) return std::unexpected(IoError{IoError::Kind::InvalidInput, 0});
    position_ = offset;
    return position_;
}

std::expected<void, DecodeError> read_exact_at(int fd, std::uint64_t offset,
                                               std::span<std::uint8_t> out) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(DecodeError::Unreadable);
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            // A read error other than an interruption and an early end of file both report
            // Truncated, while a failed seek reports Unreadable.
            return std::unexpected(DecodeError::Truncated);
        }
        if (r == 0) return std::unexpected(DecodeError::Truncated);
        got += static_cast<std::size_t>(r);
    }
    return {};
}

// Returns the four bytes at offset by value, with the same errors as read_exact_at.
std::expected<std::array<std::uint8_t, 4>, DecodeError> read_at(int fd, std::uint64_t offset) {
    std::array<std::uint8_t, 4> out{};
    if (auto done = read_exact_at(fd, offset, out); !done) return std::unexpected(done.error());
    return out;
}

}  // namespace tessal_media::decoding
