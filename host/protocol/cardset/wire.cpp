/*
 * Reads the card-set requests' values from JSON, writes the refusal every answer shares, and
 * builds the schemas the contract publishes for them. Each reader checks the JSON kind first, so a
 * null is refused with the "unit value" text, and then leaves the value itself to a shared reader.
 * An edit is read in two steps: `kit::tag` turns the "edit" member into a position in
 * `edit_names`, and `read_set_edit` switches on that position, reading the variant's members
 * through `kit::members` with the variant's own name list. The schema builders register each named
 * type through `Generator::ref`, and other schemas refer to it by that name.
 */
#include "host/protocol/cardset/wire.hpp"

#include "host/protocol/cardset/read_kit.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::cardset::wire {

namespace json = tessal_platform::json;
namespace strict = tessal_card::plan::strict;
namespace sk = common::schema_kit;
using common::read::fail;

namespace {

// `name` indexes this array by the enumerator's value, so the entries must keep the order of
// `Code`; the reason schema lists them in the same order.
constexpr std::array<std::string_view, code_count> code_names = {
    "no_project", "project_refused", "project", "open_elsewhere", "recovery_pending", "busy",
    "card_busy", "stale", "unknown_set", "unknown_reel", "bad_slot", "slot_taken",
    "slot_empty", "reel_placed", "invalid", "plan_blocked", "destination", "export_failed",
};

// `kit::tag` returns a position in this list, and `read_set_edit` turns position 0 to 9 into
// `SetEdit`'s alternatives in the same order: "assign" is 0, "make_contiguous" 4, "clear_settings"
// 7, "delete" 9.
constexpr std::array<std::string_view, 10> edit_names = {
    "assign", "unassign", "move", "swap", "make_contiguous", "reserve", "set_settings", "clear_settings",
    "rename", "delete",
};
// Member lists for `kit::members`, whose callback gets the member's position in the list;
// `pair_of` sends position 0 to its first reader and position 1 to its second.
constexpr std::array<std::string_view, 2> assign_members = {"slot", "reel"};
constexpr std::array<std::string_view, 1> slot_only = {"slot"};
constexpr std::array<std::string_view, 2> move_members = {"from", "to"};
constexpr std::array<std::string_view, 2> swap_members = {"a", "b"};
constexpr std::array<std::string_view, 2> reserve_members = {"slot", "frames"};
constexpr std::array<std::string_view, 1> profile_only = {"profile"};
constexpr std::array<std::string_view, 1> name_only = {"name"};
constexpr std::array<std::string_view, 0> none = {};
// `read_card_choice` takes position 0 as `nominal_gb` and position 1 as `cluster_bytes`.
constexpr std::array<std::string_view, 2> card_members = {"nominal_gb", "cluster_bytes"};

// "invalid type: {V}, expected {what}", a null being the "unit value" the
// client's readers name it.
std::unexpected<tessal_platform::json::ReadError> invalid_type(const Value& v, std::string_view what) {
    // Any other wrong kind goes to `strict::invalid_type`, which builds the message from the value
    // it is given.
    if (v.is_null()) return fail("invalid type: unit value, expected " + std::string(what));
    return std::unexpected(strict::invalid_type(v, what));
}

// The kind check comes before `get`, so `get` only ever sees a string and a number or object is
// refused with a message.
Read<std::string> plain_string(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

// Two small-number members, by index.
template <class A, class B>
Read<std::pair<A, B>> pair_of(const Value& v, kit::Names names, Read<A> (*ra)(const Value&),
                              Read<B> (*rb)(const Value&)) {
    // Example: `assign` with names {"slot", "reel"} and readers `read_u8`, `u32`:
    // {"edit":"assign","slot":3,"reel":7} fills `a` with 3 and `b` with 7 and gives the pair (3,
    // 7).
    std::optional<A> a;
    std::optional<B> b;
    auto read = kit::members(v, "edit", names, [&](std::size_t i, const Value& x) -> Read<void> {
        if (i == 0) return kit::into(a, ra(x));
        return kit::into(b, rb(x));
    });
    // The first failing member's error is passed on unchanged, so the caller sees the same text
    // the member reader produced.
    if (!read) return std::unexpected(std::move(read).error());
    return std::pair<A, B>{*a, *b};
}

// Refusing null here gives the "unit value" text; `common::read::u32` is reached only for a
// non-null value.
Read<std::uint32_t> u32(const Value& v) {
    if (v.is_null()) return invalid_type(v, "u32");
    return common::read::u32(v);
}

}  // namespace

// Example: `Code::stale` is the eighth enumerator, value 7, and entry 7 of `code_names` is
// "stale".
std::string_view name(Code code) { return code_names[static_cast<std::size_t>(code)]; }

// Counts one unit for each UTF-8 lead byte and skips continuation bytes. A lead byte of 0xF0 or
// more starts a four-byte sequence, which takes a surrogate pair in UTF-16. Example: "a€😀" is 1 +
// 3 + 4 bytes: 'a' counts 1, the three bytes of € count 1, the four bytes of 😀 count 2, so 4
// units.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        // A byte of the form 10xxxxxx continues a sequence and adds nothing.
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Null is refused first for the "unit value" text; a width of 8 goes to `read_unsigned`, and the
// narrowing cast comes only after that read succeeds.
Read<std::uint8_t> read_u8(const Value& v) {
    if (v.is_null()) return invalid_type(v, "u8");
    auto n = json::read_unsigned(v, 8);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint8_t>(*n);
}

// Only exactly 32 characters, each a digit or 'a' to 'f', pass; an uppercase hexadecimal digit is
// refused.
Read<SetId> read_set_id(const Value& v) {
    TESSAL_READ(text, plain_string(v));
    const bool ok = text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                    });
    // The text spells the limits as a minimum, a maximum and a pattern, in the same way as the
    // `SetId` schema.
    if (!ok) return fail("SetId must be 32 to 32 characters matching ^[0-9a-f]{32}$");
    return SetId{std::move(text)};
}

Read<SetName> read_set_name(const Value& v) {
    TESSAL_READ(text, plain_string(v));
    // The length is measured in UTF-16 units, not bytes. Example: 24 four-byte emoji are 96 bytes
    // but 48 units and pass, while 25 are 50 units and are refused.
    const auto units = utf16_units(text);
    if (units < 1 || units > 48)
        return fail("SetName must be 1 to 48 UTF-16 code units and not one the type refuses");
    return SetName{std::move(text)};
}

// The kind check comes first so that a non-string gets the shared "invalid type" text; only
// `HostPath::read`'s own refusal is passed through `fail`.
Read<text::HostPath> read_host_path(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    auto path = text::HostPath::read(v);
    if (!path) return fail(std::move(path).error());
    return std::move(*path);
}

// A plain struct rather than a tagged one, so it is checked to be an object and `kit::members`
// gets no tag name, unlike the edit readers.
Read<CardChoice> read_card_choice(const Value& v) {
    if (!v.is_object()) return invalid_type(v, "struct CardChoice");
    std::optional<std::uint32_t> gb, cluster;
    auto read = kit::members(v, {}, card_members, [&](std::size_t i, const Value& x) {
        // Position 0 of `card_members` fills `gb` and position 1 fills `cluster`, each read as a
        // u32 with a null refused.
        return kit::into(i == 0 ? gb : cluster, u32(x));
    });
    if (!read) return std::unexpected(std::move(read).error());
    return CardChoice{*gb, *cluster};
}

Read<SetEdit> read_set_edit(const Value& v) {
    // The index is a position in `edit_names` and can only be 0 to 9, because `kit::tag` returns a
    // position it found in that list.
    TESSAL_READ(index, kit::tag(v, "edit", edit_names, "SetEdit"));
    // Used by the variants without members: it runs `kit::members` with an empty name list and a
    // callback that accepts anything it is given.
    const auto nothing_more = [&]() -> Read<void> {
        return kit::members(v, "edit", none, [](std::size_t, const Value&) -> Read<void> { return {}; });
    };
    switch (index) {
    case 0: {
        // Example: {"edit":"assign","slot":2,"reel":40} gives `Assign{2, 40}`. The slot is read as
        // a u8 here, and the schema's 1 to 32 range is not applied by this reader.
        TESSAL_READ(p, (pair_of<std::uint8_t, std::uint32_t>(v, assign_members, read_u8, u32)));
        return edit::Assign{p.first, p.second};
    }
    case 1: {
        // A single member, so it is read in place with `slot_only` rather than through `pair_of`.
        std::optional<std::uint8_t> slot;
        auto read = kit::members(v, "edit", slot_only, [&](std::size_t, const Value& x) {
            return kit::into(slot, read_u8(x));
        });
        if (!read) return std::unexpected(std::move(read).error());
        return edit::Unassign{*slot};
    }
    case 2: {
        TESSAL_READ(p, (pair_of<std::uint8_t, std::uint8_t>(v, move_members, read_u8, read_u8)));
        return edit::Move{p.first, p.second};
    }
    case 3: {
        TESSAL_READ(p, (pair_of<std::uint8_t, std::uint8_t>(v, swap_members, read_u8, read_u8)));
        return edit::Swap{p.first, p.second};
    }
    case 5: {
        // `frames` is a full u32, and the schema says that zero clears the reservation.
        TESSAL_READ(p, (pair_of<std::uint8_t, std::uint32_t>(v, reserve_members, read_u8, u32)));
        return edit::Reserve{p.first, p.second};
    }
    case 6: {
        std::optional<settings::Profile> profile;
        auto read = kit::members(v, "edit", profile_only, [&](std::size_t, const Value& x) {
            // The profile is read by the settings domain's own reader, and its refusal text is
            // passed on as it is.
            return kit::into(profile, settings::read_profile(x));
        });
        if (!read) return std::unexpected(std::move(read).error());
        return edit::SetSettings{std::move(*profile)};
    }
    case 8: {
        std::optional<SetName> name;
        auto read = kit::members(v, "edit", name_only, [&](std::size_t, const Value& x) {
            // `read_set_name` applies the 1 to 48 UTF-16 unit limit before the edit is built.
            return kit::into(name, read_set_name(x));
        });
        if (!read) return std::unexpected(std::move(read).error());
        return edit::Rename{std::move(*name)};
    }
    // Reached only by 4, 7 and 9, the three variants without members. The empty-list check runs
    // first, then the index chooses the variant, and 9 falls through to `Delete`.
    default: {
        if (auto read = nothing_more(); !read) return std::unexpected(std::move(read).error());
        if (index == 4) return edit::MakeContiguous{};
        if (index == 7) return edit::ClearSettings{};
        return edit::Delete{};
    }
    }
}

// Null is refused here for the "unit value" text before the shared boolean reader sees it.
Read<bool> read_bool(const Value& v) {
    if (v.is_null()) return invalid_type(v, "a boolean");
    return common::read::boolean(v);
}

// Makes the private `u32` reader, with its null check, available to other request readers.
Read<std::uint32_t> read_u32(const Value& v) { return u32(v); }

// Checks in order: the value is an object, the tag member is present, the tag is a string, and the
// string is one of the variants. Each failure has its own message.
Read<std::size_t> kit::tag(const Value& v, std::string_view tag, Names variants, std::string_view what) {
    if (!v.is_object()) return invalid_type(v, "internally tagged enum " + std::string(what));
    auto found = v.find(std::string(tag));
    if (found == v.end()) return std::unexpected(strict::missing_field(tag));
    if (!found->is_string()) return invalid_type(*found, "variant identifier");
    const auto& text = found->get_ref<const std::string&>();
    auto at = std::find(variants.begin(), variants.end(), text);
    if (at == variants.end()) {
        std::string list;
        // Builds the backquoted list. Example: variants {"a", "b"} give "`a`" at i = 0 and then ",
        // `b`", so an unknown "c" reads "unknown variant `c`, expected one of `a`, `b`".
        for (std::size_t i = 0; i < variants.size(); ++i) list += (i ? ", `" : "`") + std::string(variants[i]) + "`";
        return fail("unknown variant `" + text + "`, expected one of " + list);
    }
    return static_cast<std::size_t>(at - variants.begin());
}

// Writes `current` only for `stale`, and `detail` only for the four codes that `reason_schema`
// builds with `detailed`. A missing `detail` is written as an empty string, so those four codes
// always carry the member.
void write(Writer& w, const Reason& reason) {
    w.begin_object();
    w.member_string("reason", name(reason.code));
    if (reason.code == Code::stale) w.member("current", reason.current);
    if (reason.code == Code::project || reason.code == Code::invalid || reason.code == Code::destination ||
        reason.code == Code::export_failed)
        w.member_string("detail", reason.detail ? reason.detail->str() : std::string());
    w.end_object();
}

// Schemas.

Json slot_schema() {
    // A slot is a uint8 held to 1 to 32, in place of the full u8 range that `u8_member` allows.
    return Json{{"type", "integer"}, {"format", "uint8"}, {"minimum", 1}, {"maximum", 32}};
}
schema::Member u8_member(std::string name, std::string_view description) {
    return {std::move(name), schema::described(sk::unsigned8(), description)};
}
schema::Member u16_member(std::string name, std::string_view description) {
    return {std::move(name), schema::described(sk::unsigned16(), description)};
}
schema::Member slot_member(std::string name, std::string_view description) {
    return {std::move(name), schema::described(slot_schema(), description)};
}
schema::Member list_member(std::string name, Json item_ref, std::uint32_t max_items, std::string_view description) {
    return {std::move(name), schema::described(sk::array(std::move(item_ref), max_items), description)};
}

namespace {
// The length bounds and the pattern appear together in every named string type built below.
Json checked_text(std::uint32_t min, std::uint32_t max, std::string_view pattern) {
    return Json{{"type", "string"}, {"minLength", min}, {"maxLength", max}, {"pattern", std::string(pattern)}};
}
}  // namespace

// Registered under "SetId"; the 32-character bounds and the lowercase hexadecimal pattern match
// what `read_set_id` checks.
Json set_id_schema(Generator& gen) {
    return gen.ref("SetId", [](Generator&) { return checked_text(32, 32, "^[0-9a-f]{32}$"); });
}
Json set_name_schema(Generator& gen) {
    return gen.ref("SetName", [](Generator&) { return checked_text(1, 48, "^[\\s\\S]{1,48}$"); });
}
Json leaf_name_schema(Generator& gen) {
    // A leaf name is 1 to 96 characters with no leading dot, no slash or backslash and no control
    // character.
    return gen.ref("LeafName", [](Generator&) {
        return checked_text(1, 96, "^(?!\\.)[^/\\\\\\u0000-\\u001f\\u007f]{1,96}$");
    });
}

Json card_choice_schema(Generator& gen) {
    return gen.ref("CardChoice", [](Generator&) {
        // The minimum is passed to `unsigned32` and the maximum is added afterwards: 1 to 2,048
        // gigabytes, and 512 to 65,536 bytes for the cluster.
        Json gb = schema::unsigned32(1);
        gb["maximum"] = 2048;
        Json cluster = schema::unsigned32(512);
        cluster["maximum"] = 65536;
        return schema::described(
            schema::object({{"nominal_gb",
                             schema::described(gb, "The nominal size in decimal gigabytes (1 GB is 10\u2079 bytes), "
                                                   "1 to 2,048.")},
                            {"cluster_bytes", schema::described(cluster, "The cluster size in bytes, 512 to 65,536 "
                                                                         "and a power of two.")}}),
            "A card chosen for planning: the size it is sold as and its cluster. The plan treats the size\n"
            "as an estimate (ADR 0017 \u00a74): the card's data area is a little less than its nominal size.");
    });
}

Json set_edit_schema(Generator& gen) {
    return gen.ref("SetEdit", [](Generator& g) {
        const auto slot = [](std::string name, std::string_view d) { return slot_member(std::move(name), d); };
        Json frames = schema::unsigned32();
        frames["maximum"] = 8388608;
        const auto v = [](std::string_view tag, std::vector<schema::Member> members, std::string_view d) {
            return schema::variant("edit", tag, members, d);
        };
        // The variants are listed in the order of `edit_names` and `SetEdit`, each with the same
        // member names that `read_set_edit` reads.
        return schema::one_of(
            {
                v("assign", {slot("slot", "The slot."), sk::u32("reel", "The reel.")}, "Put a reel in an empty slot."),
                v("unassign", {slot("slot", "The slot.")}, "Empty a slot."),
                v("move", {slot("from", "From."), slot("to", "To.")}, "Move a reel to an empty slot."),
                v("swap", {slot("a", "One slot."), slot("b", "The other.")}, "Exchange two slots."),
                v("make_contiguous", {}, "Renumber the reels 1 to n, closing every gap."),
                v("reserve",
                  {slot("slot", "The slot."), {"frames", schema::described(frames, "Frames; zero clears it.")}},
                  "Keep unused reel duration free in a slot's reel."),
                v("set_settings", {sk::named("profile", settings::profile_schema(g), "The profile.")},
                  "Name the set's settings profile, replacing any."),
                v("clear_settings", {}, "Remove the set's settings profile."),
                v("rename", {sk::named("name", set_name_schema(g), "The new name.")}, "Rename the set."),
                v("delete", {}, "Delete the set."),
            },
            "One change to a card set.");
    });
}

Json reason_schema(Generator& gen) {
    return gen.ref("Reason", [](Generator& g) {
        const auto plain = [](std::string_view tag, std::string_view d) { return schema::variant("reason", tag, {}, d); };
        const auto detailed = [&](std::string_view tag, std::string_view d) {
            return schema::variant("reason", tag, {sk::named("detail", text::ref<text::Detail>(g), "Why, in words.")},
                                   d);
        };
        // The variants follow the order of `Code`. The four built with `detailed` are the codes
        // for which `write` emits `detail`, and only `stale` carries `current`.
        return schema::one_of(
            {
                plain("no_project", "No project is given to the host."),
                plain("project_refused", "The project folder reaches a card volume."),
                detailed("project", "The project could not be read or changed."),
                plain("open_elsewhere", "Another Tessal holds the project."),
                plain("recovery_pending", "An autosave awaits the musician's choice; this operation does not decide it."),
                plain("busy", "Another export is running; one at a time."),
                plain("card_busy", "A source of the set is on a card, and another card act (a capture, a card write, or\n"
                                   "another read of a card) is running; nothing was read (W2)."),
                schema::variant("reason", "stale", {sk::u32("current", "The set's current revision.")},
                                "The window's revision is not the set's current one: the set changed."),
                plain("unknown_set", "There is no such set."),
                plain("unknown_reel", "The project has no such reel."),
                plain("bad_slot", "The slot is not 1 to 32."),
                plain("slot_taken", "The slot already holds a reel."),
                plain("slot_empty", "The slot holds nothing."),
                plain("reel_placed", "The reel is already in another slot."),
                detailed("invalid", "The settings profile or another value is not valid."),
                plain("plan_blocked", "The plan has a problem; fix it first."),
                detailed("destination", "The export folder is not available or the name is taken."),
                detailed("export_failed", "The export failed; nothing is left at the destination."),
            },
            "Why an operation changed nothing.");
    });
}

}  // namespace tessal_host::protocol::cardset::wire
