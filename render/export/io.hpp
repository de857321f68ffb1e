#pragma once
// The small file routines the exports share: writing a buffer whole, and
// reading a small file of ours that someone else could have replaced.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessal_render::export_::io {

// Writes all of `bytes`, retrying interrupted writes; a write that takes no
// bytes is WriteZero.
std::expected<void, tessal_platform::IoKind> write_all(int fd, std::string_view bytes);

// A small regular file that we wrote ourselves and that anyone may since have
// swapped: the path is looked at without following a link and must be a
// regular file of at most `limit` bytes (and of one link when asked); it is
// then opened without following a link and without waiting on a pipe, and the
// opened file must pass the same checks, so that what is read is what was
// judged. None when any of it fails.
std::optional<tessal_platform::UniqueFd> open_own_file(const std::filesystem::path& path, std::uint64_t limit,
                                                       bool one_link);

// At most `limit` bytes of the open file, from where it stands to its end.
std::optional<std::string> read_open_file(int fd, std::uint64_t limit);

// Both of the above.
std::optional<std::string> read_own_file(const std::filesystem::path& path, std::uint64_t limit, bool one_link);

}  // namespace tessal_render::export_::io
