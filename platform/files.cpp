/*
 * POSIX wrappers that return a UniqueFd or a SysError holding errno. open_file and open_folder
 * both go through open_at with AT_FDCWD, so O_CLOEXEC is added in one place. The flush helpers
 * open a descriptor, fsync it and let UniqueFd close it on return.
 */
#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tessal_platform {

std::expected<UniqueFd, SysError> open_at(int dir_fd, const std::filesystem::path& name, int flags,
                                          mode_t mode) {
    // Only EINTR loops; any other errno is captured at once, before another call can overwrite it.
    for (;;) {
        const int fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return std::unexpected(SysError{errno});
    }
}

std::expected<UniqueFd, SysError> open_file(const std::filesystem::path& path, int flags,
                                            mode_t mode) {
    return open_at(AT_FDCWD, path, flags, mode);
}

std::expected<UniqueFd, SysError> open_folder(const std::filesystem::path& path) {
    return open_file(path, O_RDONLY | O_DIRECTORY);
}

std::expected<void, SysError> full_flush(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return {};
        if (errno != EINTR) return std::unexpected(SysError{errno});
    }
}

std::expected<void, SysError> full_flush_file(const std::filesystem::path& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return full_flush(fd->get());
}

// Only a read of 0 ends the loop, so a 40000-byte file takes reads of 16384, 16384 and 7232 bytes,
// then 0; an empty file yields an empty string.
std::expected<std::string, SysError> read_whole(const std::filesystem::path& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysError{errno});
        }
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

std::expected<void, SysError> full_flush_folder(const std::filesystem::path& path) {
    auto fd = open_folder(path);
    if (!fd) return std::unexpected(fd.error());
    return full_flush(fd->get());
}

}  // namespace tessal_platform
