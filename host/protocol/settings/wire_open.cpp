/*
 * Writes what the host knows about the open settings file, and the outcome of reading a card's
 * settings, to JSON, and publishes a schema definition for each shape. OpenFile is the outer
 * variant; its `file` alternative carries the header fields, a firmware claim, a count of
 * uninterpreted lines, one SettingState per entry and a FileOrigin. Each part is written by its
 * own helper, so the output nests file, then settings, then each key's current value. Enum and
 * variant words come from index tables whose order must follow the types they index, and every
 * schema here carries the same tags and member names as its writer.
 */
#include "host/protocol/settings/wire_open.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::settings::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Indexed by the unreadable reason's underlying value, so the words must follow that enum's order.
constexpr std::string_view unreadable_names[] = {"refused_location", "unreadable", "too_large", "missing_header"};
// Indexed by the value problem's underlying value; used only by the invalid status of a current
// value.
constexpr std::string_view value_problem_names[] = {"malformed", "out_of_range"};
// Indexed by the CardRead variant's index rather than an enum value, so the words follow the order
// of its alternatives.
constexpr std::string_view card_read_names[] = {"read", "no_such_card", "not_a_card", "busy", "unreadable"};
// Keeps the word count equal to CardRead's alternatives; the order of the words is still up to the
// list above.
static_assert(std::size(card_read_names) == std::variant_size_v<CardRead>);

// Each status writes its own members: value and invalid give the one-based line and the text,
// invalid adds its problem word, absent writes only the tag, duplicate writes an array of lines
// and ambiguous a single line.
void write(Writer& w, const CurrentValue& c) {
    w.begin_object();
    std::visit(Overload{
                   [&](const current_value::Value& v) {
                       w.member_string("status", "value");
                       w.member("line", v.line);
                       w.member_string("text", v.text.str());
                   },
                   [&](const current_value::Invalid& v) {
                       w.member_string("status", "invalid");
                       w.member("line", v.line);
                       w.member_string("text", v.text.str());
                       w.member_string("problem", value_problem_names[static_cast<std::size_t>(v.problem)]);
                   },
                   [&](const current_value::Absent&) { w.member_string("status", "absent"); },
                   [&](const current_value::Duplicate& d) {
                       w.member_string("status", "duplicate");
                       w.key("lines");
                       // The lines are viewed as a span of uint32 so the writer emits them as a
                       // JSON number array; the schema allows up to eight.
                       w.numbers(std::span<const std::uint32_t>(d.lines));
                   },
                   [&](const current_value::Ambiguous& a) {
                       w.member_string("status", "ambiguous");
                       w.member("line", a.line);
                   },
               },
               c);
    w.end_object();
}

// One key and what the file holds for it, as {key, current:{status, ...}}; reached through
// write(OpenFile), since this writer and the one above are private to this file.
void write(Writer& w, const SettingState& s) {
    w.begin_object();
    member_key(w, s.key);
    w.key("current");
    write(w, s.current);
    w.end_object();
}

}  // namespace

// Injected writes only its tag; card and snapshot both carry the card label and a read time in
// Unix seconds, and snapshot adds the snapshot's digest.
void write(Writer& w, const FileOrigin& origin) {
    w.begin_object();
    std::visit(Overload{
                   [&](const file_origin::Injected&) { w.member_string("origin", "injected"); },
                   [&](const file_origin::Card& c) {
                       w.member_string("origin", "card");
                       w.member_string("card", c.card.str());
                       w.member("read_at_unix_s", c.read_at_unix_s);
                   },
                   [&](const file_origin::Snapshot& s) {
                       w.member_string("origin", "snapshot");
                       w.member_string("card", s.card.str());
                       w.member_string("snapshot", s.snapshot.str());
                       w.member("read_at_unix_s", s.read_at_unix_s);
                   },
               },
               origin);
    w.end_object();
}

// Missing and File both write their origin through this, so the member name and shape stay the
// same in each state.
void member_origin(Writer& w, const FileOrigin& origin) {
    w.key("origin");
    write(w, origin);
}

// None writes only `state`, Missing adds the origin, Unreadable adds a reason word, and File
// writes the full description of the file, ending with its origin.
void write(Writer& w, const OpenFile& file) {
    w.begin_object();
    std::visit(Overload{
                   [&](const open_file::None&) { w.member_string("state", "none"); },
                   [&](const open_file::Missing& m) {
                       w.member_string("state", "missing");
                       member_origin(w, m.origin);
                   },
                   [&](const open_file::Unreadable& u) {
                       w.member_string("state", "unreadable");
                       w.member_string("reason", unreadable_names[static_cast<std::size_t>(u.reason)]);
                   },
                   [&](const open_file::File& f) {
                       w.member_string("state", "file");
                       w.member_string("sha256", f.sha256.str());
                       w.member("size", f.size);
                       w.key("header");
                       w.begin_array();
                       // Each header field is written as a string as the file gave it, one array
                       // element per field, in the file's order.
                       for (const auto& field : f.header) w.string(field.str());
                       w.end_array();
                       w.key("firmware");
                       w.begin_object();
                       // The optional firmware number becomes a tagged object, {claim:"version",
                       // version:n} when present and {claim:"none"} when absent, so a reader
                       // switches on `claim` instead of testing for a missing member.
                       if (f.firmware) {
                           w.member_string("claim", "version");
                           w.member("version", *f.firmware);
                       } else {
                           w.member_string("claim", "none");
                       }
                       w.end_object();
                       w.member("unknown_lines", f.unknown_lines);
                       w.key("settings");
                       w.begin_array();
                       // Settings come out in the order f.settings holds them; the schema promises
                       // every catalog key in catalog order, so that vector must be built that
                       // way.
                       for (const auto& s : f.settings) write(w, s);
                       w.end_array();
                       member_origin(w, f.origin);
                   },
               },
               file);
    w.end_object();
}

// The outcome word is chosen by variant index through card_read_names, and the Read alternative
// adds `found`, whether the card holds an options.txt.
void write(Writer& w, const CardRead& outcome) {
    w.begin_object();
    w.member_string("outcome", card_read_names[outcome.index()]);
    if (const auto* read = std::get_if<card_read::Read>(&outcome)) w.member_bool("found", read->found);
    w.end_object();
}

// Words in unreadable_names order, describing the `reason` member of the unreadable state.
Json unreadable_schema(Generator& gen) {
    return gen.ref("Unreadable", [](Generator&) {
        return schema::one_of(
            {
                kit::word("refused_location", "The source named a card volume, which Tessal does not read here."),
                kit::word("unreadable", "The source could not be read as a regular file."),
                kit::word("too_large", "The file is over the engine's size limit."),
                kit::word("missing_header", "Line 1 is not a header."),
            },
            "Why no settings file could be given.");
    });
}

// Words in value_problem_names order, describing the `problem` member of the invalid status.
Json value_problem_schema(Generator& gen) {
    return gen.ref("ValueProblem", [](Generator&) {
        return schema::one_of(
            {
                kit::word("malformed", "Not canonical text for the key."),
                kit::word("out_of_range", "Well formed but outside the key's range."),
            },
            "Why a current value is not usable as it stands.");
    });
}

// Describes the firmware object write(OpenFile) builds from an optional number rather than from a
// variant, with `claim` as its tag.
Json firmware_claim_schema(Generator& gen) {
    return gen.ref("FirmwareClaim", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("claim", "none", {}, "No comment says."),
                schema::variant("claim", "version", {kit::u32("version", "The number.")},
                                "A comment says `firmware version <n>`."),
            },
            "What a comment in the file claims about its firmware: card evidence, not proof.");
    });
}

// The line member is built once and reused by value, invalid and ambiguous, so all three publish
// the same one-based `line` definition.
Json current_value_schema(Generator& gen) {
    return gen.ref("CurrentValue", [](Generator& g) {
        const auto line = kit::u32("line", "The one-based line.");
        return schema::one_of(
            {
                schema::variant("status", "value",
                                {line, kit::named("text", text::ref<text::Detail>(g), "The value text.")},
                                "A valid value on one line."),
                schema::variant("status", "invalid",
                                {line,
                                 kit::named("text", text::ref<text::Detail>(g),
                                            "The value text as written, with anything but printable ASCII shown as "
                                            "`?`."),
                                 kit::named("problem", value_problem_schema(g), "Why it is invalid.")},
                                "A value the profile would refuse; it can still be replaced."),
                schema::variant("status", "absent", {}, "No line for the key."),
                schema::variant("status", "duplicate",
                                {kit::named("lines", kit::array(schema::unsigned32(), 8), "The one-based lines.")},
                                "More than one line for the key (the first eight are named)."),
                schema::variant("status", "ambiguous", {line}, "The key's line is not `key value [//comment]`."),
            },
            "What the file holds for one key.");
    });
}

// An object of key and current, matching write(SettingState) member for member.
Json setting_state_schema(Generator& gen) {
    return gen.ref("SettingState", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("key", setting_key_schema(g), "The key."),
                                     kit::named("current", current_value_schema(g), "What the file holds."),
                                 }),
                                 "One key's state in the file.");
    });
}

// The three origin tags match write(FileOrigin); card and snapshot both refer to the Detail text
// definition for the label, and snapshot refers to the Digest definition for its snapshot.
Json file_origin_schema(Generator& gen) {
    return gen.ref("FileOrigin", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("origin", "injected", {},
                                "The file a development build was given (`TESSAL_SETTINGS_FILE`)."),
                schema::variant(
                    "origin", "card",
                    {kit::named("card", text::ref<text::Detail>(g), "The card's label."),
                     kit::u32("read_at_unix_s", "When Tessal read it, in seconds since the Unix epoch.")},
                    "The card's own `options.txt`, read from the card itself (`settings.read_card`, ST2). A\n"
                    "draft is applied at write time to the file the write then reads from the card."),
                schema::variant(
                    "origin", "snapshot",
                    {kit::named("card", text::ref<text::Detail>(g), "The card's label."),
                     kit::named("snapshot", text::ref<text::Digest>(g), "The snapshot it was read into."),
                     kit::u32("read_at_unix_s", "When that snapshot was taken, in seconds since the Unix epoch.")},
                    "A card's own `options.txt` as a snapshot on this Mac holds it: the one a write or Bring\n"
                    "Home took last, or after a restart the newest (ADR 0025 \u00a76, where this was `card`)."),
            },
            "Where the settings file the editor shows came from (ADR 0014, amended 2026-11-24).");
    });
}

// The file variant's fields follow the members write(OpenFile) emits: the header array is capped
// at 8 fields and the settings array at 16 entries.
Json open_file_schema(Generator& gen) {
    return gen.ref("OpenFile", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "none", {}, "There is no source."),
                schema::variant("state", "missing",
                                {kit::named("origin", file_origin_schema(g), "Which card, read when.")},
                                "The card Tessal read last, or the newest snapshot on this Mac, holds no "
                                "`options.txt` (ST2).\nThe window says so rather than showing another card's file."),
                schema::variant("state", "unreadable", {kit::named("reason", unreadable_schema(g), "Why.")},
                                "There is a source and it cannot be used."),
                schema::variant(
                    "state", "file",
                    {kit::named("sha256", text::ref<text::Digest>(g),
                                "The SHA-256 of the file; a later preview names it."),
                     kit::u32("size", "The file's length in bytes."),
                     kit::named("header", kit::array(text::ref<text::Detail>(g), 8),
                                "The header's blank-separated fields, as written."),
                     kit::named("firmware", firmware_claim_schema(g), "What a comment claims about firmware."),
                     kit::u32("unknown_lines", "Lines Tessal does not interpret; all stay exact."),
                     kit::named("settings", kit::array(setting_state_schema(g), 16),
                                "Every catalog key, in catalog order."),
                     kit::named("origin", file_origin_schema(g), "Where the file came from.")},
                    "The file and what it says."),
            },
            "The settings file the host gives, or why it gives none.");
    });
}

// One variant per card_read_names word, in the same order; read alone has a field, `found`,
// matching write(CardRead).
Json card_read_schema(Generator& gen) {
    return gen.ref("CardRead", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("outcome", "read", {kit::flag("found", "Whether the card holds an `options.txt`.")},
                                "Tessal read the card's root: `settings.open` now gives its `options.txt`, or says "
                                "it has none."),
                schema::variant("outcome", "no_such_card", {},
                                "No mounted volume has that key: the card has left the reader."),
                schema::variant("outcome", "not_a_card", {},
                                "A volume Tessal does not work with (exFAT, FAT16, fixed media): it is not read."),
                schema::variant("outcome", "busy", {},
                                "Another card act (a write, a capture, a read of a source on the card) holds the "
                                "card.\nNothing was read; ask again."),
                schema::variant("outcome", "unreadable", {},
                                "The card's root or its `options.txt` could not be read. What Tessal knew is "
                                "unchanged."),
            },
            "What reading the card's settings file found (`settings.read_card`, ST2). Only `read` changes\n"
            "what `settings.open` gives.");
    });
}

}  // namespace tessal_host::protocol::settings::wire
