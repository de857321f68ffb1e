/*
 * Reads and writes the wire forms of setting keys, directions, chord ratios, value texts and
 * profile entries, and builds their JSON schemas. Each reader checks a JSON value and returns
 * either the typed value or a message from `read::fail`. Each writer emits the same form through a
 * `Writer`. Each schema function registers its definition under a name with `gen.ref`, so other
 * schemas can refer to it. `ratio_text` and `ratio_schema` must agree: every text written has to
 * match the pattern clients validate against.
 */
#include "host/protocol/settings/wire.hpp"

#include "host/protocol/common/schema_kit.hpp"

#include <algorithm>

namespace tessal_host::protocol::settings::wire {

namespace kit = common::schema_kit;
namespace read = common::read;
namespace json = tessal_platform::json;

namespace {

// The index order must follow `Direction`'s enumerator values, because `name` and `read_direction`
// convert with `static_cast` in both directions: `forward` is 0 and `reverse` is 1.
constexpr std::array<std::string_view, 2> direction_names = {"forward", "reverse"};
// `read_profile_entry` reads these members by index: 0 is the key and 1 is the value.
constexpr std::array<std::string_view, 2> entry_members = {"key", "value"};

// A JSON string naming one of `names` exactly.
Read<std::size_t> named_value(const Value& v, std::span<const std::string_view> names, std::string_view what) {
    // A non-string produces a message such as `invalid type: ..., expected a direction`.
    if (!v.is_string()) return read::fail("invalid type: " + json::describe(v) + ", expected " + std::string(what));
    const auto& text = v.get_ref<const std::string&>();
    // The match is exact and case-sensitive, so `"Forward"` is an unknown variant.
    auto it = std::find(names.begin(), names.end(), text);
    if (it == names.end()) return read::fail("unknown variant `" + text + "`, expected " + std::string(what));
    // The position in `names` is the result that callers turn into a key or a direction.
    return static_cast<std::size_t>(it - names.begin());
}

}  // namespace

// Scans all `count` names in order, and `at(n)` gives the key at that same index. An unknown name
// yields `nullopt`.
std::optional<SettingKey> SettingKey::from_name(std::string_view name) {
    for (std::size_t n = 0; n < count; ++n)
        if (names[n] == name) return at(n);
    return std::nullopt;
}

// The inverse of `read_direction`: both use the enumerator's value as an index into
// `direction_names`.
std::string_view name(Direction d) { return direction_names[static_cast<std::size_t>(d)]; }

// The empty string passes, because `all_of` over no bytes is true. Any byte outside 0x20–0x7E is
// rejected, including a tab and every non-ASCII byte. The cast to `unsigned char` makes such bytes
// compare as 128–255.
bool ValueText::valid(std::string_view text) {
    return text.size() <= most_bytes &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

// Construction goes through `valid` first, so a `ValueText` built here always satisfies the byte
// and character limits.
std::optional<ValueText> ValueText::make(std::string text) {
    if (!valid(text)) return std::nullopt;
    return ValueText(std::move(text));
}

Read<SettingKey> read_setting_key(const Value& v) {
    // The index found follows `SettingKey::names`' order, which is what `SettingKey::at` expects.
    TESSAL_READ(n, named_value(v, SettingKey::names, "a setting key"));
    return SettingKey::at(n);
}

Read<Direction> read_direction(const Value& v) {
    TESSAL_READ(n, named_value(v, direction_names, "a direction"));
    return static_cast<Direction>(n);
}

Read<Ratio> read_ratio(const Value& v) {
    if (!v.is_string()) return read::fail("invalid type: " + json::describe(v) + ", expected a ratio");
    // `Ratio::parse` alone decides what counts as canonical. A string of the right shape that it
    // rejects gets the same message as a malformed one.
    auto ratio = Ratio::parse(v.get_ref<const std::string&>());
    if (!ratio) return read::fail("not a canonical chord ratio from 0.06250 to 16.00000");
    return *ratio;
}

Read<ValueText> read_value_text(const Value& v) {
    if (!v.is_string()) return read::fail("invalid type: " + json::describe(v) + ", expected a value text");
    // `get` copies the string, and `make` then moves the copy into the `ValueText`.
    auto text = ValueText::make(v.get<std::string>());
    if (!text) return read::fail("a value text is at most 32 bytes of printable ASCII");
    return std::move(*text);
}

Read<ProfileEntry> read_profile_entry(const Value& v) {
    // Reads an object with members `key` and `value` (indexes 0 and 1 of `entry_members`).
    TESSAL_READ(f, read::Fields::object(v, {}, entry_members));
    TESSAL_READ(key, f.with(0, read_setting_key));
    TESSAL_READ(value, f.with(1, read_value_text));
    return ProfileEntry{key, std::move(value)};
}

// The sign comes from `hundred_thousandths` and the digits from `magnitude`. Worked example: -6250
// gives `"-"`, then 6250 / 100000 = 0, then `"6250"` left-padded to `"06250"`, which yields
// `"-0.06250"`.
std::string ratio_text(Ratio r) {
    const std::int64_t magnitude = r.magnitude();
    std::string out = r.hundred_thousandths < 0 ? "-" : "";
    out += std::to_string(magnitude / 100000);
    out += '.';
    const std::string fraction = std::to_string(magnitude % 100000);
    // The remainder has at most five digits, so `5 - fraction.size()` never goes below zero.
    out.append(5 - fraction.size(), '0');
    out += fraction;
    return out;
}

void write(Writer& w, SettingKey key) { w.string(key.name()); }
void write(Writer& w, Direction d) { w.string(name(d)); }
void write_ratio(Writer& w, Ratio r) { w.string(ratio_text(r)); }

// Members are written as `key` then `value`, the same order `read_profile_entry` reads.
void write(Writer& w, const ProfileEntry& entry) {
    w.begin_object();
    member_key(w, entry.key);
    w.member_string("value", entry.value.str());
    w.end_object();
}

void member_key(Writer& w, SettingKey key) { w.member_string("key", key.name()); }

// The ratio goes out as a string, not a JSON number, so all five decimals survive, as in
// `"1.50000"`.
void member_ratio(Writer& w, std::string_view name, Ratio r) {
    w.key(name);
    write_ratio(w, r);
}

// The tests pin twelve branches in this order, with `vsop` at index 0 and `mcr3` at index 11.
Json setting_key_schema(Generator& gen) {
    return gen.ref("SettingKey", [](Generator&) {
        return schema::one_of(
            {
                kit::word("vsop", "Varispeed option."),
                kit::word("inop", "Input option."),
                kit::word("pmin", "Phase and position modulation."),
                kit::word("omod", "Organize option."),
                kit::word("gnsm", "Gene smooth."),
                kit::word("rsop", "Record option."),
                kit::word("pmod", "Play option."),
                kit::word("ckop", "Clock control option."),
                kit::word("cvop", "CV out."),
                kit::word("mcr1", "Morph chord ratio 1."),
                kit::word("mcr2", "Morph chord ratio 2."),
                kit::word("mcr3", "Morph chord ratio 3."),
            },
            "The twelve MG204 keys. A key the firmware profile does not know cannot be sent.");
    });
}

Json direction_schema(Generator& gen) {
    return gen.ref("Direction", [](Generator&) {
        return schema::one_of(
            {
                kit::word("forward", "A positive ratio."),
                kit::word("reverse", "A negative ratio: the note plays in reverse."),
            },
            "Which way a chord note plays: the sign of its ratio.");
    });
}

Json ratio_schema(Generator& gen) {
    return gen.ref("Ratio", [](Generator&) {
        // The length limits match `ratio_text`'s shortest output (`"0.06250"`, 7 characters) and
        // its longest (`"-16.00000"`, 9 characters).
        return Json{{"type", "string"}, {"minLength", 7}, {"maxLength", 9}, {"pattern", "^-?[0-9]{1,2}\\.[0-9]{5}$"}};
    });
}

Json value_text_schema(Generator& gen) {
    return gen.ref("ValueText", [](Generator&) {
        // The length limit matches `read_value_text`'s message, and the character class matches
        // `ValueText::valid`.
        return Json{{"type", "string"}, {"minLength", 0}, {"maxLength", 32}, {"pattern", "^[ -~]*$"}};
    });
}

Json profile_entry_schema(Generator& gen) {
    return gen.ref("ProfileEntry", [](Generator& g) {
        // The nested key and value schemas are built through `g`, the generator passed into this
        // lambda, so they appear as references to `SettingKey` and `ValueText`.
        return schema::described(
            schema::object({
                kit::named("key", setting_key_schema(g), "The key."),
                kit::named("value", value_text_schema(g),
                           "The value text; the engine says whether it is canonical and in range."),
            }),
            "One key and a value in canonical text, as a profile names it.");
    });
}

}  // namespace tessal_host::protocol::settings::wire
