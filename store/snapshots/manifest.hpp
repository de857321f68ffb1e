#pragma once
// The record of one snapshot of a card: the volume, when the capture began,
// whether it is complete or partial and why, every entry of the card, and the
// macOS bookkeeping entries ("clutter") kept apart. It is stored as pretty
// JSON whose exact bytes name the snapshot, so the writer is ours and fixed
// to the byte; the reader is strict.
#include "store/snapshots/digest.hpp"
#include "store/snapshots/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_store::snapshots::manifest {

struct VolumeRecord {
    std::string uuid;               // the Volume UUID as the disk tool reports it
    std::uint64_t media_bytes = 0;  // the card's size
    std::string filesystem;
    std::string label;
    bool fskit = false;             // served in user space
    bool operator==(const VolumeRecord&) const = default;
};

// Why a capture is partial. Wire names are the values of the tag `reason`.
namespace reason {
struct SkippedEntries {
    std::uint64_t count;
    bool operator==(const SkippedEntries&) const = default;
};
struct ChangedDuringCapture {
    std::string path;
    bool operator==(const ChangedDuringCapture&) const = default;
};
struct AppearedDuringCapture {
    std::string path;
    bool operator==(const AppearedDuringCapture&) const = default;
};
struct VanishedDuringCapture {
    std::string path;
    bool operator==(const VanishedDuringCapture&) const = default;
};
struct Unreadable {
    std::string path;
    std::string error;
    bool operator==(const Unreadable&) const = default;
};
struct VolumeLost {
    std::string detail;
    bool operator==(const VolumeLost&) const = default;
};
struct VolumeChanged {
    std::string detail;
    bool operator==(const VolumeChanged&) const = default;
};
struct UnsettledTimestamp {
    std::string path;
    bool operator==(const UnsettledTimestamp&) const = default;
};
// The list was cut; this many further reasons were dropped.
struct MoreReasons {
    std::uint64_t omitted;
    bool operator==(const MoreReasons&) const = default;
};
}  // namespace reason

using PartialReason = std::variant<reason::SkippedEntries, reason::ChangedDuringCapture,
                                   reason::AppearedDuringCapture, reason::VanishedDuringCapture,
                                   reason::Unreadable, reason::VolumeLost, reason::VolumeChanged,
                                   reason::UnsettledTimestamp, reason::MoreReasons>;

struct Complete {
    bool operator==(const Complete&) const = default;
};
struct Partial {
    std::vector<PartialReason> reasons;
    bool operator==(const Partial&) const = default;
};
using Completion = std::variant<Complete, Partial>;

enum class SkipKind : std::uint8_t {
    Symlink, Fifo, Socket, CharDevice, BlockDevice, Other, NameNotUtf8, LookupFailed, DuplicateName,
};
// "symlink", "fifo", ..., "duplicate_name".
std::string_view wire_name(SkipKind kind);

// Every entry's path is relative to the card's root, its components joined
// by "/", with no leading "/".
namespace entry {
struct File {
    std::string path;
    std::uint64_t size;
    Sha256 sha256;
    bool operator==(const File&) const = default;
};
struct Directory {
    std::string path;
    bool operator==(const Directory&) const = default;
};
struct Skipped {
    std::string path;
    SkipKind reason;
    bool operator==(const Skipped&) const = default;
};
}  // namespace entry

using Entry = std::variant<entry::File, entry::Directory, entry::Skipped>;
const std::string& path_of(const Entry& entry);

enum class ClutterKind : std::uint8_t { File, Directory };
std::string_view wire_name(ClutterKind kind);

struct ClutterEntry {
    std::string path;
    ClutterKind kind;
    std::uint64_t size;                 // 0 for a folder
    std::optional<Sha256> sha256;       // when a file was read to the end
    bool operator==(const ClutterEntry&) const = default;
};

struct Manifest {
    std::uint32_t schema = error::supported_schema;
    std::uint64_t taken_at_unix_ms = 0;
    VolumeRecord volume;
    Completion completion;
    std::optional<Sha256> content_digest;  // present exactly when complete
    std::vector<Entry> entries;            // strictly increasing by path
    std::vector<ClutterEntry> clutter;     // strictly increasing by path

    // Nothing when the manifest keeps every rule; otherwise `InvalidManifest`
    // with the first broken rule.
    std::expected<void, StoreError> validate() const;

    bool operator==(const Manifest&) const = default;
};

// The texts of `validate`.
namespace invalid {
inline constexpr std::string_view schema = "unknown schema version";
inline constexpr std::string_view order = "paths must be sorted and unique";
inline constexpr std::string_view skipped = "a complete snapshot has a skipped entry";
inline constexpr std::string_view digest = "the content digest does not match the entries";
inline constexpr std::string_view reasons = "a partial snapshot lists 1 to 65 reasons";
inline constexpr std::string_view partial_digest = "a partial snapshot has no content digest";
}  // namespace invalid

// The most reasons a partial manifest lists: 64 and one `MoreReasons`.
inline constexpr std::size_t most_reasons = 65;

// The SHA-256 that stands for what the entries hold: a fixed tag, then one
// record per entry in the given order. Fed record by record.
Sha256 content_digest(std::span<const Entry> entries);

// The file form: pretty JSON with two-space indentation, no line feed after
// the final "}". Never fails.
std::string write(const Manifest& manifest);
void write(const Manifest& manifest, std::string& out);

// Why bytes are not a manifest, and where the reader was when it found out.
struct ReadFailure {
    std::string message;
    std::optional<std::size_t> line, column;  // both or neither
    // The message, then " at line {line} column {column}" when known.
    std::string text() const;
};

// Reads the file form strictly: members in any order, every member required
// but the two optional digests, unknown and repeated members refused; white
// space may surround the one value. Paths, orders and counts are not
// checked here (`validate` does).
std::expected<Manifest, ReadFailure> read(std::string_view bytes);

}  // namespace tessal_store::snapshots::manifest

namespace tessal_store::snapshots {
using manifest::ClutterEntry;
using manifest::ClutterKind;
using manifest::Completion;
using manifest::Entry;
using manifest::Manifest;
using manifest::PartialReason;
using manifest::SkipKind;
using manifest::VolumeRecord;
}  // namespace tessal_store::snapshots
