/*
 * Serializes the catalog the settings editor draws from: each key's group, its kind with limits
 * and default, and the built-in profiles. It also publishes a JSON schema definition for each of
 * those shapes. The name tables turn each enum's underlying number into its wire word, so the
 * writers and the schemas' one_of lists must give the same words in the same order as the enums.
 * Each schema function registers its definition through the generator's ref and nests the
 * definitions it depends on, such as the ratio and profile entry schemas from the shared wire
 * module.
 */
#include "host/protocol/settings/wire_catalog.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/settings/profile.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::settings::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {
// Indexed by GroupId's underlying value, so the words must follow the enum's order: playback is 0
// and morph_chord is 3.
constexpr std::string_view group_names[] = {"playback", "recording", "organize_and_cv", "morph_chord"};
// Indexed by BuiltinId's underlying value; firmware_defaults is 0 and is the single entry.
constexpr std::string_view builtin_names[] = {"firmware_defaults"};
}  // namespace

// Each name uses the enum's underlying number as an index into its table, so the result views a
// static literal and stays valid for the program's life.
std::string_view name(GroupId g) { return group_names[static_cast<std::size_t>(g)]; }
std::string_view name(BuiltinId b) { return builtin_names[static_cast<std::size_t>(b)]; }

// A group goes out as a bare JSON string, the same word the GroupId schema lists.
void write(Writer& w, GroupId g) { w.string(name(g)); }

// Writes {key, group, kind:{kind, ...}}; the inner `kind` member is the variant's tag, and the
// members after it depend on which alternative the key holds.
void write(Writer& w, const KeyInfo& k) {
    w.begin_object();
    member_key(w, k.key);
    w.member_string("group", name(k.group));
    w.key("kind");
    w.begin_object();
    // Overload picks the lambda for the alternative held, and both lambdas write into the object
    // opened just above, so the end_object after the visit closes it whichever branch ran.
    std::visit(Overload{
                   [&](const key_kind::Choice& c) {
                       w.member_string("kind", "choice");
                       w.member("max", c.max);
                       w.member("default", c.default_digit);
                   },
                   [&](const key_kind::Chord& c) {
                       w.member_string("kind", "chord");
                       w.member("min_hundred_thousandths", c.min_hundred_thousandths);
                       w.member("max_hundred_thousandths", c.max_hundred_thousandths);
                       // member_signed because max_semitones is an int32, unlike the unsigned
                       // bounds written beside it.
                       w.member_signed("max_semitones", c.max_semitones);
                       // The default goes through member_ratio, so it takes the same form as every
                       // other ratio on the wire and matches ratio_schema.
                       member_ratio(w, "default", c.default_ratio);
                   },
               },
               k.kind);
    w.end_object();
    w.end_object();
}

// A built-in profile as {id, entries}; member_entries writes the `entries` member in the form
// profile entries take elsewhere.
void write(Writer& w, const BuiltinInfo& b) {
    w.begin_object();
    w.member_string("id", name(b.id));
    member_entries(w, b.entries);
    w.end_object();
}

// The four words must match group_names in order; the lambda builds the definition only when the
// generator registers GroupId.
Json group_id_schema(Generator& gen) {
    return gen.ref("GroupId", [](Generator&) {
        return schema::one_of(
            {
                kit::word("playback", "How the module plays a reel back."),
                kit::word("recording", "How the module records."),
                kit::word("organize_and_cv", "Organize, phase modulation and the CV output."),
                kit::word("morph_chord", "The three Morph chord voices."),
            },
            "A plain-language group of settings.");
    });
}

// The chord variant passes the inner generator g to ratio_schema, so the Ratio definition is
// registered as a dependency while KeyKind is built; tags and field names must match the members
// write(KeyInfo) emits.
Json key_kind_schema(Generator& gen) {
    return gen.ref("KeyKind", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("kind", "choice",
                                {{"max", schema::described(kit::unsigned8(), "The largest accepted digit.")},
                                 {"default", schema::described(kit::unsigned8(), "The default digit.")}},
                                "A single digit from 0 to `max`."),
                schema::variant(
                    "kind", "chord",
                    {kit::u32("min_hundred_thousandths", "The smallest magnitude, in hundred-thousandths."),
                     kit::u32("max_hundred_thousandths", "The largest magnitude, in hundred-thousandths."),
                     kit::i32("max_semitones", "The farthest semitone count either way."),
                     kit::named("default", ratio_schema(g), "The default ratio.")},
                    "A signed chord ratio."),
            },
            "What kind of value a key holds, with its limits.");
    });
}

// An object of key, group and kind, matching write(KeyInfo) member for member.
Json key_info_schema(Generator& gen) {
    return gen.ref("KeyInfo", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("key", setting_key_schema(g), "The key."),
                                     kit::named("group", group_id_schema(g), "Its group."),
                                     kit::named("kind", key_kind_schema(g), "Its kind and limits."),
                                 }),
                                 "One key the editor shows.");
    });
}

Json builtin_id_schema(Generator& gen) {
    return gen.ref("BuiltinId", [](Generator&) {
        return schema::one_of(
            {kit::word("firmware_defaults", "Every key at the firmware's default, from the card's own comments.")},
            "A profile that ships with Tessal.");
    });
}

// The 16 caps the entries array, the same limit BuiltinInfo::entries keeps; profile_entry_schema
// is registered through g on the way.
Json builtin_info_schema(Generator& gen) {
    return gen.ref("BuiltinInfo", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("id", builtin_id_schema(g), "Its id."),
                kit::named("entries", kit::array(profile_entry_schema(g), 16), "The keys it names, with their values."),
            }),
            "A built-in profile.");
    });
}

}  // namespace tessal_host::protocol::settings::wire
