#pragma once
// Projects for the folder tests and their helper program: a project whose
// variants differ only in their reel names, and projects whose sources are
// real files (any bytes: collect and relink only copy and hash them).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "store/projects/model.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::projects::testing {

template <class T, class E>
T made(std::expected<T, E> value) {
    if (!value) throw std::runtime_error("a test part was refused");
    return std::move(*value);
}

inline ProjectId fixed_id(std::uint8_t fill) {
    identity::Bytes16 bytes;
    bytes.fill(fill);
    return ProjectId(bytes);
}

// `reels` reels of silence, one splice each; reel 1 is named "take N".
inline Project variant(std::uint64_t n, std::uint64_t reels = 1, std::uint8_t id = 7,
                       sources::SourceRegistry registry = {}) {
    std::vector<ProjectReel> list;
    for (std::uint64_t r = 1; r <= reels; ++r) {
        auto span = made(tessal_reel::Span::silence(1000 + r));
        auto splice = made(tessal_reel::Splice::make(tessal_reel::SpliceId::issued(1), {}, {span}));
        auto revision = made(tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(r),
                                                             tessal_reel::RevisionId::issued(1), {splice}));
        list.push_back(made(ProjectReel::make(std::move(revision), 2, 2)));
    }
    auto project = made(Project::from_parts(fixed_id(id), std::move(registry), std::move(list), reels + 1));
    Project::Names names;
    names.emplace(tessal_reel::ReelId::issued(1), *ReelName::make("take " + std::to_string(n)));
    return made(std::move(project).with_reel_names(std::move(names)));
}

// The variant number of a project made by `variant`, or -1.
inline long variant_of(const Project& project) {
    const auto& names = project.reel_names();
    if (names.size() != 1) return -1;
    const std::string& text = names.begin()->second.text();
    if (!text.starts_with("take ")) return -1;
    return std::stol(text.substr(5));
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One source file: its path and the bytes it holds when registered.
struct SourceFile {
    std::filesystem::path path;
    std::string bytes;
};

// A registry of one source per file, source and version ids 1, 2, ... in
// order; files are written first.
inline sources::SourceRegistry registry_of(const std::vector<SourceFile>& files) {
    sources::RegistryRecords records;
    std::uint64_t id = 0;
    for (const auto& file : files) {
        ++id;
        if (!file.path.empty() && std::filesystem::exists(file.path.parent_path())) write_bytes(file.path, file.bytes);
        const auto sha = tessal_platform::sha256(file.bytes);
        auto version = made(tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(id),
                                                             tessal_reel::ContentHash{sha}, 48'000, 2, 1000));
        records.sources.push_back({file.path.native(),
                                   {{version, sources::FileSha256{sha}, sources::DecodedAudioSha256{sha}, file.bytes.size()}},
                                   sources::SourceId::issued(id), version.id});
    }
    records.next_source = records.next_version = id + 1;
    return made(sources::SourceRegistry::restore(records));
}

// Reel `reel` of one splice whose spans read each given version whole.
inline ProjectReel reel_reading(std::uint64_t reel, const std::vector<tessal_reel::SourceVersion>& versions) {
    std::vector<tessal_reel::Span> spans;
    for (const auto& v : versions)
        spans.push_back(made(tessal_reel::SourceSpan::make(v, 0, v.frames, tessal_reel::StereoMapping::stereo(), {})));
    auto splice = made(tessal_reel::Splice::make(tessal_reel::SpliceId::issued(1), {}, std::move(spans)));
    auto revision = made(tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(reel),
                                                         tessal_reel::RevisionId::issued(1), {splice}));
    return made(ProjectReel::make(std::move(revision), 2, 2));
}

// A project whose one reel reads every source of the registry once.
inline Project project_of(sources::SourceRegistry registry, std::uint8_t id = 9) {
    std::vector<tessal_reel::SourceVersion> versions;
    for (const auto source : registry.source_ids(0, registry.source_count()))
        versions.push_back(*registry.current_version(source));
    std::vector<ProjectReel> reels;
    if (!versions.empty()) reels.push_back(reel_reading(1, versions));
    const std::uint64_t next = reels.size() + 1;
    return made(Project::from_parts(fixed_id(id), std::move(registry), std::move(reels), next));
}

}  // namespace tessal_store::projects::testing
