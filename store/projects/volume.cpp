/*
 * Checks whether a folder may hold project files, with two guards. It rejects any path under the
 * volumes folder, both as given and after `realpath` has resolved symlinks and dot components. It
 * then requires that `stat` reports the same device for the folder and for the data volume.
 * `last_name` works on the path text alone and never touches the filesystem.
 */
#include "store/projects/volume.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "platform/data_volume.hpp"
#include "store/volumes.hpp"

namespace tessal_store::projects::volume {

namespace {

std::unexpected<ProjectError> refuse(auto variant) { return std::unexpected(ProjectError{variant}); }

}  // namespace

std::expected<std::filesystem::path, ProjectError> writable_folder(const std::filesystem::path& path) {
    if (volumes::has_volume_prefix(path.native(), false)) return refuse(ProjectError::OutsideDataVolume{});

    // `realpath` with a null buffer allocates the result, and `unique_ptr` frees it with
    // `std::free`; a missing path or component makes it return null, which is reported as
    // `NotAFolder`.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return refuse(ProjectError::NotAFolder{});
    std::filesystem::path canonical(resolved.get());
    // The check is repeated after resolution because a symlink such as `dir/vols -> /Volumes`
    // passes the first check on its text.
    if (volumes::has_volume_prefix(canonical.native(), false)) return refuse(ProjectError::OutsideDataVolume{});

    struct stat folder{};
    if (::stat(canonical.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return refuse(ProjectError::NotAFolder{});
    struct stat volume{};
    if (::stat(tessal_platform::data_volume().c_str(), &volume) != 0) return refuse(ProjectError::OutsideDataVolume{});
    // A filesystem mounted inside the data volume, such as `/proc`, has its own `st_dev`, so it is
    // refused here even though its path looks local.
    if (folder.st_dev != volume.st_dev) return refuse(ProjectError::OutsideDataVolume{});
    return canonical;
}

std::optional<LastName> last_name(const std::filesystem::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string_view parent = slash == std::string_view::npos ? std::string_view(".") : text.substr(0, slash);
    // For "/b" the last slash is at index 0, which would leave an empty parent, so the root is
    // used instead; "a//b" splits at index 2 and keeps "a/".
    if (slash == 0) parent = "/";
    return LastName{std::filesystem::path(parent), std::string(name)};
}

}  // namespace tessal_store::projects::volume
