#pragma once
// The project file (project.json, autosave.json, discarded-autosave.json):
// one canonical JSON object and a line feed. The reader refuses a newer
// schema before reading on, reads every object member-exact, and accepts the
// file only when it is byte for byte what the writer makes of its content,
// so every project has exactly one accepted encoding.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "store/projects/model.hpp"
#include "store/sources/id.hpp"

namespace tessal_store::projects::manifest {

// The longest project file read or written: 64 MiB.
inline constexpr std::uint64_t max_file_bytes = 67'108'864;

namespace refusal {
struct TooLarge { std::uint64_t size; bool operator==(const TooLarge&) const = default; };
struct NotJson { bool operator==(const NotJson&) const = default; };
struct NotAProject { bool operator==(const NotAProject&) const = default; };
struct NewerSchema { std::uint64_t found; bool operator==(const NewerSchema&) const = default; };
struct UnsupportedSchema { bool operator==(const UnsupportedSchema&) const = default; };
struct Invalid {
    std::string path;     // where the member stands: "reels.items[3].splices[0].spans[1].gain"
    std::string message;  // a short lower-case phrase
    bool operator==(const Invalid&) const = default;
};
struct NotCanonical { bool operator==(const NotCanonical&) const = default; };
struct SourcePathNotText { sources::SourceId source; bool operator==(const SourcePathNotText&) const = default; };
struct SourcePathNotAbsolute {
    sources::SourceId source;
    bool operator==(const SourcePathNotAbsolute&) const = default;
};
struct Model { ProjectModelError error; bool operator==(const Model&) const = default; };
}  // namespace refusal

// Why a file was not read, or a project not written. The first seven come
// from reading (and `TooLarge` also from writing a project whose file would
// be too long to read back), the last three from writing. No display text:
// the project domain words it for the musician.
struct ManifestRefusal {
    using TooLarge = refusal::TooLarge;
    using NotJson = refusal::NotJson;
    using NotAProject = refusal::NotAProject;
    using NewerSchema = refusal::NewerSchema;
    using UnsupportedSchema = refusal::UnsupportedSchema;
    using Invalid = refusal::Invalid;
    using NotCanonical = refusal::NotCanonical;
    using SourcePathNotText = refusal::SourcePathNotText;
    using SourcePathNotAbsolute = refusal::SourcePathNotAbsolute;
    using Model = refusal::Model;

    std::variant<TooLarge, NotJson, NotAProject, NewerSchema, UnsupportedSchema, Invalid, NotCanonical,
                 SourcePathNotText, SourcePathNotAbsolute, Model>
        value;

    bool operator==(const ManifestRefusal&) const = default;
    // The variant and its fields: TooLarge { size: 67108865 }
    std::string debug() const;
};

// A file read: the project, validated, and the revision it was written at.
struct Manifest {
    Project project;
    std::uint64_t revision;
};

// Reads a project file. `folder` is the project folder, to which locators
// of kind "project" are relative.
std::expected<Manifest, ManifestRefusal> decode_manifest(std::string_view bytes, const std::filesystem::path& folder);

// The whole file for the project at `revision`: canonical JSON of the lowest
// schema that holds it, and one line feed.
std::expected<std::string, ManifestRefusal> encode_manifest(const Project& project, std::uint64_t revision,
                                                            const std::filesystem::path& folder);

}  // namespace tessal_store::projects::manifest

namespace tessal_store::projects {
using manifest::decode_manifest;
using manifest::encode_manifest;
using manifest::Manifest;
using manifest::ManifestRefusal;
}  // namespace tessal_store::projects
