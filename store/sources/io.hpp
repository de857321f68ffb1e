#pragma once
// Opening, hashing and re-checking a source file. A file is opened once and
// every later read goes through that descriptor; its length, device, inode and
// modification time, taken when it was opened, are compared again after each
// pass over it, so that a file that changes while it is read is noticed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/unique_fd.hpp"
#include "store/sources/digest.hpp"
#include "store/sources/facts.hpp"

namespace tessal_store::sources::io {

// The open file's own status, taken once it was opened.
struct FileStatus {
    std::uint64_t length = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    bool operator==(const FileStatus&) const = default;
};

// A regular file open read-only (close-on-exec) with its status at opening.
struct OpenFile {
    tessal_platform::UniqueFd fd;
    FileStatus status;
};

// At most 16 bytes of a file.
struct Head {
    static constexpr std::size_t max = 16;
    std::array<std::uint8_t, max> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> view() const { return std::span(bytes).first(size); }
};

// The file at `path` (symbolic links followed), open for reading. Anything but
// a regular file is refused without ever blocking on it, even when the path is
// swapped for a FIFO or a device between the status check and the opening.
std::expected<OpenFile, FileVerdict> open(const std::filesystem::path& path);

// The SHA-256 of exactly `length` bytes from offset 0, read in 1 MiB pieces.
// A file that ends early has changed while it was read.
std::expected<FileSha256, FileVerdict> sha256(int fd, std::uint64_t length);

// Fills `out` from `offset` by positioned reads, retrying interrupted ones. A
// read error is `ReadFailed`; an end of file before `out` is full means the
// file changed while it was read.
std::expected<void, FileVerdict> read_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// min(length - offset, 16) bytes at `offset`; none at or past the length.
std::expected<Head, FileVerdict> head_at(int fd, std::uint64_t length, std::uint64_t offset);

// The open file and the file the path names now must both still show the
// status taken at opening.
std::expected<void, FileVerdict> still_unchanged(int fd, const std::filesystem::path& path,
                                                 const FileStatus& opened);

// Open, hash, check unchanged; no decoding. The file is closed in every case.
std::expected<FileSha256, FileVerdict> identify(const std::filesystem::path& path);

// A close-on-exec duplicate numbered 3 or above, or an invalid descriptor.
tessal_platform::UniqueFd duplicate(int fd);

}  // namespace tessal_store::sources::io
