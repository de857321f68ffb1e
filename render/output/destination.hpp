#pragma once
// Where a rendered file may be published: a plain new name in an existing
// folder on this computer's data volume, never on a card or another volume.
#include <expected>
#include <filesystem>
#include <string>

#include "render/error.hpp"

namespace tessal_render::output::partial {
class Partial;
}

namespace tessal_render::output::destination {

class Destination {
public:
    // In order: a path under the volumes folder is OutsideDataVolume; a last
    // component that is not a plain name, or a parent that does not resolve
    // to an existing folder, is DestinationInvalid; a parent that resolves
    // into the volumes folder or lies on another device is OutsideDataVolume;
    // anything at the name (a dangling link included) is DestinationExists.
    static std::expected<Destination, RenderError> check(const std::filesystem::path& path);

    // Creates the hidden partial file (empty, closed) beside the final name,
    // under a name no other render uses. Io { Create, .. } when it cannot.
    std::expected<partial::Partial, RenderError> create_partial() const;

    const std::filesystem::path& folder() const { return folder_; }  // canonical
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Destination(std::filesystem::path folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name)), path_(folder_ / name_) {}
    std::filesystem::path folder_;
    std::string name_;
    std::filesystem::path path_;
};

// The canonical path of a folder in which rendered files may be made, or the
// refusal `Destination::check` gives for a new file in it. Makes nothing.
std::expected<std::filesystem::path, RenderError> data_volume_folder(const std::filesystem::path& folder);

}  // namespace tessal_render::output::destination
