#pragma once
// Opening and flushing files and folders. Every descriptor is opened
// close-on-exec so that a spawned tool never inherits a lock or a card file.
#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace tessal_platform {

// open(2) with O_CLOEXEC added to `flags`; retried when interrupted.
std::expected<UniqueFd, SysError> open_file(const std::filesystem::path& path, int flags,
                                            mode_t mode = 0);
// openat(2) relative to an open folder (or AT_FDCWD), with O_CLOEXEC added.
std::expected<UniqueFd, SysError> open_at(int dir_fd, const std::filesystem::path& name, int flags,
                                          mode_t mode = 0);
// A folder opened for flushing or for *at calls: O_RDONLY | O_DIRECTORY.
std::expected<UniqueFd, SysError> open_folder(const std::filesystem::path& path);

// Pushes everything written to `fd` (file or folder) to the device: fsync,
// retried while interrupted.
std::expected<void, SysError> full_flush(int fd);
// Asks the system to start writing the file's dirty pages to the device now,
// without waiting, so that work done before the full flush overlaps the
// writing. Only a hint: a failure is not reported, and nothing is durable
// until `full_flush`.
void start_writeback(int fd);
// Every byte of the file, read to its end (a system list such as the mount
// table, whose length is known only once it is read).
std::expected<std::string, SysError> read_whole(const std::filesystem::path& path);
// Opens the file read-only and flushes it.
std::expected<void, SysError> full_flush_file(const std::filesystem::path& path);
// Opens the folder and flushes it, making renames and new entries in it durable.
std::expected<void, SysError> full_flush_folder(const std::filesystem::path& path);

}  // namespace tessal_platform
