/*
 * Reads and writes the project file. `decode_manifest` takes the envelope from `decode::envelope`,
 * parses the JSON itself only when the envelope left no parse, and hands it to `read_project`.
 * `read_project` picks the members the schema has and decodes id, revision, sources and reels,
 * plus card sets from schema 2 on. It builds the `Project` through `from_parts` and the `with_`
 * steps, then re-encodes it and accepts only input identical to that encoding. `encode_manifest`
 * validates, turns each source's locator into its file form relative to the folder, writes, and
 * refuses output too long to read back. `ManifestRefusal::debug` formats each refusal kind.
 */
#include "store/projects/manifest.hpp"

#include <fmt/format.h>

#include "store/projects/manifest/decode.hpp"
#include "store/projects/manifest/encode.hpp"
#include "store/projects/manifest/reels.hpp"
#include "store/projects/manifest/sets.hpp"
#include "store/projects/manifest/sources.hpp"

namespace tessal_store::projects::manifest {
namespace {

using decode::Path;
using decode::Read;
using decode::Value;

std::unexpected<ManifestRefusal> refuse(auto variant) { return std::unexpected(ManifestRefusal{std::move(variant)}); }

Read<Manifest> read_project(const Value& root, std::uint64_t schema, std::string_view bytes,
                            const std::filesystem::path& folder) {
    const Path at("manifest");
    // Schema 1 fills six slots and leaves `f[6]` null; it is read only under schema ≥ 2.
    std::array<const Value*, 7> f{};
    if (schema == 1) {
        // Each object is given its exact member list, following the member-exact reading the
        // header describes.
        MANIFEST_TRY(g, decode::members<6>(root, at, {"format", "schema", "project", "revision", "sources", "reels"}));
        std::copy(g.begin(), g.end(), f.begin());
    } else {
        MANIFEST_TRY(g, decode::members<7>(
                            root, at, {"format", "schema", "project", "revision", "sources", "reels", "card_sets"}));
        f = g;
    }
    MANIFEST_TRY(id_text, decode::text(*f[2], Path(at, "project")));
    const auto id = ProjectId::from_hex(id_text);
    if (!id) return decode::invalid(Path("project"), "not 32 lowercase hexadecimal digits");
    MANIFEST_TRY(revision, decode::unsigned_int(*f[3], Path(at, "revision")));
    // A revision of zero is refused as invalid.
    if (revision == 0) return decode::invalid(Path("revision"), "zero");

    MANIFEST_TRY(sources, decode::sources(*f[4], folder));

    const Path reels_at("reels");
    MANIFEST_TRY(r, decode::members<2>(*f[5], reels_at, {"next_reel", "items"}));
    MANIFEST_TRY(next_reel, decode::unsigned_int(*r[0], Path(reels_at, "next_reel")));
    MANIFEST_TRY(items, decode::list(*r[1], Path(reels_at, "items")));
    std::vector<ProjectReel> reels;
    reels.reserve(items->size());
    Project::Names names;
    // The parsed text belongs to this read: each item is let go once read,
    // so the reels are built in the room it leaves.
    auto& owned = const_cast<Value::array_t&>(*items);
    for (std::size_t i = 0; i < owned.size(); ++i) {
        MANIFEST_TRY(read, decode::reel(owned[i], Path(reels_at, "items", i), sources.registry, schema));
        // Frees each item's JSON as soon as its reel is decoded.
        owned[i] = nullptr;
        // Only reels that carry a name add one; a later entry for the same id replaces an earlier
        // one.
        if (read.name) names.insert_or_assign(read.reel.id(), std::move(*read.name));
        reels.push_back(std::move(read.reel));
    }
    // Model errors from building, and from attaching names, are reported at "reels".
    auto built = Project::from_parts(*id, std::move(sources.registry), std::move(reels), next_reel);
    if (!built) return decode::model(reels_at, built.error());
    auto project = std::move(*built).with_reel_names(std::move(names));
    if (!project) return decode::model(reels_at, project.error());

    if (schema >= 2) {
        // Card sets exist only from schema 2 on.
        MANIFEST_TRY(sets, sets::read(*f[6]));
        auto with_sets = std::move(*project).with_card_sets(std::move(sets));
        if (!with_sets) return decode::model(Path("card_sets"), with_sets.error());
        project = std::move(with_sets);
    }

    // The one accepted encoding: what the writer makes of what was read,
    // with the locators exactly as the file wrote them.
    const std::string again = encode::write(*project, revision, sources.locators);
    // Any other spacing, ordering or form of the same content is refused here.
    if (again != bytes) return refuse(ManifestRefusal::NotCanonical{});
    return Manifest{std::move(*project), revision};
}

}  // namespace

std::expected<Manifest, ManifestRefusal> decode_manifest(std::string_view bytes, const std::filesystem::path& folder) {
    MANIFEST_TRY(envelope, decode::envelope(bytes));
    if (!envelope.parsed) {
        // Duplicate keys keep their last value while parsing; acceptance is then decided by the
        // byte comparison at the end.
        auto parsed = tessal_platform::json::parse_ordered(bytes, tessal_platform::json::Duplicates::last_wins);
        if (!parsed) return refuse(ManifestRefusal::NotJson{});
        envelope.parsed = std::move(*parsed);
    }
    return read_project(*envelope.parsed, envelope.schema, bytes, folder);
}

std::expected<std::string, ManifestRefusal> encode_manifest(const Project& project, std::uint64_t revision,
                                                            const std::filesystem::path& folder) {
    // An invalid project is refused as `Model` before any encoding is done.
    if (auto valid = project.validate(); !valid) return refuse(ManifestRefusal::Model{std::move(valid.error())});
    encode::Locators locators;
    for (const auto& source : project.sources().records().sources) {
        // A source whose locator cannot be put in file form stops the write with that refusal.
        auto l = encode::locator(source.id, source.locator, folder);
        if (!l) return std::unexpected(std::move(l.error()));
        locators.emplace(source.id, std::move(*l));
    }
    std::string bytes = encode::write(project, revision, locators);
    // A file the reader would refuse as too long could never be opened again.
    if (bytes.size() > max_file_bytes) return refuse(ManifestRefusal::TooLarge{bytes.size()});
    return bytes;
}

}  // namespace tessal_store::projects::manifest

namespace tessal_store::projects::manifest {

namespace {

// Quotes the text, escaping only quotes and backslashes, so a"b becomes "a\"b". Other bytes,
// newlines included, pass unchanged.
std::string debug_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

std::string ManifestRefusal::debug() const {
    // One overload for each alternative; `std::visit` will not compile if any is missing.
    struct Debug {
        // The doubled braces print literal braces through fmt.
        std::string operator()(const TooLarge& r) const { return fmt::format("TooLarge {{ size: {} }}", r.size); }
        std::string operator()(const NotJson&) const { return "NotJson"; }
        std::string operator()(const NotAProject&) const { return "NotAProject"; }
        std::string operator()(const NewerSchema& r) const {
            return fmt::format("NewerSchema {{ found: {} }}", r.found);
        }
        std::string operator()(const UnsupportedSchema&) const { return "UnsupportedSchema"; }
        std::string operator()(const Invalid& r) const {
            return fmt::format("Invalid {{ path: {}, message: {} }}", debug_text(r.path), debug_text(r.message));
        }
        std::string operator()(const NotCanonical&) const { return "NotCanonical"; }
        std::string operator()(const SourcePathNotText& r) const {
            return fmt::format("SourcePathNotText {{ source: {} }}", r.source.debug());
        }
        std::string operator()(const SourcePathNotAbsolute& r) const {
            return fmt::format("SourcePathNotAbsolute {{ source: {} }}", r.source.debug());
        }
        std::string operator()(const Model& r) const { return fmt::format("Model({})", r.error.debug()); }
    };
    return std::visit(Debug{}, value);
}

}  // namespace tessal_store::projects::manifest
