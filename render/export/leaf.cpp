/*
 * Splits a destination string into the components the platform counts, then rebuilds a normalised
 * path, its parent and its leaf name from them. components drops the empty pieces left by repeated
 * or trailing slashes, and every "." except a leading one of a relative path. of builds a Leaf on
 * those components and refuses a leaf that is missing, "." or "..". under_volumes matches the
 * components against two fixed prefixes, and resolve asks realpath for the canonical folder.
 */
#include "render/export/leaf.hpp"

#include <cstdlib>
#include <memory>

namespace tessal_render::export_::leaf {

std::vector<std::string> components(const std::string& destination) {
    const bool absolute = !destination.empty() && destination[0] == '/';
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The loop runs once more at at == size so the piece after the last slash is still taken. For
    // example, "a//b/" yields "a", "", "b", "" and keeps only "a" and "b".
    while (at <= destination.size()) {
        std::size_t slash = destination.find('/', at);
        if (slash == std::string::npos) slash = destination.size();
        std::string part = destination.substr(at, slash - at);
        // A leading "." of a relative path counts; any other does not.
        if (!part.empty() && (part != "." || (!absolute && at == 0))) parts.push_back(std::move(part));
        at = slash + 1;
    }
    return parts;
}

std::optional<Leaf> of(const std::string& destination) {
    Leaf leaf;
    leaf.absolute = !destination.empty() && destination[0] == '/';
    leaf.components = components(destination);
    if (leaf.components.empty()) return std::nullopt;
    leaf.name = leaf.components.back();
    // A sole "." reaches this check because it is kept as the leading component of a relative
    // path.
    if (leaf.name == "." || leaf.name == "..") return std::nullopt;

    std::string parent = leaf.absolute ? "/" : "";
    for (std::size_t k = 0; k + 1 < leaf.components.size(); ++k) {
        if (k > 0) parent += '/';
        parent += leaf.components[k];
    }
    // For "./x" the components are "." and "x", so parent is "." and path is "./x". For "/x"
    // parent is "/" and path is "/x", without a doubled slash.
    leaf.path = parent.empty() ? leaf.name : parent == "/" ? "/" + leaf.name : parent + "/" + leaf.name;
    leaf.parent = parent.empty() ? std::string(".") : parent;
    return leaf;
}

std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder) {
    // realpath with a null buffer allocates its result, which std::free releases. It fails, giving
    // none, when the folder does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

bool under_volumes(const std::string& destination) {
    if (destination.empty() || destination[0] != '/') return false;
    const auto c = components(destination);
    if (!c.empty() && c[0] == "Volumes") return true;
    // An input such as "//System/./Volumes/Data/Volumes/x" also matches, because empty and "."
    // components are dropped before matching.
    return c.size() >= 4 && c[0] == "System" && c[1] == "Volumes" && c[2] == "Data" && c[3] == "Volumes";
}

}  // namespace tessal_render::export_::leaf
