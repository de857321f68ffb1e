/*
 * Reads source files through a descriptor, so that everything learned about a file comes from one
 * opened file. `open` checks that the path names a regular file and records its length, device,
 * inode and modification time. `sha256` and `head_at` read at absolute offsets through
 * `read_exact`, and `still_unchanged` compares that first status with the descriptor's and the
 * path's current ones. `identify` chains open, hash and recheck, and every failure is a
 * `FileVerdict` with no recognition.
 */
#include "store/sources/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include "platform/file_times.hpp"
#include "platform/files.hpp"

namespace tessal_store::sources::io {

namespace {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

// Hashing reads the file in 1 MiB pieces through one reused buffer.
constexpr std::size_t piece_bytes = 1'048'576;
// Each `pread` asks for at most this many bytes; a larger span takes several calls.
constexpr std::uint64_t largest_read = 2'147'483'647;

std::unexpected<FileVerdict> refuse(Kind kind, Reason reason) {
    return std::unexpected(FileVerdict{kind, std::nullopt, reason});
}
std::unexpected<FileVerdict> read_failed() { return refuse(Kind::Unreadable, Reason::ReadFailed); }
std::unexpected<FileVerdict> changed() { return refuse(Kind::Changed, Reason::ChangedWhileRead); }

std::optional<FileStatus> status_of(const struct stat& st) {
    const timespec modified = tessal_platform::modified_time(st);
    // A nanosecond field outside 0 to 999,999,999 gives no status, which callers report as a
    // failed read.
    if (modified.tv_nsec < 0 || modified.tv_nsec > 999'999'999) return std::nullopt;
    return FileStatus{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(modified.tv_sec),
                      static_cast<std::uint32_t>(modified.tv_nsec)};
}

}  // namespace

// Loops until `out` is full, taking short reads and retrying on `EINTR`. An offset that wraps or
// passes the largest `off_t` fails the read. A read of zero bytes means the file ended before the
// length the caller took from its status, so the verdict is `Changed`.
std::expected<void, FileVerdict> read_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return read_failed();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, largest_read));
        const ssize_t n = ::pread(fd, out.data() + done, want, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_failed();
        }
        if (n == 0) return changed();
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<OpenFile, FileVerdict> open(const std::filesystem::path& path) {
    struct stat st {};
    // `ENOENT` alone is reported as `Missing`; any other `stat` failure is a failed read.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? refuse(Kind::Unreadable, Reason::Missing) : read_failed();
    if (!S_ISREG(st.st_mode)) return refuse(Kind::Unreadable, Reason::NotRegularFile);

    // Not blocking while opening: the path may name a FIFO by now, whose
    // opening would wait for a writer for ever. Only a regular file is read.
    auto fd = tessal_platform::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return read_failed();
    struct stat opened {};
    // The path can be replaced between `stat` and opening, so the opened file's own type is
    // checked again.
    if (::fstat(fd->get(), &opened) != 0) return read_failed();
    if (!S_ISREG(opened.st_mode)) return refuse(Kind::Unreadable, Reason::NotRegularFile);
    const int flags = ::fcntl(fd->get(), F_GETFL);
    // Blocking is restored once the file is known to be regular, so later reads wait for data
    // rather than fail with `EAGAIN`.
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return read_failed();
    auto status = status_of(opened);
    if (!status) return read_failed();
    return OpenFile{std::move(*fd), *status};
}

std::expected<FileSha256, FileVerdict> sha256(int fd, std::uint64_t length) {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(piece_bytes);
    tessal_platform::Sha256Hasher hasher;
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, piece_bytes));
        const std::span piece(buffer.get(), take);
        if (auto read = read_exact(fd, offset, piece); !read) return std::unexpected(read.error());
        hasher.update(piece);
        offset += take;
    }
    return FileSha256{hasher.finish()};
}

// Reads the smaller of the bytes left after `offset` and `Head::max`; an offset at or past the end
// gives an empty head of size 0 without reading.
std::expected<Head, FileVerdict> head_at(int fd, std::uint64_t length, std::uint64_t offset) {
    Head head;
    if (offset >= length) return head;
    head.size = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, Head::max));
    if (auto read = read_exact(fd, offset, std::span(head.bytes).first(head.size)); !read)
        return std::unexpected(read.error());
    return head;
}

// First the descriptor's status must still match the one taken at opening, then the path must
// still name that same file. A removed path, or a new file at the path with another inode, gives
// `Changed`.
std::expected<void, FileVerdict> still_unchanged(int fd, const std::filesystem::path& path,
                                                 const FileStatus& opened) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_failed();
    auto now = status_of(st);
    if (!now) return read_failed();
    if (*now != opened) return changed();
    if (::stat(path.c_str(), &st) != 0) return changed();
    auto named = status_of(st);
    if (!named || *named != *now) return changed();
    return {};
}

std::expected<FileSha256, FileVerdict> identify(const std::filesystem::path& path) {
    auto file = open(path);
    if (!file) return std::unexpected(file.error());
    auto digest = sha256(file->fd.get(), file->status.length);
    if (!digest) return std::unexpected(digest.error());
    if (auto same = still_unchanged(file->fd.get(), path, file->status); !same) return std::unexpected(same.error());
    return *digest;
}

// `F_DUPFD_CLOEXEC` with 3 takes the lowest free number from 3 up, so the copy never takes a
// standard stream's number and closes on exec.
tessal_platform::UniqueFd duplicate(int fd) { return tessal_platform::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

}  // namespace tessal_store::sources::io
