#pragma once
// The hidden folder an export builds its output in, beside the destination,
// and the lock that marks it as in use. A killed export leaves its folder
// behind with a lock nobody holds; the next export into the same folder
// removes it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"
#include "render/export/error.hpp"

namespace tessal_render::export_::staging {

// Counts attempts to make a staging folder, process-wide; with the process id
// it keeps names apart within the host and across hosts.
extern std::atomic<std::uint64_t> STAGED;

inline constexpr std::string_view lock_name = ".tessal-export.lock";

// ".{name}.tessal-export-{pid}-{n}"
std::string staging_name(const std::string& name, long pid, std::uint64_t n);

// {"format":"tessal.export-staging","pid":4242}, with no line feed.
std::string lock_record(long pid);

struct Staging {
    std::filesystem::path path;
    // The lock file, locked exclusively. Dropping it releases the lock; the
    // folder stays.
    tessal_platform::UniqueFd lock;
};

// Makes a new staging folder for the destination `name` in `folder` and
// locks it. Io { Create, .. }: AlreadyExists after 16 taken names.
std::expected<Staging, ExportError> stage(const std::filesystem::path& folder, const std::string& name);

// Whether `path` is an export lock file that nobody holds: a regular file
// with one link, at most 1,024 bytes of UTF-8 holding "tessal.export-staging",
// whose exclusive lock can be taken. Changes nothing.
bool is_free_lock(const std::filesystem::path& path);

// Removes from `folder` every staging folder that is empty or whose lock is
// free. Never follows a link, never fails.
void reclaim(const std::filesystem::path& folder);

}  // namespace tessal_render::export_::staging
