#pragma once
// Removing a folder with everything in it, in a place someone else may share:
// the walk goes by descriptors and never follows a symbolic link, so a link
// inside the tree is removed as an entry and what it points to is untouched.
#include "platform/sys_error.hpp"

#include <expected>
#include <filesystem>

namespace tessal_platform {

// Removes the folder `name` of the open folder `dir_fd` (or AT_FDCWD) and all
// it holds. Nothing is removed when `name` itself is a symbolic link or not a
// folder (ENOTDIR, or ELOOP for a link). Goes on past entries it cannot
// remove and answers the first failure met.
std::expected<void, SysError> remove_tree_at(int dir_fd, const std::filesystem::path& name);
std::expected<void, SysError> remove_tree(const std::filesystem::path& path);

}  // namespace tessal_platform
