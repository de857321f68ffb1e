#include "platform/rename.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessal_platform {

namespace {

int system_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags) {
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

}  // namespace

namespace detail {

std::expected<void, SysError> rename_exclusive_with(Renameat2Call call, int from_dir,
                                                    const std::filesystem::path& from, int to_dir,
                                                    const std::filesystem::path& to) {
    if (call(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return std::unexpected(SysError{errno});

    // The file system cannot rename exclusively: check for the target, then
    // rename. A target made by someone else between the two calls would be
    // replaced; such a file system offers nothing better.
    struct stat st{};
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(SysError{EEXIST});
    if (errno != ENOENT) return std::unexpected(SysError{errno});
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0)
        return std::unexpected(SysError{errno});
    return {};
}

}  // namespace detail

std::expected<void, SysError> rename_exclusive(int from_dir, const std::filesystem::path& from,
                                               int to_dir, const std::filesystem::path& to) {
    return detail::rename_exclusive_with(system_renameat2, from_dir, from, to_dir, to);
}

std::expected<void, SysError> rename_exclusive(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
    return rename_exclusive(AT_FDCWD, from, AT_FDCWD, to);
}

}  // namespace tessal_platform
