#pragma once
// Collects what one capture of a card finds, path by path in any order, and
// seals it into a manifest: entries sorted by path, clutter apart, the reasons
// for a partial capture bounded, and the content digest when complete.
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessal_store::snapshots::builder {

// The most reasons kept before the rest are counted in one `MoreReasons`.
inline constexpr std::size_t kept_reasons = 64;

class SnapshotBuilder {
public:
    explicit SnapshotBuilder(VolumeRecord volume) : volume(std::move(volume)) {}

    // Recording a path that is already there replaces the earlier entry,
    // whatever its kind; entries and clutter are kept apart.
    void file(std::string path, std::uint64_t size, const Sha256& digest);
    void directory(std::string path);
    void skipped(std::string path, SkipKind reason);
    void clutter(std::string path, ClutterKind kind, std::uint64_t size, std::optional<Sha256> digest);

    Manifest seal(std::uint64_t taken_at_unix_ms) &&;

    VolumeRecord volume;
    // Appended to by the capture itself, in the order it finds them.
    std::vector<PartialReason> reasons;
    // Keys in byte order of the paths, a prefix before what it begins.
    std::map<std::string, Entry> entries;
    std::map<std::string, ClutterEntry> clutter_entries;
};

}  // namespace tessal_store::snapshots::builder

namespace tessal_store::snapshots {
using builder::SnapshotBuilder;
}  // namespace tessal_store::snapshots
