/*
 * Reads one `cardset` request from a parsed JSON value, and describes the same seven requests as a
 * schema. read_operation first maps the "op" tag to its position in operation_names. It then reads
 * that branch's members strictly through kit::members, with a lambda that stores each member into
 * an optional by its position. The case numbers, the order of operation_names and the order of the
 * Operation variant must stay aligned. operation_schema lists the variants in the same order and
 * marks the export's destination optional, as the reader does.
 */
#include "host/protocol/cardset/operation.hpp"

#include "host/protocol/cardset/read_kit.hpp"
#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::cardset {

namespace sk = common::schema_kit;
namespace kit = wire::kit;
using wire::Read;
using wire::Value;

namespace {

// A member's index in these arrays is the `i` the reader lambdas receive, so their i == 0/1/2
// branches depend on this order.
constexpr std::array<std::string_view, 0> no_members = {};
constexpr std::array<std::string_view, 2> create_members = {"name", "fill"};
constexpr std::array<std::string_view, 3> edit_members = {"set", "revision", "edit"};
constexpr std::array<std::string_view, 3> plan_members = {"set", "revision", "card"};
constexpr std::array<std::string_view, 4> export_members = {"set", "revision", "destination", "card"};
// Aligned by position with export_members: only the third member, "destination", may be absent.
constexpr std::array<bool, 4> destination_optional = {false, false, true, false};
constexpr std::array<std::string_view, 1> job_members = {"job"};

// Expands to an if with an initializer that returns the reader's error from the enclosing
// function. It reads `v` from the caller's scope, and __VA_OPT__ forwards the optional-flags array
// only when one is given.
#define TESSAL_MEMBERS(names, reader, ...)                                         \
    if (auto read = kit::members(v, "op", names, reader __VA_OPT__(, ) __VA_ARGS__); !read) \
    return std::unexpected(std::move(read).error())

}  // namespace

Read<Operation> read_operation(const Value& v) {
    // index is the tag's position in operation_names: 0 open, 1 create, 2 edit, 3 plan, 4 export,
    // 5 progress, 6 cancel.
    TESSAL_READ(index, kit::tag(v, "op", operation_names, "Operation"));
    switch (index) {
    case 0: {
        // With no members allowed, any field at all is refused; the test expects "there are no
        // fields".
        TESSAL_MEMBERS(no_members, [](std::size_t, const Value&) -> Read<void> { return {}; });
        return op::Open{};
    }
    case 1: {
        std::optional<wire::SetName> name;
        std::optional<bool> fill;
        TESSAL_MEMBERS(create_members, [&](std::size_t i, const Value& x) -> Read<void> {
            if (i == 0) return kit::into(name, wire::read_set_name(x));
            return kit::into(fill, wire::read_bool(x));
        });
        // The plain dereferences rely on kit::members failing on a missing required member (the
        // test expects "missing field `fill`"), so both optionals hold values here.
        return op::Create{std::move(*name), *fill};
    }
    case 2: {
        std::optional<wire::SetId> set;
        std::optional<std::uint32_t> revision;
        std::optional<wire::SetEdit> edit;
        TESSAL_MEMBERS(edit_members, [&](std::size_t i, const Value& x) -> Read<void> {
            if (i == 0) return kit::into(set, wire::read_set_id(x));
            if (i == 1) return kit::into(revision, wire::read_u32(x));
            return kit::into(edit, wire::read_set_edit(x));
        });
        return op::Edit{std::move(*set), *revision, std::move(*edit)};
    }
    case 3: {
        std::optional<wire::SetId> set;
        std::optional<std::uint32_t> revision;
        std::optional<wire::CardChoice> card;
        TESSAL_MEMBERS(plan_members, [&](std::size_t i, const Value& x) -> Read<void> {
            if (i == 0) return kit::into(set, wire::read_set_id(x));
            if (i == 1) return kit::into(revision, wire::read_u32(x));
            return kit::into(card, wire::read_card_choice(x));
        });
        return op::Plan{std::move(*set), *revision, *card};
    }
    case 4: {
        std::optional<wire::SetId> set;
        std::optional<std::uint32_t> revision;
        std::optional<text::HostPath> destination;
        std::optional<wire::CardChoice> card;
        TESSAL_MEMBERS(
            export_members,
            [&](std::size_t i, const Value& x) -> Read<void> {
                if (i == 0) return kit::into(set, wire::read_set_id(x));
                if (i == 1) return kit::into(revision, wire::read_u32(x));
                if (i == 2) return kit::into(destination, wire::read_host_path(x));
                return kit::into(card, wire::read_card_choice(x));
            },
            destination_optional);
        // destination is moved as an optional and stays empty when absent; the other three members
        // are required.
        return op::Export{std::move(*set), *revision, std::move(destination), *card};
    }
    // Progress and cancel share the single "job" member, so one branch reads it and index 5
    // chooses ExportStatus; any other index here gives ExportCancel.
    default: {
        std::optional<std::uint32_t> job;
        TESSAL_MEMBERS(job_members, [&](std::size_t, const Value& x) { return kit::into(job, wire::read_u32(x)); });
        if (index == 5) return op::ExportStatus{*job};
        return op::ExportCancel{*job};
    }
    }
}

// The set, card and job lambdas build a fresh member schema each time they are called, so the
// repeated members need no shared copies.
wire::Json operation_schema(wire::Generator& gen) {
    const auto set = [&] { return sk::named("set", wire::set_id_schema(gen), "The set."); };
    const auto card = [&](std::string_view d) { return sk::named("card", wire::card_choice_schema(gen), d); };
    const auto job = [] { return sk::u32("job", "The job `cardset.export` named."); };
    // The variants follow the order of operation_names, which makes the schema's branches line up
    // with the reader's indices.
    return schema::one_of(
        {
            schema::variant("op", "cardset.open", {}, "The project's reels and card sets."),
            schema::variant("op", "cardset.create",
                            {sk::named("name", wire::set_name_schema(gen), "Its name."),
                             sk::flag("fill", "Fill it from the project's reels.")},
                            "Make a card set: empty, or with `fill` holding the project's reels in their order in slots\n"
                            "1 to 32 (lane PJ4), as the window's New Card Set does."),
            schema::variant("op", "cardset.edit",
                            {set(), sk::u32("revision", "The revision the window saw; a different one is refused as stale."),
                             sk::named("edit", wire::set_edit_schema(gen), "The change.")},
                            "Change a card set the window saw at `revision`."),
            schema::variant("op", "cardset.plan",
                            {set(), sk::u32("revision", "The revision the window saw."), card("The card chosen.")},
                            "Plan a set's revision on a card."),
            sk::optional(
                schema::variant("op", "cardset.export",
                                {set(), sk::u32("revision", "The revision the window saw."),
                                 sk::named("destination", text::ref<text::HostPath>(gen),
                                           "The parent selected in the native folder picker by Electron main."),
                                 card("The card chosen: an export refuses a set whose plan has a problem.")},
                                "Start exporting a set's revision to a folder of slot files, in a thread of the host's own."),
                {"destination"}),
            schema::variant("op", "cardset.progress", {job()}, "How a started export stands."),
            schema::variant("op", "cardset.cancel", {job()},
                            "Cancel a running export. It leaves nothing behind unless it had already published."),
        },
        "An operation of the `cardset` domain.");
}

}  // namespace tessal_host::protocol::cardset
