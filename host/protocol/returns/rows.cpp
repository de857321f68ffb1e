/*
 * Writes the rows of a comparison as JSON and describes them as JSON Schema. Each enumeration's
 * wire words and descriptions live in one `Word` table. `word` reads that table when writing and
 * `enumeration` reads it when describing, so the two cannot disagree on the words. A variant field
 * is written as an object whose first member is a tag naming the case; `tag` opens it and the
 * caller closes it after the visit. `ChangeRow` and `RowDetail` are written member by member in
 * the order their schemas list them, and every schema is built through `gen.ref` under a
 * definition name.
 */
#include "host/protocol/returns/rows.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace tessal_host::protocol::returns::rows {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// An enumeration's values and descriptions, in declared order.
struct Word {
    // The word sent on the wire and listed in the schema.
    std::string_view value;
    // The text the schema gives that word's branch.
    std::string_view description;
};

// Read by position: a `FileKind` reads as the entry at its underlying value, so these three
// entries must keep that enum's declared order.
constexpr std::array<Word, 3> file_kinds = {{
    {"slot", "A slot file, `mg1.wav`\u2026`mgw.wav`."},
    {"settings", "`options.txt`."},
    {"other", "Anything else."},
}};
// Read by `RowStatus` value, and the pages cast `RowStatus` from the store's status, so the
// store's order, the wire enum's and this table's must agree: the value 2 reads `added`.
constexpr std::array<Word, 6> row_statuses = {{
    {"unchanged", "The same bytes."},
    {"changed", "Other bytes."},
    {"added", "Only on the returned card."},
    {"missing", "Only on the card as Tessal knew it."},
    {"not_read", "Listed and not read."},
    {"unsettled", "The same bytes recorded, but a partial snapshot cannot vouch for them."},
}};
// Read by `WriterKind` value, which the pages also cast from the store, so these five entries keep
// both enums' order.
constexpr std::array<Word, 5> writer_kinds = {{
    {"nobody", "Nothing to attribute."},
    {"tessal", "Tessal."},
    {"module", "The module: the file carries evidence only the module leaves."},
    {"mac", "A Mac: macOS wrote a new or changed `._` file beside it."},
    {"unknown", "Not Tessal's, and nothing on the card shows who wrote it."},
}};
// Read by `Evidence` value, cast from the store's evidence; a module row's evidence list is
// written as an array of these words.
constexpr std::array<Word, 7> evidences = {{
    {"rewrite", "A rewrite that kept the audio (A-6); never claimed when the audio changed."},
    {"renumber", "Moved down a slot (A-7, A-8)."},
    {"mount_copy", "A reel of another card (mount copy)."},
    {"fresh_recording", "The RIFF size ends before the cue chunk (A-3)."},
    {"empty_reel", "The module's empty reel (A-5)."},
    {"loaded_reel", "Only the loaded reel in the settings header (A-4)."},
    {"damaged", "The module damaged the reel (S-B, K-8): see the row's `damage`."},
}};
// The six reasons the casts from the store rely on; reordering them would change the word every
// reason reads as.
constexpr std::array<Word, 6> unreadable_reasons = {{
    {"not_a_reel", "Not a RIFF/WAVE file."},
    {"no_format", "No usable `fmt `."},
    {"no_audio", "No `data`."},
    {"audio_cut_short", "`data` is cut short."},
    {"markers_incomplete", "The `cue ` chunk is cut."},
    {"io", "It could not be read."},
}};
// Read by `RowDamage`, which the pages map case by case, so only the wire enum's order must match
// these three entries.
constexpr std::array<Word, 3> damages = {{
    {"none", "No damage the files show."},
    {"cut_to_header", "Cut to a 44-byte header under the old RIFF size: the audio and markers are gone (F-5)."},
    {"markers_in_audio",
     "A float stereo header over unconverted bytes that start with a copy of the markers: the\n"
     "file no longer holds the reel's audio (F-6)."},
}};

// Looks the word up by position with no bounds check: the value's underlying number must be below
// `N`.
template <std::size_t N, class E>
std::string_view word(const std::array<Word, N>& words, E value) {
    return words[static_cast<std::size_t>(value)].value;
}

// One schema branch per entry, in table order, under the given description.
template <std::size_t N>
Json enumeration(const std::array<Word, N>& words, std::string_view description) {
    std::vector<Json> branches;
    for (const auto& w : words) branches.push_back(kit::word(w.value, w.description));
    return schema::one_of(std::move(branches), description);
}

// Opens the variant's object and writes its tag as the first member. The caller closes it with
// `end_object` after the visit, so each branch of a visit that uses `tag` calls it exactly once.
void tag(Writer& w, std::string_view name, std::string_view value) {
    w.begin_object();
    w.member_string(name, value);
}

// `absent` writes only the tag; `value` adds the text.
void write_value(Writer& w, const SettingValue& v) {
    std::visit(Overload{
                   [&](const setting_value::Absent&) { tag(w, "state", "absent"); },
                   [&](const setting_value::Value& x) {
                       tag(w, "state", "value");
                       w.member_string("text", x.text.str());
                   },
               },
               v);
    w.end_object();
}

// `none` writes only its tag, so a missing path is told apart from an empty one by `kind`, not by
// text.
void write_path(Writer& w, const RowPath& p) {
    std::visit(Overload{
                   [&](const path::None&) { tag(w, "kind", "none"); },
                   [&](const path::Path& x) {
                       tag(w, "kind", "path");
                       w.member_string("path", x.path.str());
                   },
               },
               p);
    w.end_object();
}

// Each identity writes its tag and then its own members: `from` for kept, moved and part_of,
// `first` and `last` for joined, and `count` for ambiguous.
void write_identity(Writer& w, const SpliceIdentity& id) {
    std::visit(Overload{
                   [&](const identity::Kept& x) {
                       tag(w, "kind", "kept");
                       w.member("from", x.from);
                   },
                   [&](const identity::Moved& x) {
                       tag(w, "kind", "moved");
                       w.member("from", x.from);
                   },
                   [&](const identity::Joined& x) {
                       tag(w, "kind", "joined");
                       w.member("first", x.first);
                       w.member("last", x.last);
                   },
                   [&](const identity::PartOf& x) {
                       tag(w, "kind", "part_of");
                       w.member("from", x.from);
                   },
                   [&](const identity::Ambiguous& x) {
                       tag(w, "kind", "ambiguous");
                       w.member("count", x.count);
                   },
                   [&](const identity::NewAudio&) { tag(w, "kind", "new_audio"); },
               },
               id);
    w.end_object();
}

// A splice is a plain object; only its `identity` is a tagged variant, nested through
// `write_identity`.
void write_splice(Writer& w, const SpliceRow& s) {
    w.begin_object();
    w.member("start", s.start);
    w.member("end", s.end);
    w.key("identity");
    write_identity(w, s.identity);
    w.member_string("name", s.name.str());
    w.end_object();
}

// `changes` holds only the rows `settings::Compared` carries, while `change_count` is written as
// given, so the count can exceed the array's length.
void write_settings(Writer& w, const RowSettings& s) {
    std::visit(Overload{
                   [&](const settings::NotCompared&) { tag(w, "state", "not_compared"); },
                   [&](const settings::Compared& c) {
                       tag(w, "state", "compared");
                       w.member_string("header_before", c.header_before.str());
                       w.member_string("header_after", c.header_after.str());
                       w.member_bool("loaded_reel", c.loaded_reel);
                       w.member_bool("header_other", c.header_other);
                       w.key("changes");
                       w.begin_array();
                       for (const auto& row : c.changes) {
                           w.begin_object();
                           w.member_string("key", row.key.str());
                           w.key("before");
                           write_value(w, row.before);
                           w.key("after");
                           write_value(w, row.after);
                           w.end_object();
                       }
                       w.end_array();
                       w.member("change_count", c.change_count);
                       w.member("other_lines", c.other_lines);
                       w.member_bool("line_endings", c.line_endings);
                   },
               },
               s);
    w.end_object();
}

// Writes the key, then the whole vector as one array through `numbers`.
void write_numbers(Writer& w, std::string_view name, const std::vector<std::uint32_t>& values) {
    w.key(name);
    w.numbers(std::span<const std::uint32_t>(values));
}

// Every text field refers to the one `Detail` definition.
Json detail(Generator& gen) { return text::ref<text::Detail>(gen); }

// The `appended` and `changed` audio variants share this shape, a `change` tag with `before` and
// `after` frame counts, just as the writer sends both alike.
Json frames_pair(std::string_view change, std::string_view description) {
    return schema::variant("change", change,
                           {kit::u32("before", "Frames before."), kit::u32("after", "Frames after.")}, description);
}

// These enumeration schemas are built from the same tables that `word` reads when writing.
Json file_kind_schema(Generator& gen) {
    return gen.ref("FileKind", [](Generator&) { return enumeration(file_kinds, "What a path is to a return."); });
}
Json row_status_schema(Generator& gen) {
    return gen.ref("RowStatus",
                   [](Generator&) { return enumeration(row_statuses, "What happened to a path's bytes."); });
}
Json writer_kind_schema(Generator& gen) {
    return gen.ref("WriterKind", [](Generator&) { return enumeration(writer_kinds, "Who wrote the later bytes."); });
}
Json evidence_schema(Generator& gen) {
    return gen.ref("Evidence", [](Generator&) { return enumeration(evidences, "Evidence that names the module."); });
}

// A plain object, not a variant: `kind` and then the `evidence` array, bounded here to 8 items.
Json row_writer_schema(Generator& gen) {
    return gen.ref("RowWriter", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("kind", writer_kind_schema(g), "Who."),
                kit::named("evidence", kit::array(evidence_schema(g), 8), "For the module, why; empty otherwise."),
            }),
            "The writer and its evidence.");
    });
}

// Four variants tagged by `change`, as the `audio` visit in `write` emits them.
Json row_audio_schema(Generator& gen) {
    return gen.ref("RowAudio", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("change", "not_compared", {},
                                "Not compared: not a reel, unreadable, or nothing to compare with."),
                schema::variant("change", "same", {}, "The same audio."),
                frames_pair("appended", "The earlier audio, then new frames."),
                frames_pair("changed", "Other audio."),
            },
            "A reel's audio.");
    });
}

// `dropped` carries a `count`; the other three carry only the tag, as the `labels` visit writes
// them.
Json row_labels_schema(Generator& gen) {
    return gen.ref("RowLabels", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("change", "not_compared", {}, "Not compared."),
                schema::variant("change", "same", {}, "The same label texts."),
                schema::variant("change", "dropped", {kit::u32("count", "How many non-empty labels.")},
                                "The earlier labels are gone."),
                schema::variant("change", "changed", {}, "Other label texts."),
            },
            "A reel's labels.");
    });
}

// Two variants tagged by `state`, matching the two branches of `write_value`.
Json setting_value_schema(Generator& gen) {
    return gen.ref("SettingValue", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "absent", {}, "The key is not in the file."),
                schema::variant("state", "value", {kit::named("text", detail(g), "The value text.")},
                                "Its first well-formed value."),
            },
            "One setting's value on one side.");
    });
}

// Each listed change carries its key and both sides; a key missing on one side shows as `absent`
// there.
Json setting_row_schema(Generator& gen) {
    return gen.ref("SettingRow", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("key", detail(g), "The key, such as `omod`."),
                                     kit::named("before", setting_value_schema(g), "Before."),
                                     kit::named("after", setting_value_schema(g), "After."),
                                 }),
                                 "One changed setting.");
    });
}

// The bound of 64 on `changes` mirrors `setting_rows`, which caps the rows the pages put into
// `settings::Compared`.
Json row_settings_schema(Generator& gen) {
    return gen.ref("RowSettings", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "not_compared", {}, "Not a settings file, or not compared."),
                schema::variant(
                    "state", "compared",
                    {
                        kit::named("header_before", detail(g), "The header line before (empty when there was none)."),
                        kit::named("header_after", detail(g), "The header line after."),
                        kit::flag("loaded_reel", "The loaded reel, the header's first field, differs."),
                        kit::flag("header_other", "Another header field differs."),
                        kit::named("changes", kit::array(setting_row_schema(g), 64),
                                   "Settings whose value differs; the first 64."),
                        kit::u32("change_count", "How many settings differ."),
                        kit::u32("other_lines", "Other lines on one side only."),
                        kit::flag("line_endings", "The line endings differ."),
                    },
                    "Compared."),
            },
            "A settings file's differences.");
    });
}

// Shared by `moved_from` and `moved_to`, both written through `write_path`.
Json row_path_schema(Generator& gen) {
    return gen.ref("RowPath", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("kind", "none", {}, "None."),
                schema::variant("kind", "path", {kit::named("path", detail(g), "The path, printable ASCII.")},
                                "This path."),
            },
            "A path, or none.");
    });
}

// Three variants tagged by `kind`, matching the `copy_of` visit: `this_card` carries a path,
// `other_card` a card label and a path.
Json row_copy_schema(Generator& gen) {
    return gen.ref("RowCopy", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("kind", "none", {}, "Nowhere Tessal knows."),
                schema::variant("kind", "this_card", {kit::named("path", detail(g), "Its path.")},
                                "Another reel on this card."),
                schema::variant("kind", "other_card",
                                {kit::named("card", detail(g), "That card's label."),
                                 kit::named("path", detail(g), "Its path there.")},
                                "A reel on another card Tessal has snapshotted."),
            },
            "Where else an added reel's audio is.");
    });
}

// `before` and `after` carry their reason through the shared `UnreadableReason` definition, the
// same one the reference schema uses.
Json row_unreadable_schema(Generator& gen) {
    return gen.ref("RowUnreadable", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("side", "none", {}, "Both read, or neither is a reel."),
                schema::variant("side", "before", {kit::named("reason", unreadable_reason_schema(g), "Why.")},
                                "The earlier file."),
                schema::variant("side", "after", {kit::named("reason", unreadable_reason_schema(g), "Why.")},
                                "The later file."),
            },
            "A slot file that does not read as a reel, and on which side.");
    });
}

// Six variants tagged by `kind`, one for each branch of `write_identity`.
Json splice_identity_schema(Generator& gen) {
    return gen.ref("SpliceIdentity", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("kind", "kept", {kit::u32("from", "The earlier splice.")},
                                "The same audio at the same boundaries as earlier splice `from` (counted from 0)."),
                schema::variant("kind", "moved", {kit::u32("from", "The earlier splice.")},
                                "The same, unique audio at other boundaries."),
                schema::variant("kind", "joined", {kit::u32("first", "The first."), kit::u32("last", "The last.")},
                                "Earlier splices `first`..=`last` run together."),
                schema::variant("kind", "part_of", {kit::u32("from", "The earlier splice.")},
                                "Part of earlier splice `from`."),
                schema::variant("kind", "ambiguous", {kit::u32("count", "How many.")},
                                "Several earlier splices hold this audio."),
                schema::variant("kind", "new_audio", {}, "Audio no earlier splice holds."),
            },
            "What became of a returned splice's identity.");
    });
}

// The reel domain files its own `SpliceRow` first in every document that
// holds both, so this one takes the next free name.
Json splice_row_schema(Generator& gen) {
    return gen.ref("SpliceRow2", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::u32("start", "First frame."),
                kit::u32("end", "One past the last frame."),
                kit::named("identity", splice_identity_schema(g), "Its identity."),
                kit::named("name", detail(g), "The name it takes back or carries; empty when none is reliable."),
            }),
            "One splice of a changed or added reel.");
    });
}

}  // namespace

// Enumerations are written as a bare string, the table word for their value.
void write(Writer& w, UnreadableReason reason) { w.string(word(unreadable_reasons, reason)); }
void write(Writer& w, RowDamage damage) { w.string(word(damages, damage)); }

// Members go out in the order `change_row_schema` lists them, and `slot` is written for every row.
// Each nested variant (`audio`, `labels`, `copy_of`, `unreadable`) is an object opened by `tag`
// and closed by the `end_object` that follows its visit.
void write(Writer& w, const ChangeRow& row) {
    w.begin_object();
    w.member("index", row.index);
    w.member_bool("can_play_before", row.can_play_before);
    w.member_bool("can_play_after", row.can_play_after);
    w.member_string("path", row.path.str());
    w.member_string("file", word(file_kinds, row.file));
    w.member("slot", row.slot);
    w.member_string("status", word(row_statuses, row.status));
    w.member_bool("unsettled", row.unsettled);
    // The writer object is never a variant, so it opens and closes here directly; its `evidence`
    // array is empty unless the pages filled it.
    w.key("writer");
    w.begin_object();
    w.member_string("kind", word(writer_kinds, row.writer.kind));
    w.key("evidence");
    w.begin_array();
    for (auto e : row.writer.evidence) w.string(word(evidences, e));
    w.end_array();
    w.end_object();
    w.key("audio");
    std::visit(Overload{
                   [&](const audio::NotCompared&) { tag(w, "change", "not_compared"); },
                   [&](const audio::Same&) { tag(w, "change", "same"); },
                   [&](const audio::Appended& a) {
                       tag(w, "change", "appended");
                       w.member("before", a.before);
                       w.member("after", a.after);
                   },
                   [&](const audio::Changed& a) {
                       tag(w, "change", "changed");
                       w.member("before", a.before);
                       w.member("after", a.after);
                   },
               },
               row.audio);
    // Closes the object `tag` opened for the audio case.
    w.end_object();
    w.member("boundaries_removed_count", row.boundaries_removed_count);
    w.member("boundaries_added_count", row.boundaries_added_count);
    w.key("labels");
    std::visit(Overload{
                   [&](const labels::NotCompared&) { tag(w, "change", "not_compared"); },
                   [&](const labels::Same&) { tag(w, "change", "same"); },
                   [&](const labels::Dropped& d) {
                       tag(w, "change", "dropped");
                       w.member("count", d.count);
                   },
                   [&](const labels::Changed&) { tag(w, "change", "changed"); },
               },
               row.labels);
    w.end_object();
    w.member_bool("layout", row.layout);
    w.key("settings");
    write_settings(w, row.settings);
    w.key("moved_from");
    write_path(w, row.moved_from);
    w.key("moved_to");
    write_path(w, row.moved_to);
    w.member_bool("previous_gone", row.previous_gone);
    w.key("copy_of");
    std::visit(Overload{
                   [&](const copy::None&) { tag(w, "kind", "none"); },
                   [&](const copy::ThisCard& c) {
                       tag(w, "kind", "this_card");
                       w.member_string("path", c.path.str());
                   },
                   [&](const copy::OtherCard& c) {
                       tag(w, "kind", "other_card");
                       w.member_string("card", c.card.str());
                       w.member_string("path", c.path.str());
                   },
               },
               row.copy_of);
    w.end_object();
    w.member("splice_count", row.splice_count);
    w.member_bool("mac_sidecar", row.mac_sidecar);
    w.key("unreadable");
    std::visit(Overload{
                   [&](const unreadable::None&) { tag(w, "side", "none"); },
                   [&](const unreadable::Before& u) {
                       tag(w, "side", "before");
                       w.key("reason");
                       write(w, u.reason);
                   },
                   [&](const unreadable::After& u) {
                       tag(w, "side", "after");
                       w.key("reason");
                       write(w, u.reason);
                   },
               },
               row.unreadable);
    w.end_object();
    w.key("damage");
    // `damage` is a bare word, not an object, so it needs no tag and no closing.
    write(w, row.damage);
    w.end_object();
}

// The three lists hold what `row_detail` kept, at most `detail_items` each, while the counts
// written after them are whole.
void write(Writer& w, const RowDetail& d) {
    w.begin_object();
    w.member("index", d.index);
    w.member("rate", d.rate);
    write_numbers(w, "boundaries_removed", d.boundaries_removed);
    write_numbers(w, "boundaries_added", d.boundaries_added);
    w.key("splices");
    w.begin_array();
    for (const auto& s : d.splices) write_splice(w, s);
    w.end_array();
    w.member("splice_count", d.splice_count);
    w.member("kept_splice_count", d.kept_splice_count);
    w.end_object();
}

// Public so the reference schema can name the same `UnreadableReason` definition.
Json unreadable_reason_schema(Generator& gen) {
    return gen.ref("UnreadableReason", [](Generator&) {
        return enumeration(unreadable_reasons, "Why a slot file does not read as a reel.");
    });
}

// Public for the same reason: the reference reel schema names this `RowDamage` definition too.
Json row_damage_schema(Generator& gen) {
    return gen.ref("RowDamage", [](Generator&) {
        return enumeration(damages,
                           "How the module damaged a returned reel, from the signatures hardware session S-B found.");
    });
}

// Every key here is one the `ChangeRow` writer emits, in the same order; a new field goes into
// both.
Json change_row_schema(Generator& gen) {
    return gen.ref("ChangeRow", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::u32("index",
                         "This row's place in the comparison, from 0: how `return.row` names it. Two paths can\n"
                         "print alike once reduced to ASCII; their indexes differ."),
                kit::flag("can_play_before", "The earlier version identifies a stored blob eligible for preview."),
                kit::flag("can_play_after", "The later version identifies a stored blob eligible for preview."),
                kit::named("path", detail(g),
                           "The path below the card's root, printable ASCII (other characters shown as `?`)."),
                kit::named("file", file_kind_schema(g), "What the path is."),
                kit::named("slot", kit::unsigned8(), "The slot, 1\u201332, or 0 when not a slot file."),
                kit::named("status", row_status_schema(g), "What happened to its bytes."),
                kit::flag("unsettled", "A partial snapshot cannot vouch for this row."),
                kit::named("writer", row_writer_schema(g), "Who wrote the later bytes."),
                kit::named("audio", row_audio_schema(g), "A reel's audio."),
                kit::u32("boundaries_removed_count",
                         "How many interior boundaries the later reel lacks; the frames are in `return.row`."),
                kit::u32("boundaries_added_count", "How many interior boundaries the later reel adds."),
                kit::named("labels", row_labels_schema(g), "A reel's labels."),
                kit::flag("layout", "Other bytes changed: cue ids, chunks, the RIFF size."),
                kit::named("settings", row_settings_schema(g), "A settings file's differences."),
                kit::named("moved_from", row_path_schema(g),
                           "This path now holds the reel that was at this earlier path."),
                kit::named("moved_to", row_path_schema(g),
                           "The reel that was at this path is now at this later path."),
                kit::flag("previous_gone", "The reel that was here is nowhere else on the card."),
                kit::named("copy_of", row_copy_schema(g), "Where else an added reel's audio is."),
                kit::u32("splice_count", "How many splices the later reel has; they are in `return.row`."),
                kit::flag("mac_sidecar", "macOS wrote a new or changed `._` file beside this file: why a Mac is named."),
                kit::named("unreadable", row_unreadable_schema(g), "A slot file that does not read as a reel."),
                kit::named("damage", row_damage_schema(g),
                           "The module damaged the later reel (S-B), whoever is named its writer."),
            }),
            "One row of the change list.");
    });
}

Json row_detail_schema(Generator& gen) {
    return gen.ref("RowDetail", [](Generator& g) {
        // Frames are unsigned 32-bit because `first_frames` narrows each one with `cap32`.
        const Json frame = schema::unsigned32();
        // The array bounds of 300 mirror `detail_items`, which caps the lists `row_detail` fills.
        return schema::described(
            schema::object({
                kit::u32("index", "The row's index."),
                kit::u32("rate",
                         "The later reel's sample rate in frames per second; 0 when there is no readable reel."),
                kit::named("boundaries_removed", kit::array(frame, 300),
                           "Interior boundaries the later reel lacks; the first 300."),
                kit::named("boundaries_added", kit::array(frame, 300),
                           "Interior boundaries the later reel adds; the first 300."),
                kit::named("splices", kit::array(splice_row_schema(g), 300),
                           "The later reel's splices; the first 300."),
                kit::u32("splice_count", "How many splices there are."),
                kit::u32("kept_splice_count", "How many splices begin before the module's frame limit."),
            }),
            "One row's long lists, asked for when the row is opened: rows travel without them, so a full\n"
            "card's change list fits one frame however many splices its reels hold (ADR 0004).");
    });
}

}  // namespace tessal_host::protocol::returns::rows
