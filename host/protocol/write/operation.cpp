/*
 * Reads one JSON request of the `write` domain into the matching `Operation` alternative, and
 * builds the schema that describes the same eight requests. `read_operation` checks for an object
 * and looks up `op`, which selects a branch. Each branch then hands its member list to
 * `read_members`, which walks the object once, skips `op` and passes every other member to a
 * reader that fills an optional. Because a missing member is refused before control returns, every
 * optional is filled once a branch dereferences it. `operation_schema` lists its branches in
 * `operation_names` order, with the same member names as the arrays below.
 */
#include "host/protocol/write/operation.hpp"

#include "card/plan/strict.hpp"
#include "host/protocol/common/schema_kit.hpp"

#include <algorithm>
#include <optional>

namespace tessal_host::protocol::write {

namespace kit = common::schema_kit;
namespace strict = tessal_card::plan::strict;
namespace json = tessal_platform::json;
using wire::Read;
using wire::Value;

namespace {

using Names = std::span<const std::string_view>;
// The position of a name in these arrays is the index `read_members` passes to `read_one`.
// `read_shown` needs the digest, revision, slot and settings at indexes 0 to 3 in both prepare and
// publish. No list may exceed four names, the size of the `seen` array.
constexpr std::array<std::string_view, 4> prepare_members = {"volume", "reel", "slot", "settings"};
constexpr std::array<std::string_view, 1> job_members = {"job"};
constexpr std::array<std::string_view, 3> lines_members = {"plan", "start", "count"};
constexpr std::array<std::string_view, 2> agree_members = {"plan", "slots"};
constexpr std::array<std::string_view, 4> publish_members = {"plan", "reel", "slot", "settings"};
constexpr std::array<std::string_view, 1> plan_only = {"plan"};
constexpr std::array<std::string_view, 1> volume_only = {"volume"};

// Turns the digest's own refusal into the reader's error through `common::read::fail`, so a bad
// plan or volume is refused with the digest's words.
Read<text::Digest> digest(const Value& v) {
    auto d = text::Digest::read(v);
    if (!d) return common::read::fail(d.error());
    return std::move(*d);
}

// Range checking is left to `read_unsigned` with an 8-bit bound: 256, -1 and the string "1" are
// refused there. That makes the narrowing cast below lossless.
Read<std::uint8_t> u8(const Value& v) {
    auto n = json::read_unsigned(v, 8);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint8_t>(*n);
}

// Stores a successful read in `out` and passes a refusal through unchanged, leaving `out` empty,
// so each member reader is a single return statement.
template <class T>
Read<void> into(std::optional<T>& out, Read<T> got) {
    if (!got) return std::unexpected(std::move(got).error());
    out = std::move(*got);
    return {};
}

// Reads an operation's members in the order the object holds them, each by
// `read_one(index, value)` as soon as its name is matched; a name the
// operation does not have is refused; once all are read, the first member of
// `names` that was absent is refused.
template <class F>
Read<void> read_members(const Value& v, Names names, F&& read_one) {
    // Indexed by position in `names`, so at most four names can be tracked.
    std::array<bool, 4> seen{};
    for (const auto& [key, value] : v.items()) {
        // `op` was already read by the caller, so it may sit anywhere in the object without
        // counting as unknown.
        if (key == "op") continue;
        auto at = std::find(names.begin(), names.end(), key);
        if (at == names.end()) return std::unexpected(strict::unknown_field(key, names));
        const auto i = static_cast<std::size_t>(at - names.begin());
        // The first bad value ends the walk, so a bad member is reported ahead of any member that
        // is missing.
        if (auto read = read_one(i, value); !read) return read;
        seen[i] = true;
    }
    // Missing members are checked in list order only after the walk. For write.lines with just
    // `plan` and `start`, the refusal is "missing field `count`".
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!seen[i]) return std::unexpected(strict::missing_field(names[i]));
    return {};
}

// On failure this returns from the function that contains it, re-wrapping the error for that
// function's own return type. The caller supplies the trailing semicolon.
#define TESSAL_READ_MEMBERS(object, names, reader) \
    if (auto read = read_members(object, names, reader); !read) return std::unexpected(std::move(read).error())

// The one member of eject, pending and resume.
Read<text::Digest> only_digest(const Value& v, Names names) {
    std::optional<text::Digest> d;
    TESSAL_READ_MEMBERS(v, names, [&](std::size_t, const Value& x) { return into(d, digest(x)); });
    // `d` is always filled here, because the macro returned if the single member was absent or
    // unreadable.
    return std::move(*d);
}

// What prepare and publish share: a digest (`volume` of prepare, `plan` of
// publish), the revision, the slot and the draft.
struct Shown {
    text::Digest digest;
    reel::wire::RevisionRef reel;
    std::uint8_t slot;
    settings::Profile settings;
};

// `names` must list the digest, `reel`, `slot` and `settings` in that order, because the switch
// below dispatches on position.
Read<Shown> read_shown(const Value& v, Names names) {
    std::optional<text::Digest> d;
    std::optional<reel::wire::RevisionRef> ref;
    std::optional<std::uint8_t> slot;
    std::optional<settings::Profile> profile;
    TESSAL_READ_MEMBERS(v, names, [&](std::size_t i, const Value& x) -> Read<void> {
        switch (i) {
        case 0: return into(d, digest(x));
        case 1: return into(ref, reel::wire::read_revision_ref(x));
        case 2: return into(slot, u8(x));
        // Index 3: the draft is read by the settings domain's own reader, so its refusals keep
        // that reader's words.
        default: return into(profile, settings::read_profile(x));
        }
    });
    // Every optional is set here, because `read_members` refused any member that was absent.
    return Shown{std::move(*d), *ref, *slot, std::move(*profile)};
}

}  // namespace

Read<Operation> read_operation(const Value& v) {
    if (!v.is_object())
        return common::read::fail("invalid type: " + json::describe(v) + ", expected a write operation");
    // `op` is found by lookup before the walk, so its position among the members does not matter.
    auto tag = v.find("op");
    if (tag == v.end()) return std::unexpected(strict::missing_field("op"));
    TESSAL_READ(index, common::read::tag_text(*tag, operation_names, "a write operation"));
    // Each case builds the alternative with the same index in `Operation` and `operation_names`.
    switch (index) {
    case 0: {
        TESSAL_READ(s, read_shown(v, prepare_members));
        return op::Prepare{std::move(s.digest), s.reel, s.slot, std::move(s.settings)};
    }
    case 1: {
        std::optional<std::uint32_t> job;
        TESSAL_READ_MEMBERS(v, job_members, [&](std::size_t, const Value& x) { return into(job, common::read::u32(x)); });
        return op::Job{*job};
    }
    case 2: {
        std::optional<text::Digest> plan;
        std::optional<std::uint32_t> start, count;
        TESSAL_READ_MEMBERS(v, lines_members, [&](std::size_t i, const Value& x) -> Read<void> {
            if (i == 0) return into(plan, digest(x));
            // Index 1 is `start` and index 2 is `count`. Neither is range-checked here, so a count
            // of 0 or 129 still reads.
            return into(i == 1 ? start : count, common::read::u32(x));
        });
        return op::Lines{std::move(*plan), *start, *count};
    }
    case 3: {
        std::optional<text::Digest> plan;
        std::optional<wire::Slots> slots;
        TESSAL_READ_MEMBERS(v, agree_members, [&](std::size_t i, const Value& x) -> Read<void> {
            if (i == 0) return into(plan, digest(x));
            return into(slots, wire::read_slots(x));
        });
        return op::Agree{std::move(*plan), std::move(*slots)};
    }
    case 4: {
        TESSAL_READ(s, read_shown(v, publish_members));
        return op::Publish{std::move(s.digest), s.reel, s.slot, std::move(s.settings)};
    }
    case 5: {
        TESSAL_READ(plan, only_digest(v, plan_only));
        return op::Eject{std::move(plan)};
    }
    case 6: {
        TESSAL_READ(volume, only_digest(v, volume_only));
        return op::Pending{std::move(volume)};
    }
    // Index 7, write.resume.
    default: {
        TESSAL_READ(plan, only_digest(v, plan_only));
        return op::Resume{std::move(plan)};
    }
    }
}

// Ranges such as slot 1 to 32 and count 1 to 128 appear only in descriptions. The schema itself
// allows the full u8 and u32 ranges, matching what the reader accepts.
wire::Json operation_schema(wire::Generator& gen) {
    const auto digest_member = [&](std::string name, std::string_view description) {
        return kit::named(std::move(name), text::ref<text::Digest>(gen), description);
    };
    const auto plan = [&] { return digest_member("plan", "The plan."); };
    // `unsigned8` bounds the slot to 0 to 255, the same range `u8` enforces.
    const auto slot = [](std::string_view description) { return kit::named("slot", kit::unsigned8(), description); };
    return schema::one_of(
        {
            schema::variant(
                "op", "write.prepare",
                {digest_member("volume", "The card, by its volume key."),
                 kit::named("reel", reel::wire::revision_ref_schema(gen), "The revision the window shows."),
                 slot("The slot, 1 to 32."),
                 kit::named("settings", settings::profile_schema(gen),
                            "The settings draft: only the keys it names; empty leaves `options.txt` alone.")},
                "Read the card, render the shown revision and compile a plan that writes it to `slot`\n"
                "with the settings draft applied to the card's own `options.txt`."),
            schema::variant("op", "write.job", {kit::u32("job", "The job.")}, "How a write job stands."),
            schema::variant("op", "write.lines",
                            {plan(), kit::u32("start", "The first line, from 0."),
                             kit::u32("count", "How many, 1 to 128.")},
                            "A page of a held plan's review lines."),
            schema::variant("op", "write.agree",
                            {plan(), kit::named("slots", wire::slots_schema(gen), "The slots agreed to.")},
                            "The held plan made again with agreement to replace the files in `slots`."),
            schema::variant(
                "op", "write.publish",
                {plan(),
                 kit::named("reel", reel::wire::revision_ref_schema(gen),
                            "The revision the window shows: it must still be the one the plan writes."),
                 slot("The slot the window shows: it must still be the plan's."),
                 kit::named("settings", settings::profile_schema(gen),
                            "The settings draft the window shows: it must still be the plan's (CTRL-RTRIP-02).")},
                "Write a reviewed plan, read it back, verify it after a read-only remount and snapshot it,\n"
                "only while what the window shows (revision, slot and settings draft) is what the plan binds."),
            schema::variant("op", "write.eject", {plan()}, "Eject the card a plan wrote."),
            schema::variant("op", "write.pending", {digest_member("volume", "The card, by its volume key.")},
                            "The writes Tessal started on this card that did not end written."),
            schema::variant("op", "write.resume", {plan()}, "Continue a write that did not end written."),
        },
        "An operation of the `write` domain.");
}

}  // namespace tessal_host::protocol::write
