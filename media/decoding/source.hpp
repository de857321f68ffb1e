#pragma once
// The byte stream that the audio decoding library reads: a composed header in
// memory, then a region of the real file, then a few zero bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "media/decoding/error.hpp"
#include "media/decoding/owned_fd.hpp"

namespace tessal_media::decoding {

// An I/O failure of the byte source, as a reading library sees it.
struct IoError {
    enum class Kind { Os, UnexpectedEof, InvalidInput };
    Kind kind = Kind::Os;
    int os_errno = 0;
    std::string text() const;  // "failed to fill whole buffer", "audio seek outside source", ...
};

enum class SeekFrom { Start, End, Current };

class AudioSource {
public:
    AudioSource(std::vector<std::uint8_t> header, std::uint64_t region_start,
                std::uint64_t region_length, std::uint64_t trailing_zeros, OwnedFd file);

    // Reads at the position and advances it; 0 at the end or for an empty buffer.
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
    // Fills the buffer whole, or fails with UnexpectedEof.
    std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer);
    // Start takes offsets of 0 and above; End and Current take signed offsets.
    std::expected<std::uint64_t, IoError> seek(SeekFrom origin, std::int64_t offset);
    std::expected<std::uint64_t, IoError> seek_to(std::uint64_t offset);

    std::uint64_t size() const { return total_; }
    std::uint64_t position() const { return position_; }
    bool seekable() const { return true; }
    std::uint64_t header_length() const { return header_.size(); }
    int fd() const { return file_.get(); }

private:
    std::vector<std::uint8_t> header_;
    std::uint64_t region_start_;
    std::uint64_t region_length_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    OwnedFd file_;
};

// Four bytes at an absolute offset of a file, for chunk walks: a failure to
// position is Unreadable; the end of the file or a read error is Truncated.
// Moves the descriptor's file position.
std::expected<std::array<std::uint8_t, 4>, DecodeError> read_at(int fd, std::uint64_t offset);

// The same rules for any length: position, then read exactly.
std::expected<void, DecodeError> read_exact_at(int fd, std::uint64_t offset,
                                               std::span<std::uint8_t> out);

}  // namespace tessal_media::decoding
