/*
 * Low-level POSIX routines the exports share: one loop writes a whole buffer through a descriptor,
 * and the others do a bounded read of a small regular file. open_own_file checks the path with
 * lstat and opens it without following a link. It then checks the open descriptor with fstat using
 * the same acceptable test, so a file swapped between the two looks is refused. read_open_file
 * reads at most the limit, and read_own_file chains the two calls. Failures on the open path give
 * an empty optional rather than an error kind.
 */
#include "render/export/io.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace tessal_render::export_::io {

namespace {

// The file must be regular and no larger than the limit, with exactly one link when one_link is
// set. A symbolic link, directory or pipe fails whatever its size. st_size is signed, so it is
// cast before it is compared with the unsigned limit.
bool acceptable(const struct stat& st, std::uint64_t limit, bool one_link) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit && (!one_link || st.st_nlink == 1);
}

}  // namespace

std::expected<void, tessal_platform::IoKind> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(tessal_platform::io_kind_of_errno(errno));
        }
        // A zero-byte write on a non-empty buffer would loop forever, so it ends the call as
        // WriteZero.
        if (n == 0) return std::unexpected(tessal_platform::IoKind::WriteZero);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<tessal_platform::UniqueFd> open_own_file(const std::filesystem::path& path, std::uint64_t limit,
                                                       bool one_link) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !acceptable(st, limit, one_link)) return std::nullopt;
    // With O_NONBLOCK, open does not wait if the path was swapped for a FIFO after lstat; the
    // fstat check below then rejects it as not regular.
    auto file = tessal_platform::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file) return std::nullopt;
    // The check is repeated on the descriptor so the bytes read come from the file that was
    // judged. A file that grew past the limit between the two checks is refused here.
    if (::fstat(file->get(), &st) != 0 || !acceptable(st, limit, one_link)) return std::nullopt;
    return std::move(*file);
}

std::optional<std::string> read_open_file(int fd, std::uint64_t limit) {
    std::string bytes;
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (bytes.size() >= limit) break;
            // The buffer grows in 64 KiB steps, capped at the limit. With a limit of 100000 its
            // sizes go 0, 65536, 100000, and reading stops once 100000 bytes are in, even if the
            // file goes on.
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes.size() + 65'536)));
        }
        const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    // This trims the unread tail of the last step. An empty file, or a limit of 0, gives an empty
    // string rather than none.
    bytes.resize(length);
    return bytes;
}

std::optional<std::string> read_own_file(const std::filesystem::path& path, std::uint64_t limit, bool one_link) {
    auto file = open_own_file(path, limit, one_link);
    if (!file) return std::nullopt;
    return read_open_file(file->get(), limit);
}

}  // namespace tessal_render::export_::io
