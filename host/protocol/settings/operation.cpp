/*
 * Decodes a `settings` request into an `Operation` and describes the same shapes as JSON schema.
 * Each reader first picks its branch from a tag (`op`, or `entry` for a chord's start) through
 * `tagged`, which also binds the object's members to that branch's member list. The branch then
 * reads those members by their position in the list. The member tables below run parallel to
 * `operation_names` and `chord_from_names`, so the index the tag yields selects both the member
 * list and the `switch` case. The schema functions restate the same branches and members for the
 * contract.
 */
#include "host/protocol/settings/operation.hpp"

#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::settings {

namespace kit = common::schema_kit;
namespace read = common::read;
namespace json = tessal_platform::json;
using read::Fields;
using wire::Read;
using wire::Value;

namespace {

// Member lists, one per entry of `operation_names` and in the same order. A name's position here
// is the index the readers pass to `Fields`; for example, preview's `profile` is read as member 1.
constexpr std::array<std::string_view, 0> no_members = {};
constexpr std::array<std::string_view, 1> chord_members = {"from"};
constexpr std::array<std::string_view, 1> volume_only = {"volume"};
constexpr std::array<std::string_view, 3> preview_members = {"sha256", "profile", "volume"};

constexpr std::span<const std::string_view> members_of[] = {
    no_members, chord_members, volume_only, preview_members, volume_only,
};
// Adding an operation name without its member list fails to compile here, but the order of the two
// still has to be kept by hand.
static_assert(std::size(members_of) == operation_names.size());

// The chord entry tags and, in the same order, each tag's members. `direction` is both a tag and a
// member.
constexpr std::array<std::string_view, 3> chord_from_names = {"ratio", "semitones", "direction"};
constexpr std::array<std::string_view, 1> ratio_members = {"text"};
constexpr std::array<std::string_view, 2> semitones_members = {"semitones", "direction"};
constexpr std::array<std::string_view, 2> direction_members = {"ratio", "direction"};
constexpr std::span<const std::string_view> chord_members_of[] = {ratio_members, semitones_members, direction_members};

// Turns the digest reader's own error into a read failure, so it can be passed to `Fields::with`
// like the other readers.
Read<text::Digest> digest(const Value& v) {
    auto d = text::Digest::read(v);
    if (!d) return read::fail(d.error());
    return std::move(*d);
}

// An optional member: absent is none; present, it must read (null too).
Read<std::optional<text::Digest>> optional_digest(const Fields& f, std::size_t i) {
    const Value* v = f.find(i);
    if (!v) return std::optional<text::Digest>();
    TESSAL_READ(d, digest(*v));
    return std::optional<text::Digest>(std::move(d));
}

// Reads the tag to find the branch among `names`, reports it through `index`, and returns the
// object's fields checked against that branch's members. `index` is written only when the tag
// reads, and the callers switch on it only after `TESSAL_READ` has passed.
Read<Fields> tagged(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                    std::string_view what, std::span<const std::span<const std::string_view>> members,
                    std::size_t& index) {
    TESSAL_READ(i, read::tag_member(v, tag, names, what, what));
    index = i;
    return Fields::object(v, tag, members[i]);
}

}  // namespace

// The `switch` cases follow `chord_from_names`: 0 is `ratio`, 1 is `semitones`, and the default is
// index 2, `direction`.
Read<ChordFrom> read_chord_from(const Value& v) {
    std::size_t index = 0;
    TESSAL_READ(f, tagged(v, "entry", chord_from_names, "a chord entry", chord_members_of, index));
    switch (index) {
    case 0: {
        TESSAL_READ(text, f.with(0, wire::read_value_text));
        return chord_from::Ratio{std::move(text)};
    }
    case 1: {
        // Any 32-bit count is read here; a count such as 60 or −49 passes and is judged later.
        TESSAL_READ(count, f.i32(0));
        TESSAL_READ(direction, f.with(1, wire::read_direction));
        return chord_from::Semitones{count, direction};
    }
    default: {
        TESSAL_READ(ratio, f.with(0, wire::read_ratio));
        TESSAL_READ(direction, f.with(1, wire::read_direction));
        return chord_from::Direction{ratio, direction};
    }
    }
}

// The cases follow `operation_names`, and the default is index 4, `settings.read_card`. Member
// positions come from `members_of`.
Read<Operation> read_operation(const Value& v) {
    std::size_t index = 0;
    TESSAL_READ(f, tagged(v, "op", operation_names, "a settings operation", members_of, index));
    switch (index) {
    case 0: return op::Catalog{};
    case 1: {
        TESSAL_READ(from, f.with(0, read_chord_from));
        return op::Chord{std::move(from)};
    }
    case 2: {
        // An absent member gives `Open` with no volume; a present `null` is refused by the digest
        // reader.
        TESSAL_READ(volume, optional_digest(f, 0));
        return op::Open{std::move(volume)};
    }
    case 3: {
        TESSAL_READ(sha256, f.with(0, digest));
        TESSAL_READ(profile, f.with(1, read_profile));
        TESSAL_READ(volume, optional_digest(f, 2));
        return op::Preview{std::move(sha256), std::move(profile), std::move(volume)};
    }
    default: {
        // Here `volume` is required: `f.with` reads it as a plain digest, unlike the open and
        // preview branches.
        TESSAL_READ(volume, f.with(0, digest));
        return op::ReadCard{std::move(volume)};
    }
    }
}

// Returns a reference to the `ChordFrom` definition the lambda describes. Each variant lists the
// same members the reader accepts for that tag.
wire::Json chord_from_schema(wire::Generator& gen) {
    return gen.ref("ChordFrom", [](wire::Generator& g) {
        return schema::one_of(
            {
                schema::variant("entry", "ratio",
                                {kit::named("text", wire::value_text_schema(g),
                                            "The text; `1,5` and `1.5` both mean one and a half.")},
                                "Text typed into the ratio field."),
                schema::variant("entry", "semitones",
                                {kit::i32("semitones", "The count, \u221248 to 48."),
                                 kit::named("direction", wire::direction_schema(g), "The direction.")},
                                "A semitone count and a direction."),
                schema::variant("entry", "direction",
                                {kit::named("ratio", wire::ratio_schema(g), "The ratio, as the engine wrote it."),
                                 kit::named("direction", wire::direction_schema(g), "The direction to give it.")},
                                "A ratio whose direction is set."),
            },
            "What a chord conversion starts from.");
    });
}

// Has no named definition of its own. Open and preview are wrapped by `kit::optional` with
// `volume`, the member their readers take through `optional_digest`; every other member is one the
// reader requires.
wire::Json operation_schema(wire::Generator& gen) {
    // Each digest member refers to the shared `Digest` definition with its own description.
    const auto digest_member = [&](std::string name, std::string_view description) {
        return kit::named(std::move(name), text::ref<text::Digest>(gen), description);
    };
    return schema::one_of(
        {
            schema::variant("op", "settings.catalog", {}, "The MG204 keys, groups, limits and built-in profiles."),
            schema::variant("op", "settings.chord",
                            {kit::named("from", chord_from_schema(gen), "What to convert.")},
                            "Convert a chord entry, a semitone count or a direction."),
            kit::optional(schema::variant("op", "settings.open",
                                          {digest_member("volume", "The selected mounted card, or the last learned "
                                                                   "file when absent.")},
                                          "The settings file the host gives."),
                          {"volume"}),
            kit::optional(
                schema::variant("op", "settings.preview",
                                {digest_member("sha256", "The SHA-256 of the file the window last saw."),
                                 kit::named("profile", profile_schema(gen), "The keys to change; it names only those."),
                                 digest_member("volume", "The mounted card this read came from, when one was selected.")},
                                "Apply a profile to the file named by its SHA-256, without writing anything."),
                {"volume"}),
            schema::variant("op", "settings.read_card",
                            {digest_member("volume", "The card, by the key `card.volumes` gave it.")},
                            "Read the settings file of the card `volume` names, read-only and under the card act, so\n"
                            "`settings.open` gives it (ST2)."),
        },
        "An operation of the `settings` domain.");
}

}  // namespace tessal_host::protocol::settings
