#pragma once
// Renames that never replace what is already at the target.
#include "platform/sys_error.hpp"

#include <expected>
#include <filesystem>

namespace tessal_platform {

// Moves `from` (relative to `from_dir`) to `to` (relative to `to_dir`) only if
// nothing exists at `to`; otherwise fails with EEXIST and changes nothing.
// Uses renameat2(RENAME_NOREPLACE); on a file system that answers EINVAL to it
// (FAT served through FUSE), checks that the target is absent and then renames.
std::expected<void, SysError> rename_exclusive(int from_dir, const std::filesystem::path& from,
                                               int to_dir, const std::filesystem::path& to);
std::expected<void, SysError> rename_exclusive(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

namespace detail {
// The call that does the exclusive rename; tests put in one that answers as a
// file system without RENAME_NOREPLACE does.
using Renameat2Call = int (*)(int, const char*, int, const char*, unsigned int);
std::expected<void, SysError> rename_exclusive_with(Renameat2Call call, int from_dir,
                                                    const std::filesystem::path& from, int to_dir,
                                                    const std::filesystem::path& to);
}  // namespace detail

}  // namespace tessal_platform
