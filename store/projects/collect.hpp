#pragma once
// Collect: a portable copy of a project. A new project folder with its own
// project.json and, in "sources", a copy of the file of every source, built in
// a locked hidden staging folder beside the destination, verified by reading
// everything back, and moved into place with one exclusive rename. The copy
// has a new identity and starts again at revision 1.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "store/projects/error.hpp"
#include "store/projects/model.hpp"
#include "store/projects/observer.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::projects::collect {

// One copied source: its place in the new folder ("sources/" and the copy's
// file name) and its identifier.
struct CollectedFile {
    std::string place;
    sources::SourceId source;
    bool operator==(const CollectedFile&) const = default;
};

struct CollectReceipt {
    std::filesystem::path folder;  // the canonical parent joined with the destination's name
    std::vector<CollectedFile> files;
    bool parent_synced = false;  // the parent was flushed after the rename and the observer agreed
};

// The identity of a source's current version as the registry records it.
struct VersionIdentity {
    sources::FileSha256 file_sha256;
    sources::DecodedAudioSha256 decoded_audio_sha256;
    std::uint64_t file_bytes = 0;
};

inline constexpr std::size_t copy_buffer_bytes = 1 << 20;

// `NotCollectable` with `Unavailable` when the registry knows no current
// version record for the source.
std::expected<VersionIdentity, ProjectError> current_identity(const sources::SourceRegistry& registry,
                                                              sources::SourceId source);

// The copy's file name for source `id` whose file is `locator`: "N-name",
// "N.ext" or "N" when that is 256 bytes or longer, "N-source" when the path
// has no final name in UTF-8.
std::string copy_name(sources::SourceId id, const std::string& locator);

// Collects the project into `destination`, which must not exist yet.
std::expected<CollectReceipt, ProjectError> collect(const Project& project, const std::filesystem::path& destination,
                                                    Transitions& observer);

// Reads a collected folder back: its project.json has this digest and reads
// strictly, every collected source is located at its copy and unchanged, and
// the folder holds nothing else but the collect's lock file.
std::expected<void, ProjectError> verify_folder(const std::filesystem::path& folder,
                                                const std::vector<CollectedFile>& files,
                                                const tessal_platform::Sha256Bytes& manifest_sha256);

}  // namespace tessal_store::projects::collect

namespace tessal_store::projects {
using collect::CollectedFile;
using collect::CollectReceipt;
}  // namespace tessal_store::projects
