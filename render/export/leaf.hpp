#pragma once
// A destination path taken apart as the platform's path rules read it:
// repeated and trailing separators, and "." components after the first, do
// not count, so "/Users/me/Exports/Live set r3/." ends in "Live set r3".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessal_render::export_::leaf {

struct Leaf {
    std::filesystem::path path;    // the destination with only its counting components
    std::filesystem::path parent;  // without its last component; "." or "/" when nothing is left
    std::string name;              // the last component, a plain name, as bytes
    std::vector<std::string> components;
    bool absolute = false;
};

// None when the last component is not a plain name: the root, "." or "..".
std::optional<Leaf> of(const std::string& destination);

// The canonical absolute path of a folder, symbolic links resolved.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder);

// The components that count, in order.
std::vector<std::string> components(const std::string& destination);

// Whether the destination begins, component by component, with /Volumes or
// /System/Volumes/Data/Volumes.
bool under_volumes(const std::string& destination);

}  // namespace tessal_render::export_::leaf
