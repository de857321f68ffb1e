/*
 * Decodes the `sources` member of the project file into a restored source registry, and encodes
 * registry records back into the same layout. Decoding runs from the items array through
 * read_source to read_locator and read_version. Each step stops at the first fault and returns a
 * refusal carrying the path of the value at fault. Each source's locator is collected exactly as
 * stored, keyed by source id, and the encoder looks every source up in that map. The order in
 * which members are checked decides which fault a file with several faults reports.
 */
#include "store/projects/manifest/sources.hpp"

#include "store/json.hpp"

namespace tessal_store::projects::manifest {

namespace decode {
namespace {

using tessal_reel::ModelError;
using tessal_reel::SourceVersionId;

// Splits at every "/"; every part must be a plain name.
bool inside_folder(std::string_view text) {
    // `at` is where the current part starts, and each pass takes the text up to the next slash.
    // For "audio/a.wav" the parts are "audio" and "a.wav", so it passes. "audio/", "/audio/a.wav",
    // "audio//a.wav" and "" each yield an empty part and are refused. NUL is not looked at here,
    // because read_locator refuses it first.
    std::size_t at = 0;
    while (true) {
        const std::size_t slash = text.find('/', at);
        const std::string_view part = text.substr(at, slash == std::string_view::npos ? text.npos : slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        at = slash + 1;
    }
}

// One name a folder could hold: not empty, not "." or "..", and without a
// separator or a NUL.
bool file_name(std::string_view text) {
    // The view is built with length 2 so that the NUL is in the set searched; a plain literal
    // would end at the NUL, and only the slash would be sought.
    return !text.empty() && text != "." && text != ".." && text.find_first_of(std::string_view("/\0", 2)) == text.npos;
}

Read<std::string> read_locator(const Value& value, const Path& at, const std::filesystem::path& folder,
                               encode::Locator& as_read) {
    // The path is read and checked for NUL before the kind is read, so a path holding NUL is
    // refused at the locator whatever its kind. `as_read` keeps the kind and the stored text for
    // the encoder, while the returned string is the path to open.
    MANIFEST_TRY(fields, members<2>(value, at, {"kind", "path"}));
    MANIFEST_TRY(path, text(*fields[1], Path(at, "path")));
    if (path.find('\0') != std::string_view::npos) return invalid(at, "a path holds NUL");
    MANIFEST_TRY(kind, text(*fields[0], Path(at, "kind")));
    if (kind == "absolute") {
        if (!path.starts_with('/')) return invalid(at, "an absolute path must start with /");
        as_read = {encode::Locator::Kind::absolute, std::string(path)};
        return std::string(path);
    }
    if (kind == "project") {
        if (!inside_folder(path)) return invalid(at, "a project path must name parts inside the folder");
        as_read = {encode::Locator::Kind::project, std::string(path)};
        // A project path is joined under the folder: folder "/p/Song.tessal" with "audio/a.wav"
        // gives "/p/Song.tessal/audio/a.wav".
        return (folder / path).string();
    }
    return invalid(at, "unknown locator kind " + std::string(kind));
}

Read<sources::PersistedVersion> read_version(const Value& value, const Path& at) {
    // Members are checked in a different order than they are listed: the file digest first, then
    // id, rate, channels and frames, and only then the decoded digest and the byte count.
    MANIFEST_TRY(f, members<7>(value, at,
                      {"id", "file_sha256", "decoded_audio_sha256", "file_bytes", "frame_rate", "channels", "frames"}));
    MANIFEST_TRY(file_sha256, digest(*f[1], Path(at, "file_sha256")));
    MANIFEST_TRY(id, unsigned_int(*f[0], Path(at, "id")));
    // Zeros are refused as model errors at the version's own path, not at the member that holds
    // them.
    if (id == 0) return model(at, ModelError(ModelError::ZeroId{}));
    MANIFEST_TRY(rate, narrow32(*f[4], Path(at, "frame_rate")));
    if (rate == 0) return model(at, ModelError(ModelError::ZeroFrameRate{}));
    MANIFEST_TRY(channels, narrow16(*f[5], Path(at, "channels")));
    if (channels == 0) return model(at, ModelError(ModelError::ZeroChannels{}));
    MANIFEST_TRY(frames, unsigned_int(*f[6], Path(at, "frames")));
    if (frames == 0) return model(at, ModelError(ModelError::EmptySource{}));
    MANIFEST_TRY(decoded, digest(*f[2], Path(at, "decoded_audio_sha256")));
    MANIFEST_TRY(file_bytes, unsigned_int(*f[3], Path(at, "file_bytes")));
    auto version = tessal_reel::SourceVersion::make(SourceVersionId::issued(id), tessal_reel::ContentHash{file_sha256},
                                                    rate, channels, frames);
    if (!version) return model(at, version.error());
    return sources::PersistedVersion{*version, sources::FileSha256{file_sha256}, sources::DecodedAudioSha256{decoded},
                                     file_bytes};
}

Read<sources::PersistedSource> read_source(const Value& value, const Path& at, const std::filesystem::path& folder,
                                           encode::Locators& locators) {
    // A "name" key picks the five-member layout. Either way, `f` ends up holding id, locator,
    // current and versions at indices 0 to 3, so the rest of the function reads one layout.
    const bool named = value.is_object() && value.contains("name");
    std::array<const Value*, 4> f{};
    const Value* name_value = nullptr;
    if (named) {
        MANIFEST_TRY(g, members<5>(value, at, {"id", "name", "locator", "current", "versions"}));
        f = {g[0], g[2], g[3], g[4]};
        name_value = g[1];
    } else {
        MANIFEST_TRY(g, members<4>(value, at, {"id", "locator", "current", "versions"}));
        f = g;
    }
    MANIFEST_TRY(id, unsigned_int(*f[0], Path(at, "id")));
    // The id is checked before the name, so an item with id 0 and an empty name reports "id 0".
    if (id == 0) return invalid(at, "id 0");
    std::optional<std::string> name;
    if (name_value) {
        const Path name_at(at, "name");
        MANIFEST_TRY(name_text, text(*name_value, name_at));
        if (!file_name(name_text)) return invalid(name_at, "not a file name");
        name = std::string(name_text);
    }
    encode::Locator as_read{};
    MANIFEST_TRY(full_path, read_locator(*f[1], Path(at, "locator"), folder, as_read));
    MANIFEST_TRY(current, unsigned_int(*f[2], Path(at, "current")));
    if (current == 0) return model(at, ModelError(ModelError::ZeroId{}));
    const Path versions_at(at, "versions");
    MANIFEST_TRY(items, list(*f[3], versions_at));
    std::vector<sources::PersistedVersion> versions;
    for (std::size_t j = 0; j < items->size(); ++j) {
        MANIFEST_TRY(version, read_version((*items)[j], Path(at, "versions", j)));
        versions.push_back(std::move(version));
    }
    const auto source = sources::SourceId::issued(id);
    // The locator is recorded only after every version has been read. A repeated source id
    // replaces the earlier entry here, while sources() still pushes both records.
    locators.insert_or_assign(source, std::move(as_read));
    return sources::PersistedSource{std::move(full_path), std::move(versions), source,
                                    SourceVersionId::issued(current), std::move(name)};
}

}  // namespace

Read<ReadSources> sources(const Value& value, const std::filesystem::path& folder) {
    const Path at("sources");
    MANIFEST_TRY(f, members<3>(value, at, {"next_source", "next_version", "items"}));
    // Items are read before the two watermarks, so a fault inside an item is reported ahead of a
    // bad next_source or next_version.
    MANIFEST_TRY(items, list(*f[2], Path(at, "items")));
    sources::RegistryRecords records;
    encode::Locators locators;
    for (std::size_t i = 0; i < items->size(); ++i) {
        MANIFEST_TRY(source, read_source((*items)[i], Path(at, "items", i), folder, locators));
        records.sources.push_back(std::move(source));
    }
    MANIFEST_TRY(next_source, unsigned_int(*f[0], Path(at, "next_source")));
    MANIFEST_TRY(next_version, unsigned_int(*f[1], Path(at, "next_version")));
    records.next_source = next_source;
    records.next_version = next_version;
    // Rules across records, such as next_source lying above every source id, are left to restore.
    // Its refusal is reported at the path "sources".
    auto registry = sources::SourceRegistry::restore(records);
    if (!registry) return model(at, registry.error());
    return ReadSources{std::move(*registry), std::move(locators)};
}

}  // namespace decode

namespace encode {

namespace w = tessal_store::json;

std::string sources(const sources::RegistryRecords& records, const Locators& locators) {
    auto version = [](const sources::PersistedVersion& v) {
        return w::object({{"id", w::number(v.version.id.get())},
                          {"file_sha256", w::string(v.file_sha256.to_hex())},
                          {"decoded_audio_sha256", w::string(v.decoded_audio_sha256.to_hex())},
                          {"file_bytes", w::number(v.file_bytes)},
                          {"frame_rate", w::number(v.version.rate)},
                          {"channels", w::number(std::uint32_t{v.version.channels})},
                          {"frames", w::number(v.version.frames)}});
    };
    auto source = [&](const sources::PersistedSource& s) {
        // at() throws when a source has no locator, so `locators` must cover every source id in
        // the records. The kind is passed as ready JSON text with its quotes, while the path goes
        // through w::string.
        const Locator& l = locators.at(s.id);
        const std::string locator =
            w::object({{"kind", l.kind == Locator::Kind::project ? R"("project")" : R"("absolute")"},
                       {"path", w::string(l.text)}});
        // The name member is written only when present, between id and locator, matching the
        // five-member layout the decoder reads.
        if (s.name)
            return w::object({{"id", w::number(s.id.get())},
                              {"name", w::string(*s.name)},
                              {"locator", locator},
                              {"current", w::number(s.current.get())},
                              {"versions", w::array(s.versions, version)}});
        return w::object({{"id", w::number(s.id.get())},
                          {"locator", locator},
                          {"current", w::number(s.current.get())},
                          {"versions", w::array(s.versions, version)}});
    };
    return w::object({{"next_source", w::number(records.next_source)},
                      {"next_version", w::number(records.next_version)},
                      {"items", w::array(records.sources, source)}});
}

}  // namespace encode

}  // namespace tessal_store::projects::manifest
