/*
 * Plain data types, with the declarations that write them and describe them. A ChangeRow combines
 * small enums and variants whose alternatives carry only the numbers each case needs. A RowDetail
 * holds the capped lists behind a row's counts. Every struct compares member by member through a
 * defaulted operator==. Every variant default-constructs to its first alternative, so a freshly
 * built ChangeRow reads as not compared, not moved, not copied and readable. The writers and
 * schema builders are only declared here; UnreadableReason and RowDamage also get their own.
 */
#pragma once
// What happened to each path of a card between an earlier and a later
// snapshot, as the client reads it: one `ChangeRow` per path with counts in
// place of long lists, and the `RowDetail` that carries the lists when a row
// is opened. Each type has its compact writer and its contract schema.
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::returns::rows {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;

enum class FileKind : std::uint8_t { slot, settings, other };
enum class RowStatus : std::uint8_t { unchanged, changed, added, missing, not_read, unsettled };
enum class WriterKind : std::uint8_t { nobody, tessal, module, mac, unknown };
enum class Evidence : std::uint8_t { rewrite, renumber, mount_copy, fresh_recording, empty_reel, loaded_reel, damaged };
enum class UnreadableReason : std::uint8_t { not_a_reel, no_format, no_audio, audio_cut_short, markers_incomplete, io };
enum class RowDamage : std::uint8_t { none, cut_to_header, markers_in_audio };

// Who wrote a path and what points that way. The defaulted == compares the evidence vector element
// by element, so the same evidence in a different order counts as a different writer.
struct RowWriter {
    WriterKind kind = WriterKind::nobody;
    std::vector<Evidence> evidence;  // at most 8
    bool operator==(const RowWriter&) const = default;
};

namespace audio {
struct NotCompared { bool operator==(const NotCompared&) const = default; };
struct Same { bool operator==(const Same&) const = default; };
// Appended and Changed both hold a before and an after number, so a row shows both sides without
// needing its detail. NotCompared and Same carry nothing.
struct Appended { std::uint32_t before = 0, after = 0; bool operator==(const Appended&) const = default; };
struct Changed { std::uint32_t before = 0, after = 0; bool operator==(const Changed&) const = default; };
}  // namespace audio
using RowAudio = std::variant<audio::NotCompared, audio::Same, audio::Appended, audio::Changed>;

namespace labels {
struct NotCompared { bool operator==(const NotCompared&) const = default; };
struct Same { bool operator==(const Same&) const = default; };
// Only Dropped carries a number. Changed records that labels differ without saying by how much.
struct Dropped { std::uint32_t count = 0; bool operator==(const Dropped&) const = default; };
struct Changed { bool operator==(const Changed&) const = default; };
}  // namespace labels
using RowLabels = std::variant<labels::NotCompared, labels::Same, labels::Dropped, labels::Changed>;

namespace setting_value {
struct Absent { bool operator==(const Absent&) const = default; };
// Absent is the first alternative, so a default-constructed SettingValue means no value on that
// side, which is distinct from a Value holding text.
struct Value { text::Detail text; bool operator==(const Value&) const = default; };
}  // namespace setting_value
using SettingValue = std::variant<setting_value::Absent, setting_value::Value>;

// Either side may be Absent, so one type covers a key that is present before only, after only, or
// on both sides with different text.
struct SettingRow {
    text::Detail key = text::Detail::lossy("");
    SettingValue before;
    SettingValue after;
    bool operator==(const SettingRow&) const = default;
};

namespace settings {
struct NotCompared { bool operator==(const NotCompared&) const = default; };
// A full settings comparison: header text from both sides, flags, and the individual key changes.
struct Compared {
    text::Detail header_before = text::Detail::lossy("");
    text::Detail header_after = text::Detail::lossy("");
    bool loaded_reel = false;
    bool header_other = false;
    // The list is capped at 64 per the note, while change_count is held as a separate member. Read
    // the total from change_count rather than from changes.size().
    std::vector<SettingRow> changes;  // at most 64
    std::uint32_t change_count = 0;
    std::uint32_t other_lines = 0;
    bool line_endings = false;
    bool operator==(const Compared&) const = default;
};
}  // namespace settings
using RowSettings = std::variant<settings::NotCompared, settings::Compared>;

namespace path {
struct None { bool operator==(const None&) const = default; };
struct Path { text::Detail path; bool operator==(const Path&) const = default; };
}  // namespace path
using RowPath = std::variant<path::None, path::Path>;

namespace copy {
struct None { bool operator==(const None&) const = default; };
// ThisCard names only a path, while OtherCard also names a card. A reader tells the two cases
// apart by the alternative, not by comparing card text.
struct ThisCard { text::Detail path; bool operator==(const ThisCard&) const = default; };
struct OtherCard { text::Detail card; text::Detail path; bool operator==(const OtherCard&) const = default; };
}  // namespace copy
using RowCopy = std::variant<copy::None, copy::ThisCard, copy::OtherCard>;

namespace unreadable {
struct None { bool operator==(const None&) const = default; };
// Before and After carry the same reason enum. Which snapshot could not be read is told by the
// alternative alone.
struct Before { UnreadableReason reason; bool operator==(const Before&) const = default; };
struct After { UnreadableReason reason; bool operator==(const After&) const = default; };
}  // namespace unreadable
using RowUnreadable = std::variant<unreadable::None, unreadable::Before, unreadable::After>;

namespace identity {
// Kept, Moved and PartOf each carry a single number, from. Joined carries a range from first to
// last. Ambiguous carries only a count, and NewAudio carries nothing.
struct Kept { std::uint32_t from = 0; bool operator==(const Kept&) const = default; };
struct Moved { std::uint32_t from = 0; bool operator==(const Moved&) const = default; };
struct Joined { std::uint32_t first = 0, last = 0; bool operator==(const Joined&) const = default; };
struct PartOf { std::uint32_t from = 0; bool operator==(const PartOf&) const = default; };
struct Ambiguous { std::uint32_t count = 0; bool operator==(const Ambiguous&) const = default; };
struct NewAudio { bool operator==(const NewAudio&) const = default; };
}  // namespace identity
using SpliceIdentity = std::variant<identity::Kept, identity::Moved, identity::Joined, identity::PartOf,
                                    identity::Ambiguous, identity::NewAudio>;

// The identity defaults to its first alternative, Kept{from = 0}. So a SpliceRow whose identity is
// never set compares equal to one genuinely kept from 0.
struct SpliceRow {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    SpliceIdentity identity;
    text::Detail name = text::Detail::lossy("");
    bool operator==(const SpliceRow&) const = default;
};

// No member constrains another. status and the separate unsettled flag, file and slot, and the
// audio, labels and settings variants are all set independently by whoever builds the row.
struct ChangeRow {
    std::uint32_t index = 0;
    bool can_play_before = false;
    bool can_play_after = false;
    text::Detail path = text::Detail::lossy("");
    FileKind file = FileKind::other;
    std::uint8_t slot = 0;
    RowStatus status = RowStatus::unchanged;
    bool unsettled = false;
    RowWriter writer;
    RowAudio audio;
    // These counts are kept apart from RowDetail's boundary lists, which are capped at 300 entries
    // each, so the row carries its totals without the lists.
    std::uint32_t boundaries_removed_count = 0;
    std::uint32_t boundaries_added_count = 0;
    RowLabels labels;
    bool layout = false;
    RowSettings settings;
    // moved_from and moved_to are independent variants, so a row can name both, either or neither;
    // previous_gone is a separate flag beside them.
    RowPath moved_from;
    RowPath moved_to;
    bool previous_gone = false;
    RowCopy copy_of;
    // Held separately from RowDetail::splices, which is capped at 300.
    std::uint32_t splice_count = 0;
    bool mac_sidecar = false;
    RowUnreadable unreadable;
    RowDamage damage = RowDamage::none;
    bool operator==(const ChangeRow&) const = default;
};

// Shares index with the ChangeRow it opens. splice_count and kept_splice_count are totals held
// apart from the capped splices vector, so they stay exact when the list is cut short.
struct RowDetail {
    std::uint32_t index = 0;
    std::uint32_t rate = 0;
    std::vector<std::uint32_t> boundaries_removed;  // at most 300
    std::vector<std::uint32_t> boundaries_added;    // at most 300
    std::vector<SpliceRow> splices;                 // at most 300
    std::uint32_t splice_count = 0;
    std::uint32_t kept_splice_count = 0;
    bool operator==(const RowDetail&) const = default;
};

// The writers: every member always, tags first, in declared order.
void write(Writer& w, const ChangeRow& row);
void write(Writer& w, const RowDetail& detail);
// Standalone writers for the two enums that also appear inside rows.
void write(Writer& w, UnreadableReason reason);
void write(Writer& w, RowDamage damage);

// The `$ref` of each definition, registering it (and what it refers to) on first use.
Json change_row_schema(Generator& gen);
Json row_detail_schema(Generator& gen);
Json unreadable_reason_schema(Generator& gen);
Json row_damage_schema(Generator& gen);

}  // namespace tessal_host::protocol::returns::rows
