#pragma once
// Whether an existing folder lies on the computer's own data volume, where
// project folders may be made, opened and collected into.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "store/projects/error.hpp"

namespace tessal_store::projects::volume {

// The folder's canonical absolute path; `OutsideDataVolume` when it lies
// under the volumes folder or on another device than the data volume,
// `NotAFolder` when it cannot be resolved or is no folder.
std::expected<std::filesystem::path, ProjectError> writable_folder(const std::filesystem::path& path);

// A path split into its folder and its final component, which must be a
// plain name (not empty, ".", ".." or the root); trailing separators are
// passed over. The folder is "." when nothing is left before the name.
struct LastName {
    std::filesystem::path parent;
    std::string name;
};
std::optional<LastName> last_name(const std::filesystem::path& path);

}  // namespace tessal_store::projects::volume

namespace tessal_store::projects {
using volume::last_name;
using volume::writable_folder;
}  // namespace tessal_store::projects
