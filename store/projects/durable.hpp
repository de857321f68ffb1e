#pragma once
// Durable replacement of project files: the new bytes go into a hidden
// partial file beside the target, are flushed to the medium, read back and
// compared by SHA-256, and only then renamed over the target, after which the
// folder is flushed. A crash leaves the old file or the new one, and at most a
// partial file that the next open removes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "store/projects/error.hpp"
#include "store/projects/observer.hpp"

namespace tessal_store::projects::durable {

using tessal_platform::Sha256Bytes;

struct Partial {
    std::filesystem::path path;
    tessal_platform::UniqueFd fd;  // open for writing
};

// ".NAME.tessal-partial-PID-N" in the folder, created exclusively (0666
// before the umask); a taken name moves on to the next counter value, at most
// 16 times.
std::expected<Partial, ProjectError> create_partial(const std::filesystem::path& folder, std::string_view name);

// Why a replacement failed; `placed` when the new bytes were already moved
// over the target.
struct ReplaceFailure {
    ProjectError error;
    bool placed = false;
};

// Writes `project.json` or `autosave.json` in the folder durably and answers
// the SHA-256 of what the target now holds.
std::expected<Sha256Bytes, ReplaceFailure> replace(const std::filesystem::path& folder, ProjectFile file,
                                                   std::string_view bytes, Transitions& observer);

// Flushes the folder's entries to the medium.
std::expected<void, ProjectError> sync_folder(const std::filesystem::path& folder);

// Removes every manifest partial (a regular file) from the folder, then
// flushes the folder if it removed any; answers the count.
std::expected<std::uint64_t, ProjectError> remove_partials(const std::filesystem::path& folder);

// Whether the name is "." followed by "project.json", "autosave.json" or
// "discarded-autosave.json" and ".tessal-partial-".
bool partial_of_a_manifest(std::string_view name);

Sha256Bytes sha256(std::string_view bytes);

}  // namespace tessal_store::projects::durable
