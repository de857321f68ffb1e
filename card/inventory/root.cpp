#include "card/inventory/root.hpp"

#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessal_card::inventory::walk {
namespace {

using tessal_platform::SysError;
using tessal_platform::UniqueFd;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// On Linux a symbolic link opened as a folder step fails with ENOTDIR (the
// link itself is no folder); the caller wants the error of a link that may not
// be followed, so a step that is a link answers ELOOP.
SysError step_error(int dir_fd, const std::string& name, int err) {
    if (err == ENOTDIR) {
        struct stat status {};
        if (::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            return SysError{ELOOP};
    }
    return SysError{err};
}

}  // namespace

std::expected<Root, SysError> Root::open(std::string_view path) {
    if (holds_nul(path)) return std::unexpected(SysError{EINVAL});
    const std::string text(path);
    auto fd = tessal_platform::open_file(text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) return std::unexpected(step_error(AT_FDCWD, text, fd.error().code));
    return Root(std::move(*fd));
}

std::expected<OpenedFile, SysError> Root::open_file(std::span<const std::string> components) const {
    if (components.empty()) return std::unexpected(SysError{EINVAL});
    for (const auto& name : components)
        if (holds_nul(name)) return std::unexpected(SysError{EINVAL});

    UniqueFd folder;  // invalid while the root itself is the folder
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const int at = folder ? folder.get() : fd_.get();
        auto next = tessal_platform::open_at(at, components[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!next) return std::unexpected(step_error(at, components[i], next.error().code));
        folder = std::move(*next);
    }
    const int at = folder ? folder.get() : fd_.get();
    auto file = tessal_platform::open_at(at, components.back(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (!file) return std::unexpected(SysError{file.error().code});
    OpenedFile opened{std::move(*file), {}};
    if (::fstat(opened.file.get(), &opened.status) != 0) return std::unexpected(SysError{errno});
    if (!S_ISREG(opened.status.st_mode)) return std::unexpected(SysError{EINVAL});
    return opened;
}

}  // namespace tessal_card::inventory::walk
