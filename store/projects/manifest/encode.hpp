#pragma once
// Writing the project file: where each source's path is written from, the
// schema a project needs, and the whole canonical text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "store/projects/manifest.hpp"

namespace tessal_store::projects::manifest::encode {

// How one source's path is written.
struct Locator {
    enum class Kind { project, absolute };
    Kind kind;
    std::string text;  // relative to the project folder, or the whole path
    bool operator==(const Locator&) const = default;
};
using Locators = std::map<sources::SourceId, Locator>;

// `project` with the components after the folder when the path lies below
// it and every following component is a plain name; otherwise `absolute`
// with the whole path, which must begin with "/". Texts must be UTF-8.
std::expected<Locator, ManifestRefusal> locator(sources::SourceId source, const std::string& path,
                                                const std::filesystem::path& folder);

// 3 when a reel is named, else 2 when there is a card set, else 1.
std::uint64_t schema_of(const Project& project);

// The canonical object with the given locators, and the closing line feed.
std::string write(const Project& project, std::uint64_t revision, const Locators& locators);

}  // namespace tessal_store::projects::manifest::encode
