#pragma once
// The hidden staging folder in which a collect builds its new project folder
// beside the destination, claimed by a locked lock file so that collects of
// several processes in one parent folder never remove each other's work.
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "store/projects/error.hpp"

namespace tessal_store::projects::staging {

inline constexpr std::string_view lock_file_name = ".tessal-collect.lock";
inline constexpr std::string_view record_prefix = R"({"format":"tessal.collect-staging","pid":)";

// A staging folder this collect owns. Dropping it only closes the lock file
// (what a collect does once its folder was renamed into place).
class Staging {
public:
    Staging(std::filesystem::path path, tessal_platform::UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    Staging(Staging&&) = default;
    Staging& operator=(Staging&&) = default;

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder and everything in it, never following a link and
    // ignoring every error, then closes the lock file.
    void remove() &&;

private:
    std::filesystem::path path_;
    tessal_platform::UniqueFd lock_;
};

// Whether a name is that of a staging folder: ".", a non-empty rest, and
// after the last ".tessal-collect-" digits, "-" and digits to the end.
bool stale_name(std::string_view name);

// Removes the staging folders in the parent that no running collect holds:
// empty ones at once, others when their lock file carries the record and its
// lock can be taken. Never fails; flushes the parent when it removed any.
void remove_stale(const std::filesystem::path& parent);

// Makes and locks a fresh staging folder for the destination's final name.
std::expected<Staging, ProjectError> take(const std::filesystem::path& parent, std::string_view destination);

}  // namespace tessal_store::projects::staging

namespace tessal_store::projects {
using staging::Staging;
}  // namespace tessal_store::projects
