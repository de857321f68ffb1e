/*
 * Checks a publication target before anything is made. It refuses a path in the volumes folder by
 * its text, splits off the last component and resolves the parent with realpath. It then refuses a
 * resolved parent that lies in the volumes folder, is not a folder or is not on the data volume,
 * and finally a name already taken. The text test runs both before and after resolution, so a
 * literal /Volumes path and a link into it are both caught. data_volume_folder runs the same check
 * with a fixed probe name, so a folder is judged exactly as a new file in it would be.
 */
#include "render/output/destination.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/data_volume.hpp"

namespace tessal_render::output::destination {

namespace {

namespace re = error::render_error;

// The non-empty components of an absolute path, as written.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        // Skips the slash; repeated slashes leave empty spans that the test above drops, so
        // "/a//b" gives {"a", "b"}.
        at = end + 1;
    }
    return parts;
}

// Whether an absolute path lies in the volumes folder, where cards are
// mounted: it begins with the components /Volumes or /System/Volumes/Data/Volumes.
bool under_volumes(std::string_view path) {
    // A relative path never counts by its text; it is judged after resolution in check.
    if (path.empty() || path[0] != '/') return false;
    const auto parts = components(path);
    if (!parts.empty() && parts[0] == "Volumes") return true;
    return parts.size() >= 4 && parts[0] == "System" && parts[1] == "Volumes" && parts[2] == "Data" &&
           parts[3] == "Volumes";
}

std::optional<std::string> canonical(const std::string& path) {
    // With a null buffer realpath allocates the result, which unique_ptr frees; any missing
    // component makes it fail, which check answers with DestinationInvalid.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

std::expected<Destination, RenderError> Destination::check(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (under_volumes(text)) return std::unexpected(RenderError{re::OutsideDataVolume{}});

    // The name is what follows the last slash; the parent is what precedes
    // it ("/" for a name in the root folder, "." for a bare name).
    const std::string_view whole = text;
    const std::size_t slash = whole.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    // A trailing slash leaves an empty name, as "/" does.
    if (name.empty() || name == "." || name == "..") return std::unexpected(RenderError{re::DestinationInvalid{}});
    const std::string parent = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string("/")
                                                               : std::string(whole.substr(0, slash));
    const auto folder = canonical(parent);
    if (!folder) return std::unexpected(RenderError{re::DestinationInvalid{}});
    if (under_volumes(*folder)) return std::unexpected(RenderError{re::OutsideDataVolume{}});

    // realpath also resolves a plain file, so "file.txt/mg1.wav" gets this far and is refused only
    // here.
    struct stat st {};
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(RenderError{re::DestinationInvalid{}});

    auto on_volume = tessal_platform::on_data_volume(*folder);
    // A failure to tell counts the same as another volume.
    if (!on_volume || !*on_volume) return std::unexpected(RenderError{re::OutsideDataVolume{}});

    Destination destination(*folder, std::string(name));
    // lstat rather than stat, so a dangling link counts as taken; the path tested is built from
    // the canonical folder, not from the caller's text.
    if (::lstat(destination.path().c_str(), &st) == 0) return std::unexpected(RenderError{re::DestinationExists{}});
    return destination;
}

std::expected<std::filesystem::path, RenderError> data_volume_folder(const std::filesystem::path& folder) {
    // If a file with the probe name already exists, the answer is DestinationExists even though
    // the folder itself is acceptable.
    auto checked = Destination::check(folder / ".tessal-folder-probe");
    if (!checked) return std::unexpected(checked.error());
    return checked->folder();
}

}  // namespace tessal_render::output::destination
