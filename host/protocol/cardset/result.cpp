/*
 * Writes the JSON answers of the cardset operations and builds the JSON Schema that describes
 * them. Each answer type has a writer here and a matching schema builder; tags ("state",
 * "outcome", "op"), member names and nesting must agree between the two, so a change to one needs
 * the same change in the other. encode hands each result to the shared answer writer with a
 * visitor that fills in the operation's single member, and result_schema lists the same operations
 * as "op"-tagged variants. Schema pieces are registered through Generator::ref under a name, which
 * places them in the schema's definitions.
 */
#include "host/protocol/cardset/result.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/settings/profile.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::cardset {

namespace sk = common::schema_kit;
using tessal_reel::Overload;
using wire::Generator;
using wire::Json;
using wire::Writer;

namespace wire {

namespace {

// The reel's state is a nested object with its own "state" tag, e.g.
// {"reel":1,"name":"","state":{"state":"ready","frames":300,"splices":3}}. The else branch takes
// the only other alternative, Refused.
void write_reel(Writer& w, const ReelInfo& r) {
    w.begin_object();
    w.member("reel", r.reel);
    w.member_string("name", r.name.str());
    w.key("state");
    w.begin_object();
    if (const auto* ready = std::get_if<reel_state::Ready>(&r.state)) {
        w.member_string("state", "ready");
        w.member("frames", ready->frames);
        w.member("splices", ready->splices);
    } else {
        w.member_string("state", "refused");
        w.member_string("reason", std::get<reel_state::Refused>(r.state).reason.str());
    }
    w.end_object();
    w.end_object();
}

// Assignments are written in the order the set holds them; the schema describes that as slot
// order.
void write_set(Writer& w, const SetInfo& s) {
    w.begin_object();
    w.member_string("id", s.id.text);
    w.member_string("name", s.name.text);
    w.member("revision", s.revision);
    w.key("assignments");
    w.begin_array();
    for (const auto& a : s.assignments) {
        w.begin_object();
        w.member("slot", a.slot);
        w.member("reel", a.reel);
        w.member("reserve_frames", a.reserve_frames);
        w.end_object();
    }
    w.end_array();
    w.key("settings");
    w.begin_object();
    // A set with no profile still gets a settings object, tagged "none", so the member the schema
    // requires is always present.
    if (s.settings) {
        w.member_string("state", "profile");
        // The entries are written by the settings protocol's member writer into this same object,
        // after the tag.
        settings::member_entries(w, *s.settings);
    } else {
        w.member_string("state", "none");
    }
    w.end_object();
    w.end_object();
}

// Used for variants with no members: the object holds only its tag.
void tag_only(Writer& w, std::string_view tag, std::string_view value) {
    w.begin_object();
    w.member_string(tag, value);
    w.end_object();
}

}  // namespace

// Each ProjectState alternative becomes one object whose "state" member names it; only unreadable
// and ready add members.
void write(Writer& w, const ProjectState& state) {
    std::visit(Overload{
                   [&](const project_state::Absent&) { tag_only(w, "state", "absent"); },
                   [&](const project_state::Refused&) { tag_only(w, "state", "refused"); },
                   [&](const project_state::Unreadable& u) {
                       w.begin_object();
                       w.member_string("state", "unreadable");
                       w.member_string("detail", u.detail.str());
                       w.end_object();
                   },
                   [&](const project_state::Ready& r) {
                       w.begin_object();
                       w.member_string("state", "ready");
                       w.key("reels");
                       w.begin_array();
                       // Reels and sets go out in the order the Ready state holds them, which
                       // state.cpp fills in project order.
                       for (const auto& reel : r.reels) write_reel(w, reel);
                       w.end_array();
                       w.key("sets");
                       w.begin_array();
                       for (const auto& set : r.sets) write_set(w, set);
                       w.end_array();
                       w.end_object();
                   },
                   [&](const project_state::TooLarge&) { tag_only(w, "state", "too_large"); },
               },
               state);
}

// The enclosing object is opened before the visit and closed after it, so each branch writes only
// its own members; a refusal writes its Reason under "reason" with outcome "refused".
void write(Writer& w, const Changed& changed) {
    w.begin_object();
    std::visit(Overload{
                   [&](const changed::Edited& e) {
                       w.member_string("outcome", "edited");
                       w.key("project");
                       write(w, e.project);
                   },
                   [&](const changed::Unchanged& u) {
                       w.member_string("outcome", "unchanged");
                       w.key("project");
                       write(w, u.project);
                   },
                   [&](const changed::Created& c) {
                       w.member_string("outcome", "created");
                       w.key("project");
                       write(w, c.project);
                       // The new set's id follows the project state, under "set".
                       w.member_string("set", c.set.text);
                   },
                   [&](const Reason& r) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, r);
                   },
               },
               changed);
    w.end_object();
}

namespace {

// Nests ReelInfo, ReelState, SetInfo, AssignmentInfo and SettingsInfo as named definitions inside
// ProjectState; its lists are bounded at 256 reels, 64 sets, 32 assignments and 16 profile
// entries.
Json project_state_schema(Generator& gen) {
    return gen.ref("ProjectState", [](Generator& g) {
        Json reel = g.ref("ReelInfo", [](Generator& g2) {
            Json state = g2.ref("ReelState", [](Generator& g3) {
                // The variant tags mirror write_reel: "ready" with frames and splices, "refused"
                // with a reason.
                return schema::one_of(
                    {schema::variant("state", "ready",
                                     {sk::u32("frames", "Output frames at 48 kHz."),
                                      u16_member("splices", "Splices, 0 for an empty reel.")},
                                     "The reel renders: its output length and splices."),
                     schema::variant("state", "refused",
                                     {sk::named("reason", text::ref<text::Detail>(g3), "Why, in words.")},
                                     "The reel cannot be rendered.")},
                    "What a reel is, for planning.");
            });
            return schema::described(
                schema::object({sk::u32("reel", "The reel's id."),
                                sk::named("name", text::ref<text::Label>(g2),
                                          "Its name, or empty when it has none (lane PJ4): the window shows \"Reel N\" "
                                          "then."),
                                sk::named("state", state, "What it is.")}),
                "One reel of the project.");
        });
        Json set = g.ref("SetInfo", [](Generator& g2) {
            Json assignment = g2.ref("AssignmentInfo", [](Generator&) {
                // The reserve is a 32-bit integer capped at 8388608, one of the few uint32
                // maximums schema_test accepts.
                Json reserve = schema::unsigned32();
                reserve["maximum"] = 8388608;
                return schema::described(
                    schema::object({slot_member("slot", "The slot, 1 to 32."), sk::u32("reel", "The reel in it."),
                                    {"reserve_frames",
                                     schema::described(reserve, "The recording-space reservation, in frames: a "
                                                                "planning limit, never audio.")}}),
                    "One slot of a card set.");
            });
            Json settings_info = g2.ref("SettingsInfo", [](Generator& g3) {
                return schema::one_of(
                    {schema::variant("state", "none", {}, "The set names no settings."),
                     schema::variant("state", "profile",
                                     {list_member("entries", settings::wire::profile_entry_schema(g3), 16,
                                                  "The entries, in order.")},
                                     "The set's profile: only the keys it names.")},
                    "A set's settings profile, if it has one.");
            });
            return schema::described(
                schema::object({sk::named("id", set_id_schema(g2), "The set's stable id."),
                                sk::named("name", set_name_schema(g2), "Its name."),
                                sk::u32("revision", "Its current revision number."),
                                list_member("assignments", assignment, 32, "Its assignments, in slot order."),
                                sk::named("settings", settings_info, "Its settings profile.")}),
                "One card set at its current revision.");
        });
        // The five variants match the five branches of write(ProjectState) and the alternatives of
        // ProjectState, tag for tag.
        return schema::one_of(
            {
                schema::variant("state", "absent", {}, "No project is given to the host: a release build, or none named."),
                schema::variant("state", "refused", {},
                                "The named folder is, or leads into, a card volume; it was not touched."),
                schema::variant("state", "unreadable",
                                {sk::named("detail", text::ref<text::Detail>(g), "Why, in words.")},
                                "The project could not be read."),
                schema::variant("state", "ready",
                                {list_member("reels", reel, 256, "The reels, at most 256."),
                                 list_member("sets", set, 64, "The card sets, at most 64, in id order.")},
                                "The project's reels and card sets."),
                schema::variant("state", "too_large", {}, "The project has more reels or sets than one answer lists."),
            },
            "What the host can tell about the project.");
    });
}

Json changed_schema(Generator& gen) {
    // Each of the three project-carrying variants reaches ProjectState through
    // project_state_schema under the one ProjectState name; the description's two embedded line
    // feeds are counted by schema_test.
    return gen.ref("Changed", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "edited",
                                {sk::named("project", project_state_schema(g), "The project as it now is.")},
                                "The set was changed in the open project, which now holds unsaved work."),
                schema::variant("outcome", "unchanged",
                                {sk::named("project", project_state_schema(g), "The project as it is.")},
                                "The change was already there: nothing changed and no revision number was used."),
                schema::variant("outcome", "created",
                                {sk::named("project", project_state_schema(g), "The project as it now is."),
                                 sk::named("set", set_id_schema(g), "The new set.")},
                                "A card set was made in the open project, which now holds unsaved work."),
                schema::variant("outcome", "refused", {sk::named("reason", reason_schema(g), "Why.")},
                                "Nothing changed."),
            },
            "The answer to an operation that changes a project's card sets. A change is made in the open\n"
            "project and is not saved: the project holds it as unsaved work, as it holds a reel edit, until\n"
            "Save, Save As or Collect writes it (ADR 0029 \u00a74).");
    });
}

}  // namespace
}  // namespace wire

// The shared answer writer receives operation_names and this visitor; each branch writes the one
// member that follows the operation's tag, as a key and then its value.
std::string encode(const OperationResult& r) {
    std::string out;
    Writer w(out);
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::Open& o) {
            w.key("project");
            wire::write(w, o.project);
        },
        [&](const result::Create& c) {
            w.key("outcome");
            wire::write(w, c.outcome);
        },
        [&](const result::Edit& e) {
            w.key("outcome");
            wire::write(w, e.outcome);
        },
        [&](const result::Plan& p) {
            w.key("outcome");
            wire::plan::write(w, p.outcome);
        },
        [&](const result::Export& e) {
            w.key("outcome");
            wire::export_::write(w, e.outcome);
        },
        [&](const result::Progress& p) {
            w.key("progress");
            wire::export_::write(w, p.progress);
        },
        [&](const result::Cancel& c) { w.member_bool("cancelled", c.cancelled); },
    });
    return out;
}

// one builds an "op"-tagged variant with exactly one required member; the seven entries follow
// OperationResult's order and use the member names that encode writes.
Json result_schema(Generator& gen) {
    const auto one = [](std::string_view op, std::string name, Json ref, std::string_view member_description,
                        std::string_view description) {
        return schema::variant("op", op, {sk::named(std::move(name), std::move(ref), member_description)},
                               description);
    };
    // Cancellation's member is a plain boolean, the one member here not drawn from a named
    // definition.
    return schema::one_of(
        {
            one("cardset.open", "project", wire::project_state_schema(gen), "Its reels and card sets, or why there are none.",
                "The project."),
            one("cardset.create", "outcome", wire::changed_schema(gen), "What happened.", "A creation."),
            one("cardset.edit", "outcome", wire::changed_schema(gen), "What happened.", "An edit."),
            one("cardset.plan", "outcome", wire::plan::planned_schema(gen), "The plan, or why there is none.", "A plan."),
            one("cardset.export", "outcome", wire::export_::export_started_schema(gen), "Whether it started.",
                "A started export."),
            one("cardset.progress", "progress", wire::export_::export_progress_schema(gen), "How it stands.",
                "An export's progress."),
            one("cardset.cancel", "cancelled", schema::boolean(), "Whether a running export was asked to stop.",
                "A cancellation."),
        },
        "The result of a `cardset` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::cardset
