/*
 * Turns the JSON of a `project.reel` request into a ReelChange, writes the reel list, the kept
 * removed reel and a change's outcome as JSON, and builds the schemas that describe those shapes.
 * read_change finds the "change" tag's position in change_names, then uses that same index into
 * members_of to allow and require fields and in its switch to build the alternative, so those
 * three orders must agree with ReelChange. Each writer emits a tag member, "removed" or "outcome",
 * with the words of the matching schema variant. Each schema function registers its shape through
 * gen.ref, and the larger shapes call the smaller ones with the generator they are handed.
 */
#include "host/protocol/project/reels.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/project/wire/words.hpp"
#include "reel/overload.hpp"

#include <optional>
#include <span>

namespace tessal_host::protocol::project::reels {

namespace kit = common::schema_kit;
namespace json = tessal_platform::json;
using tessal_reel::Overload;
using Value = json::Value;

namespace {

// The writer indexes this by a ReelRefusal's numeric value, so the order must follow the
// enumerators: unknown_reel is 0 and exhausted is 6. A new refusal needs its name here in the same
// place.
constexpr std::array<std::string_view, 7> refusal_names = {
    "unknown_reel", "last_reel", "too_many_reels", "nothing_removed", "importing", "recovery_pending", "exhausted",
};
constexpr std::array<std::string_view, 0> no_members = {};
constexpr std::array<std::string_view, 1> reel_only = {"reel"};
constexpr std::array<std::string_view, 2> reel_and_name = {"reel", "name"};
// One entry per change_names entry, in the same order: choose, duplicate and remove take "reel",
// rename takes "reel" and "name", new and restore take nothing.
constexpr std::span<const std::string_view> members_of[] = {reel_only,     no_members, reel_only,
                                                            reel_and_name, reel_only,  no_members};

}  // namespace

std::expected<ReelChange, std::string> read_change(const Value& v) {
    using Fail = std::unexpected<std::string>;
    // The message names the expected shape, an internally tagged enum.
    if (!v.is_object()) return Fail(wire::words::invalid_type(v, "internally tagged enum ReelChange"));
    auto tag = v.find("change");
    if (tag == v.end()) return Fail(wire::words::missing("change"));
    // Yields the tag's position in change_names, or the reader's words for a tag that is not one
    // of them.
    auto variant = wire::words::variant_name(*tag, change_names);
    if (!variant) return Fail(std::move(variant).error());
    const auto members = members_of[*variant];

    std::optional<std::uint32_t> reel;
    std::optional<text::Label> name;
    // Every key besides "change" must be one this alternative takes; the first other key fails
    // with the allowed ones listed, so {"change":"new","reel":1} is refused.
    for (const auto& [key, value] : v.items()) {
        if (key == "change") continue;
        if (std::find(members.begin(), members.end(), key) == members.end())
            return Fail(wire::words::unknown_field(key, members));
        if (key == "reel") {
            // The cast relies on read_unsigned having been asked for 32 bits.
            auto n = json::read_unsigned(value, 32);
            if (!n) return Fail(n.error().text());
            reel = static_cast<std::uint32_t>(*n);
        } else {
            auto label = text::Label::read(value);
            if (!label) return Fail(std::move(label).error());
            name = std::move(*label);
        }
    }
    // Presence is checked after the loop, so an unknown field is reported ahead of a missing one;
    // {"change":"rename","reel":3} fails with missing("name").
    for (auto member : members) {
        if (member == "reel" && !reel) return Fail(wire::words::missing("reel"));
        if (member == "name" && !name) return Fail(wire::words::missing("name"));
    }
    // Case numbers are change_names positions; the dereferences rest on the presence check above,
    // and default stands for 5, restore.
    switch (*variant) {
    case 0: return change::Choose{*reel};
    case 1: return change::New{};
    case 2: return change::Duplicate{*reel};
    case 3: return change::Rename{*reel, std::move(*name)};
    case 4: return change::Remove{*reel};
    default: return change::Restore{};
    }
}

// Each row's members go out in a fixed order, with slots always present as an array, empty when no
// card set holds the reel.
void write(Writer& w, const ReelRows& rows) {
    w.begin_array();
    for (const auto& row : rows) {
        w.begin_object();
        w.member("reel", row.reel);
        w.member_string("name", row.name.str());
        w.member("splices", row.splices);
        w.member("frames", row.frames);
        w.member_bool("edited", row.edited);
        w.key("slots");
        w.begin_array();
        for (const auto& slot : row.slots) {
            w.begin_object();
            w.member_string("set", slot.set.str());
            w.member("slot", slot.slot);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
}

// One object tagged by "removed": "none" alone, or "kept" with the reel, its name and the count.
void write(Writer& w, const RemovedReel& removed) {
    w.begin_object();
    std::visit(Overload{
                   [&](const removed::None&) { w.member_string("removed", "none"); },
                   [&](const removed::Kept& k) {
                       w.member_string("removed", "kept");
                       w.member("reel", k.reel);
                       w.member_string("name", k.name.str());
                       w.member("count", k.count);
                   },
               },
               removed);
    w.end_object();
}

// Tagged by "outcome"; a refusal is written as its word from refusal_names.
void write(Writer& w, const ReelChanged& changed) {
    w.begin_object();
    std::visit(Overload{
                   [&](const changed::Changed& c) {
                       w.member_string("outcome", "changed");
                       w.member("edited", c.edited);
                       w.member("reel", c.reel);
                   },
                   [&](const changed::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.member_string("reason", refusal_names[static_cast<std::size_t>(r.reason)]);
                   },
               },
               changed);
    w.end_object();
}

// Field names and types match what the rows writer emits for each slot.
Json slot_holding_schema(Generator& gen) {
    return gen.ref("SlotHolding", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("set", text::ref<text::Label>(g), "The card set's name."),
                                     {"slot", schema::described(kit::unsigned8(), "The slot, 1 to 32.")},
                                 }),
                                 "A slot of a card set that holds a reel.");
    });
}

// Bound by max_slots, the cap list applies to each row's slots.
Json slots_holding_schema(Generator& gen) {
    return gen.ref("SlotsHolding", [](Generator& g) { return kit::array(slot_holding_schema(g), max_slots); });
}

Json reel_row_schema(Generator& gen) {
    return gen.ref("ReelRow", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::u32("reel", "The reel's id: it never changes, and an unnamed reel is shown by it (\"Reel 3\")."),
                kit::named("name", text::ref<text::Label>(g), "Its name, or empty when it has none."),
                kit::u32("splices", "Its splices."),
                kit::u32("frames", "Its output length in frames at 48 kHz."),
                kit::flag("edited", "Whether it is the reel under edit."),
                kit::named("slots", slots_holding_schema(g), "The slots of the project's card sets that hold it."),
            }),
            "One reel of the document.");
    });
}

// Bound by max_rows, the same cap as list's rows.
Json reel_rows_schema(Generator& gen) {
    return gen.ref("ReelRows", [](Generator& g) { return kit::array(reel_row_schema(g), max_rows); });
}

// Variant tags and members match the RemovedReel writer.
Json removed_reel_schema(Generator& gen) {
    return gen.ref("RemovedReel", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("removed", "none", {}, "None is kept: Undo Remove Reel has nothing to put back."),
                schema::variant("removed", "kept",
                                {kit::u32("reel", "Its id."),
                                 kit::named("name", text::ref<text::Label>(g), "Its name, or empty."),
                                 kit::u32("count", "How many removed reels are kept, it among them.")},
                                "The most recently removed reel."),
            },
            "The reel Undo Remove Reel would put back, if one is kept.");
    });
}

// Variants in change_names order, each with the members members_of allows; read_change enforces
// what this describes.
Json reel_change_schema(Generator& gen) {
    return gen.ref("ReelChange", [](Generator& g) {
        // A factory, so each variant that takes a reel gets its own freshly built member.
        const auto reel = [] { return kit::u32("reel", "The reel."); };
        return schema::one_of(
            {
                schema::variant("change", "choose", {reel()},
                                "Put a reel under edit; the one under edit now keeps its steps."),
                schema::variant("change", "new", {}, "An empty reel after the last, put under edit."),
                schema::variant("change", "duplicate", {reel()},
                                "A copy of a reel as it is now, right after it, put under edit."),
                schema::variant("change", "rename",
                                {reel(), kit::named("name", text::ref<text::Label>(g), "The name.")},
                                "Name a reel; an empty name takes its name away."),
                schema::variant("change", "remove", {reel()},
                                "Remove a reel, keeping it for Undo Remove Reel until the document closes."),
                schema::variant("change", "restore", {},
                                "Put the most recently removed reel back where it stood, under edit."),
            },
            "A change of the document's reel list.");
    });
}

// The words in the same order as ReelRefusal and refusal_names.
Json reel_refusal_schema(Generator& gen) {
    return gen.ref("ReelRefusal", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unknown_reel", "No reel of the document has that id."),
                kit::word("last_reel", "A document keeps at least one reel."),
                kit::word("too_many_reels", "The document holds 256 reels."),
                kit::word("nothing_removed", "No removed reel is kept."),
                kit::word("importing", "Files are still being added; the list waits for them."),
                kit::word("recovery_pending", "A recovery is on offer: nothing changes until the musician chooses."),
                kit::word("exhausted", "The reel or revision ids ran out."),
            },
            "Why a change of the reel list was not made.");
    });
}

// Mirrors the ReelChanged writer: "changed" with edited and reel, or "refused" with a reason from
// the refusal schema.
Json reel_changed_schema(Generator& gen) {
    return gen.ref("ReelChanged", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "changed",
                                {kit::u32("edited", "The reel under edit."),
                                 kit::u32("reel", "The reel made (New, Duplicate, Restore) or named (Choose, Rename, "
                                                  "Remove).")},
                                "Made: the reel under edit now, and the reel the change made or named."),
                schema::variant("outcome", "refused", {kit::named("reason", reel_refusal_schema(g), "Why.")},
                                "Not made; nothing changed."),
            },
            "What a change of the reel list did.");
    });
}

}  // namespace tessal_host::protocol::project::reels
