#include "platform/remove_tree.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace tessal_platform {

namespace {

// The names in an open folder, read through a duplicate of its descriptor so
// that the folder stays open for the *at calls that follow.
std::expected<std::vector<std::string>, SysError> names_in(int folder_fd) {
    const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(SysError{errno});
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int err = errno;
        ::close(copy);
        return std::unexpected(SysError{err});
    }
    std::vector<std::string> names;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    if (err != 0) return std::unexpected(SysError{err});
    return names;
}

// Empties the open folder; the first failure is kept in `first`.
void empty_folder(int folder_fd, SysError& first) {
    auto names = names_in(folder_fd);
    if (!names) {
        if (first.code == 0) first = names.error();
        return;
    }
    for (const auto& name : *names) {
        // Anything but a folder (a link to a folder included) goes with unlink.
        if (::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            if (first.code == 0) first = SysError{errno};
            continue;
        }
        if (auto removed = remove_tree_at(folder_fd, name); !removed && first.code == 0) first = removed.error();
    }
}

}  // namespace

std::expected<void, SysError> remove_tree_at(int dir_fd, const std::filesystem::path& name) {
    // O_NOFOLLOW: a link put in the folder's place is never entered.
    auto folder = open_at(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) return std::unexpected(folder.error());
    SysError first;
    empty_folder(folder->get(), first);
    folder->reset();
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && first.code == 0) first = SysError{errno};
    if (first.code != 0) return std::unexpected(first);
    return {};
}

std::expected<void, SysError> remove_tree(const std::filesystem::path& path) {
    return remove_tree_at(AT_FDCWD, path);
}

}  // namespace tessal_platform
