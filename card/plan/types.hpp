#pragma once
// The plan of one write to one card: which card and snapshot it binds, the
// card-set revision it carries out, every root file it writes with what that
// file must hold before and gets after, the preview lines, and the room it
// needs.
//
// A plan is named by its content alone: its canonical form is its compact
// JSON (members in declared order, every member written, null for an absent
// value, strings escaping only the quotation mark, the backslash and the
// bytes below 0x20), and its identifier is the SHA-256 of exactly those
// bytes. The journal keeps the plan as its first line and reads it back
// strictly; a plan read back writes again to the same bytes.
#include "card/plan/slot.hpp"
#include "card/plan/strict.hpp"
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessal_card::plan::types {

using slot::Target;
using tessal_store::snapshots::Sha256;

// Who wrote the bytes a target replaces or a line names; absent (null in
// JSON) when not said.
enum class Writer : std::uint8_t { Tessal, NotTessal };
std::string_view wire_name(Writer writer);  // "tessal", "not_tessal"

// What a target's name must hold before the write: nothing ("absent"), or a
// file of exactly this size and SHA-256 ("present").
struct Expected {
    struct Present {
        std::uint64_t size = 0;
        Sha256 sha256;
        bool operator==(const Present&) const = default;
    };
    std::optional<Present> present;  // none: absent

    static Expected absent() { return {}; }
    static Expected of(std::uint64_t size, const Sha256& sha256) { return {Present{size, sha256}}; }
    bool operator==(const Expected&) const = default;
};

// Where a target's new bytes come from.
namespace content {
struct File {
    std::string path;  // absolute path of the rendered reel on this computer
    bool operator==(const File&) const = default;
};
struct Bytes {
    std::string hex;  // the whole new options.txt, two lowercase digits a byte
    bool operator==(const Bytes&) const = default;
};
}  // namespace content
using Content = std::variant<content::File, content::Bytes>;

struct NewFile {
    std::uint64_t size = 0;
    Sha256 sha256;
    Content content;
    bool operator==(const NewFile&) const = default;
};

struct ReelRevision {
    std::string reel;  // the reel's number in decimal digits
    std::uint64_t revision = 0;
    std::string render_plan_digest;
    bool operator==(const ReelRevision&) const = default;
};

struct SettingsEdit {
    std::string key;
    std::uint64_t line = 0;  // counted from 1
    std::string old_value;   // JSON "old"
    std::string new_value;   // JSON "new"
    bool operator==(const SettingsEdit&) const = default;
};

struct TargetPlan {
    Target target = Target::settings();
    Expected expected;
    NewFile new_file;  // JSON "new"
    std::optional<ReelRevision> reel;
    std::vector<SettingsEdit> edits;
    std::optional<Writer> replaces;
    bool consented = false;
    std::optional<std::string> sidecar;
    bool operator==(const TargetPlan&) const = default;
};

// The preview lines.
namespace line {
struct Add {
    Target target = Target::settings();
    std::uint64_t size = 0;
    Sha256 sha256;
    bool operator==(const Add&) const = default;
};
struct Replace {
    Target target = Target::settings();
    Sha256 old_sha256;  // JSON "old"
    Sha256 new_sha256;  // JSON "new"
    std::optional<Writer> writer;
    bool consented = false;
    bool operator==(const Replace&) const = default;
};
struct Untouched {
    std::string path;
    std::optional<Sha256> sha256;
    std::optional<Writer> writer;
    bool operator==(const Untouched&) const = default;
};
struct MacosRemoves {
    std::string path;
    Target target = Target::settings();
    bool operator==(const MacosRemoves&) const = default;
};
}  // namespace line
using Line = std::variant<line::Add, line::Replace, line::Untouched, line::MacosRemoves>;

struct CardSetRevision {
    std::string card_set;  // 32 lowercase hexadecimal digits
    std::uint64_t revision = 0;
    std::string digest;    // 64 lowercase hexadecimal digits
    bool operator==(const CardSetRevision&) const = default;
};

struct VolumeBinding {
    std::string uuid;
    std::uint64_t media_bytes = 0;
    bool operator==(const VolumeBinding&) const = default;
};

struct SnapshotBinding {
    Sha256 manifest;
    Sha256 content_digest;
    bool operator==(const SnapshotBinding&) const = default;
};

struct SpaceEstimate {
    std::uint64_t cluster_bytes = 0;
    std::uint64_t free_bytes = 0;
    std::uint64_t peak_bytes = 0;
    std::int64_t final_change = 0;
    bool operator==(const SpaceEstimate&) const = default;
};

inline constexpr std::string_view plan_format = "tessal.write-plan";
inline constexpr std::uint32_t plan_schema = 1;

// Why a plan could not be encoded: a file content's path that is not UTF-8.
struct EncodeError {
    std::string message;
    const std::string& text() const { return message; }
    bool operator==(const EncodeError&) const = default;
};
inline constexpr std::string_view path_not_utf8 = "path contains invalid UTF-8 characters";

struct WritePlan {
    std::string format{plan_format};
    std::uint32_t schema = plan_schema;
    CardSetRevision card_set;
    VolumeBinding volume;
    SnapshotBinding snapshot;
    std::vector<TargetPlan> targets;
    std::vector<Line> lines;
    SpaceEstimate space;

    // The canonical bytes; nothing partial on failure.
    std::expected<std::string, EncodeError> canonical() const;
    // The SHA-256 of the canonical bytes.
    std::expected<Sha256, EncodeError> id() const;
    // The targets that replace a file this system did not write, without
    // agreement, in plan order.
    std::vector<Target> unconsented() const;
    // The untouched slot files and settings file of the card's root, with the
    // SHA-256 the snapshot saw, in line order.
    std::vector<std::pair<Target, Sha256>> untouched_targets() const;

    bool operator==(const WritePlan&) const = default;
};

// The canonical form of one record, appended to `out` (the plan's own is
// `WritePlan::canonical`). Only a file content's path can fail.
std::expected<void, EncodeError> write(std::string& out, const WritePlan& plan);

// Strict readers: members in any order, the tag anywhere; unknown, repeated
// and missing members refused with the reader's words.
strict::Read<WritePlan> read_plan(const strict::Value& value);
strict::Read<TargetPlan> read_target_plan(const strict::Value& value);
strict::Read<Expected> read_expected(const strict::Value& value);
strict::Read<Line> read_line(const strict::Value& value);
// The same, from JSON text.
strict::Read<WritePlan> read_plan(std::string_view text);

// Members written by both the plan and the journal.
void write(tessal_platform::json::Writer& out, const Expected& expected);
void write_digest(tessal_platform::json::Writer& out, const Sha256& digest);
void write_digest(tessal_platform::json::Writer& out, const std::optional<Sha256>& digest);

}  // namespace tessal_card::plan::types
