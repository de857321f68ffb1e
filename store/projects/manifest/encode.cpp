/*
 * Writes the project file's canonical text and decides how each source path is recorded in it.
 * locator splits the source path and the project folder into components. It writes a path that
 * lies below the folder through plain names relative to that folder, and writes any other path
 * whole. schema_of picks the lowest schema that can hold the project. write uses that schema to
 * decide whether card_sets appears, after sizing one buffer from the sources and sets text and an
 * estimate for the reels.
 */
#include "store/projects/manifest/encode.hpp"

#include <string_view>
#include <vector>

#include "platform/utf8.hpp"
#include "store/json.hpp"
#include "store/projects/manifest/reels.hpp"
#include "store/projects/manifest/sets.hpp"
#include "store/projects/manifest/sources.hpp"

namespace tessal_store::projects::manifest::encode {
namespace {

std::unexpected<ManifestRefusal> refuse(auto variant) { return std::unexpected(ManifestRefusal{std::move(variant)}); }

// Walks the text scalar by scalar and fails at the first invalid sequence; empty text counts as
// UTF-8.
bool is_utf8(std::string_view text) {
    char32_t c = 0;
    for (std::size_t pos = 0; pos < text.size();)
        if (!tessal_platform::utf8::next_scalar(text, pos, c)) return false;
    return true;
}

// A path's components as a path library sees them: the root, then each
// name; repeated and trailing separators and inner "." give nothing, a
// leading "." and every ".." are components of their own.
struct Component {
    enum class Kind { root, current, parent, name } kind;
    std::string_view text;
    bool operator==(const Component&) const = default;
};

// E.g. "/a//b/./c/" gives root, a, b, c; "./x" gives current, x; "a/../b" gives a, parent, b.
std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t at = 0;
    if (path.starts_with('/')) out.push_back({Component::Kind::root, "/"});
    bool first = out.empty();
    // Runs one past the last separator so the part after it is read; a trailing "/" yields an
    // empty part that adds nothing.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (part == "..")
            out.push_back({Component::Kind::parent, part});
        else if (part == ".") {
            if (first) out.push_back({Component::Kind::current, part});
        } else if (!part.empty())
            out.push_back({Component::Kind::name, part});
        first = false;
        at = end + 1;
    }
    return out;
}

}  // namespace

std::expected<Locator, ManifestRefusal> locator(sources::SourceId source, const std::string& path,
                                                const std::filesystem::path& folder) {
    const std::string folder_text = folder.string();
    const auto inside = components(folder_text);
    const auto whole = components(path);
    // E.g. with folder /p/proj, the path /p/proj/audio/a.wav is below; /p/proj/../x.wav has a
    // parent component and /p/proj itself has no extra component, so neither of those is below.
    const bool below = whole.size() > inside.size() && std::equal(inside.begin(), inside.end(), whole.begin()) &&
                       std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(inside.size()), whole.end(),
                                   [](const Component& c) { return c.kind == Component::Kind::name; });
    if (below) {
        std::string text;
        for (std::size_t i = inside.size(); i < whole.size(); ++i) {
            // Rejoined with single separators, so repeated separators and inner "." in the path do
            // not reach the file.
            if (i > inside.size()) text += '/';
            text += whole[i].text;
        }
        if (!is_utf8(text)) return refuse(ManifestRefusal::SourcePathNotText{source});
        return Locator{Locator::Kind::project, std::move(text)};
    }
    // A relative path outside the folder has no written form and is refused.
    if (!path.starts_with('/')) return refuse(ManifestRefusal::SourcePathNotAbsolute{source});
    if (!is_utf8(path)) return refuse(ManifestRefusal::SourcePathNotText{source});
    // The whole path is kept as given, without the component clean-up used for project paths.
    return Locator{Locator::Kind::absolute, path};
}

std::uint64_t schema_of(const Project& project) {
    // Names are checked first, so a project with a named reel is schema 3 whether or not it has
    // card sets.
    if (!project.reel_names().empty()) return 3;
    if (!project.card_sets().empty()) return 2;
    return 1;
}

std::string write(const Project& project, std::uint64_t revision, const Locators& locators) {
    namespace w = tessal_store::json;
    const std::uint64_t schema = schema_of(project);
    const auto& names = project.reel_names();
    const std::string source_text = sources(project.sources().records(), locators);
    const std::string set_text = schema >= 2 ? sets::write(project.card_sets()) : std::string();

    // The reels are written straight into the file's buffer, reserved at
    // more than they can take (a span's text is at most about 300 bytes):
    // pages never written are never touched, and the text is never moved.
    std::size_t room = source_text.size() + set_text.size() + 256;
    for (const ProjectReel& r : project.reels()) {
        // E.g. one reel with one splice, a 10-byte label and 2 spans adds 512 + 128 + 60 + 640 =
        // 1340 bytes.
        room += 512;
        for (const auto& splice : r.revision().splices()) room += 128 + splice.label.text().size() * 6 + splice.spans.size() * 320;
    }
    std::string out;
    out.reserve(room);
    out += R"({"format":"tessal.project","schema":)";
    w::append_number(out, schema);
    out += R"(,"project":)";
    w::append_string(out, project.id().to_hex());
    out += R"(,"revision":)";
    w::append_number(out, revision);
    out += R"(,"sources":)";
    out += source_text;
    out += R"(,"reels":{"next_reel":)";
    w::append_number(out, project.next_reel());
    out += R"(,"items":[)";
    bool first = true;
    for (const ProjectReel& r : project.reels()) {
        if (!first) out += ',';
        first = false;
        const auto name = names.find(r.id());
        append_reel(out, r, name == names.end() ? nullptr : &name->second);
    }
    out += "]}";
    // The set text was only produced for schema 2 and above, matching this test.
    if (schema >= 2) {
        out += R"(,"card_sets":)";
        out += set_text;
    }
    out += "}\n";
    return out;
}

}  // namespace tessal_store::projects::manifest::encode
