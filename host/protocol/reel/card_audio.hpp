#pragma once
// Audio that lies on a Morphagene card. A card can be pulled out at any
// moment, so no source stays bound to one: the file is decoded from the card,
// copied into the snapshot store's blobs and verified there, and its source is
// bound to a file on this computer: that copy, a file of the computer's own
// disk that already holds the same bytes, or a collected copy in the open
// project's `sources` folder.
#include "host/protocol/reel/import_read.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::reel::import::card_audio {

using tessal_store::sources::SourceId;

// Answers true when the work should stop.
using Until = std::function<bool()>;

// The file is not on an accepted Morphagene card (another file system, a FAT
// variant other than FAT32, fixed media, a volume not mounted directly in the
// volumes folder): it is read where it lies.
struct PlainRoute {
    bool operator==(const PlainRoute&) const = default;
};
using CardRead = std::variant<PlainRoute, Made, ImportProblem>;

// Reads the file at `path`, which lies on another volume. On a card the
// file is registered in a copy of `registry`, copied and verified into the
// snapshot store that TESSAL_SNAPSHOT_STORE names, and bound to local audio;
// the copy replaces `registry` only when all of that succeeded. `until` is
// polled while the card is copied.
CardRead read(SourceRegistry& registry, const std::filesystem::path& path, const Until& until,
              const std::optional<std::filesystem::path>& sources_folder);

// `path` relative to the mount point `mount`: by their components, or else
// below the nearest ancestor of `path` that is the mount point itself (same
// device and inode, links followed). None when neither holds.
std::optional<std::filesystem::path> relative_to_mount(const std::filesystem::path& path,
                                                       const std::filesystem::path& mount);

// Keeps the last component of `path`, as text, as the name of the file the
// source was imported from; nothing when `path` ends in no name.
void keep_name(SourceRegistry& registry, SourceId source, std::string_view path);

// Makes the source's file one on this computer: a collected copy in the
// sources folder that still holds the current version stays, as does a
// locator that already is `local_copy`; otherwise the source is relinked to
// `local_copy`, whose bytes must be the current version's, and keeps the name
// of the file it was read from until then.
std::expected<void, ImportProblem> bind_local(SourceRegistry& registry, SourceId source,
                                              const std::filesystem::path& local_copy,
                                              const std::optional<std::filesystem::path>& sources_folder);

}  // namespace tessal_host::protocol::reel::import::card_audio
