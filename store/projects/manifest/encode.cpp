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

std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t at = 0;
    if (path.starts_with('/')) out.push_back({Component::Kind::root, "/"});
    bool first = out.empty();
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
    const bool below = whole.size() > inside.size() && std::equal(inside.begin(), inside.end(), whole.begin()) &&
                       std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(inside.size()), whole.end(),
                                   [](const Component& c) { return c.kind == Component::Kind::name; });
    if (below) {
        std::string text;
        for (std::size_t i = inside.size(); i < whole.size(); ++i) {
            if (i > inside.size()) text += '/';
            text += whole[i].text;
        }
        if (!is_utf8(text)) return refuse(ManifestRefusal::SourcePathNotText{source});
        return Locator{Locator::Kind::project, std::move(text)};
    }
    if (!path.starts_with('/')) return refuse(ManifestRefusal::SourcePathNotAbsolute{source});
    if (!is_utf8(path)) return refuse(ManifestRefusal::SourcePathNotText{source});
    return Locator{Locator::Kind::absolute, path};
}

std::uint64_t schema_of(const Project& project) {
    if (!project.reel_names().empty()) return 3;
    if (!project.card_sets().empty()) return 2;
    return 1;
}

std::string write(const Project& project, std::uint64_t revision, const Locators& locators) {
    namespace w = tessal_store::json;
    const std::uint64_t schema = schema_of(project);
    const auto& names = project.reel_names();
    auto reel = [&](const ProjectReel& r) {
        auto name = names.find(r.id());
        return encode::reel(r, name == names.end() ? nullptr : &name->second);
    };
    std::vector<w::Member> members;
    members.reserve(7);
    members.push_back({"format", R"("tessal.project")"});
    members.push_back({"schema", w::number(schema)});
    members.push_back({"project", w::string(project.id().to_hex())});
    members.push_back({"revision", w::number(revision)});
    members.push_back({"sources", sources(project.sources().records(), locators)});
    members.push_back({"reels", w::object({{"next_reel", w::number(project.next_reel())},
                                           {"items", w::array(project.reels(), reel)}})});
    if (schema >= 2) members.push_back({"card_sets", sets::write(project.card_sets())});
    std::string out = w::object(members);
    out += '\n';
    return out;
}

}  // namespace tessal_store::projects::manifest::encode
