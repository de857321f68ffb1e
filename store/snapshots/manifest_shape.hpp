#pragma once
// The shape of the manifest file as its reader knows it: which members each
// object has, what each member's value must be, and the wire names of the
// tagged variants, in the order of their types.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessal_store::snapshots::manifest::shape {

// The bytes of the shortest entry object, `{"kind":"directory","path":""}`.
inline constexpr std::size_t smallest_entry = 30;

// What the value at the reader's place must be.
enum class Want : std::uint8_t {
    U32, U64, Bool, Text, Digest, OptionalDigest, StateTag, ReasonTag, EntryTag, SkipName, ClutterName,
    // objects
    Manifest, Volume, Completion, Reason, Entry, Clutter,
    // lists
    Reasons, Entries, Clutters,
};

inline bool is_object(Want w) { return w >= Want::Manifest && w <= Want::Clutter; }
inline bool is_list(Want w) { return w >= Want::Reasons; }

inline std::string_view expecting(Want w) {
    switch (w) {
    case Want::U32: return "u32";
    case Want::U64: return "u64";
    case Want::Bool: return "a boolean";
    case Want::Text:
    case Want::Digest:
    case Want::StateTag:
    case Want::ReasonTag:
    case Want::EntryTag:
    case Want::SkipName:
    case Want::ClutterName: return "a string";
    case Want::OptionalDigest: return "a string or null";
    case Want::Manifest: return "struct Manifest";
    case Want::Volume: return "struct VolumeRecord";
    case Want::Completion: return "a completion";
    case Want::Reason: return "a partial reason";
    case Want::Entry: return "an entry";
    case Want::Clutter: return "struct ClutterEntry";
    case Want::Reasons:
    case Want::Entries:
    case Want::Clutters: return "a sequence";
    }
    return "a value";
}

struct Member {
    std::string_view name;
    Want want;
    bool required = true;  // for tagged objects the variant decides
};

inline constexpr Member manifest_members[] = {
    {"schema", Want::U32}, {"taken_at_unix_ms", Want::U64}, {"volume", Want::Volume},
    {"completion", Want::Completion}, {"content_digest", Want::OptionalDigest, false},
    {"entries", Want::Entries}, {"clutter", Want::Clutters},
};
inline constexpr Member volume_members[] = {
    {"uuid", Want::Text}, {"media_bytes", Want::U64}, {"filesystem", Want::Text}, {"label", Want::Text},
    {"fskit", Want::Bool},
};
inline constexpr Member completion_members[] = {{"state", Want::StateTag}, {"reasons", Want::Reasons}};
inline constexpr Member reason_members[] = {
    {"reason", Want::ReasonTag}, {"count", Want::U64}, {"path", Want::Text},
    {"error", Want::Text}, {"detail", Want::Text}, {"omitted", Want::U64},
};
inline constexpr Member entry_members[] = {
    {"kind", Want::EntryTag}, {"path", Want::Text}, {"size", Want::U64}, {"sha256", Want::Digest},
    {"reason", Want::SkipName},
};
inline constexpr Member clutter_members[] = {
    {"path", Want::Text}, {"kind", Want::ClutterName}, {"size", Want::U64},
    {"sha256", Want::OptionalDigest, false},
};

inline std::span<const Member> members_of(Want object) {
    switch (object) {
    case Want::Manifest: return manifest_members;
    case Want::Volume: return volume_members;
    case Want::Completion: return completion_members;
    case Want::Reason: return reason_members;
    case Want::Entry: return entry_members;
    default: return clutter_members;
    }
}

inline constexpr std::uint32_t bit(int member) { return std::uint32_t{1} << member; }

// A variant of a tagged object: its wire name and the members it has besides
// the tag (bits of the member table; the tag is member 0).
struct Variant {
    std::string_view name;
    std::uint32_t members;
};

// In the order of the variants of `Completion`, `PartialReason` and `Entry`.
inline constexpr Variant states[] = {{"complete", 0}, {"partial", bit(1)}};
inline constexpr Variant reasons[] = {
    {"skipped_entries", bit(1)}, {"changed_during_capture", bit(2)}, {"appeared_during_capture", bit(2)},
    {"vanished_during_capture", bit(2)}, {"unreadable", bit(2) | bit(3)}, {"volume_lost", bit(4)},
    {"volume_changed", bit(4)}, {"unsettled_timestamp", bit(2)}, {"more_reasons", bit(5)},
};
inline constexpr Variant entry_kinds[] = {{"file", bit(1) | bit(2) | bit(3)}, {"directory", bit(1)},
                                   {"skipped", bit(1) | bit(4)}};
inline constexpr std::string_view skip_names[] = {"symlink", "fifo", "socket", "char_device", "block_device",
                                           "other", "name_not_utf8", "lookup_failed", "duplicate_name"};
inline constexpr std::string_view clutter_names[] = {"file", "directory"};

}  // namespace tessal_store::snapshots::manifest::shape
