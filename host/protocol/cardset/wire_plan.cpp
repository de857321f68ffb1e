/*
 * Writes the answer to a card-set plan request as JSON and builds the JSON schema that describes
 * that answer; the two halves are kept in step by hand, so every tag word and member name written
 * here must match the one the schema names. `write` picks the `plan` or `refused` branch of
 * `Planned`. A plan goes through `write_info`, which writes the revision, the rows, the card
 * figures, the temporary room, the problems and the warnings in that order, calling the row,
 * problem and warning writers once per item. `planned_schema` builds nested named definitions
 * through the generator's `ref`, with PlanInfo holding RowInfo, FiguresInfo, TemporaryInfo,
 * ProblemInfo and WarningInfo.
 */
#include "host/protocol/cardset/wire_plan.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::cardset::wire::plan {

namespace sk = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Writes the two-branch `{state, clusters}` object used for both `remaining` and `change`. The
// caller chooses the word from a bool because the count itself is unsigned: for example, a card
// too small by 12 clusters writes {"state":"over","clusters":12}. Its schema counterpart is
// `clusters_enum`.
void clusters_state(Writer& w, std::string_view state, std::uint32_t clusters) {
    w.begin_object();
    w.member_string("state", state);
    w.member("clusters", clusters);
    w.end_object();
}

// Writes one slot of the plan. The row's own members come first, then a nested `state` object
// whose two branches mirror `row_state_schema`.
void write_row(Writer& w, const RowInfo& row) {
    w.begin_object();
    w.member("slot", row.slot);
    w.member("reel", row.reel);
    w.member("reserve_frames", row.reserve_frames);
    w.key("state");
    w.begin_object();
    // The ready figures are written only when `row.ready` holds a value. An unplanned row carries
    // no frames or clusters at all, not zeros; the problems list says why.
    if (row.ready) {
        w.member_string("state", "ready");
        w.member("frames", row.ready->frames);
        w.member("splices", row.ready->splices);
        w.member("file_bytes", row.ready->file_bytes);
        w.member("clusters", row.ready->clusters);
        w.member("reserve_clusters", row.ready->reserve_clusters);
        w.member("spare_frames", row.ready->spare_frames);
    } else {
        w.member_string("state", "unplanned");
    }
    w.end_object();
    w.end_object();
}

// Writes one object per problem, tagged by "problem". `std::visit` over `Overload` needs a lambda
// that accepts each of ProblemInfo's seven alternatives, so adding an alternative there does not
// compile until a branch is added here.
void write_problem(Writer& w, const ProblemInfo& p) {
    w.begin_object();
    std::visit(Overload{
                   [&](const problem::Nothing&) { w.member_string("problem", "nothing"); },
                   [&](const problem::NoClusterSize&) { w.member_string("problem", "no_cluster_size"); },
                   [&](const problem::ReelMissing& m) {
                       w.member_string("problem", "reel_missing");
                       w.member("slot", m.slot);
                       w.member("reel", m.reel);
                   },
                   [&](const problem::ReelRefused& r) {
                       w.member_string("problem", "reel_refused");
                       w.member("slot", r.slot);
                       w.member("reel", r.reel);
                       // The detail is written as its text. The schema refers to the shared
                       // `text::Detail` definition for this member, so the two must agree on that
                       // shape.
                       w.member_string("reason", r.reason.str());
                   },
                   [&](const problem::ReservationTooLarge& r) {
                       w.member_string("problem", "reservation_too_large");
                       w.member("slot", r.slot);
                       w.member("reel", r.reel);
                       w.member("frames", r.frames);
                       w.member("reserve_frames", r.reserve_frames);
                   },
                   [&](const problem::OverCapacity& o) {
                       w.member_string("problem", "over_capacity");
                       w.member("clusters", o.clusters);
                   },
                   [&](const problem::NotEnoughRoom& n) {
                       w.member_string("problem", "not_enough_room");
                       w.member("needed", n.needed);
                       w.member("free", n.free);
                   },
               },
               p);
    w.end_object();
}

// Writes one warning, tagged by "warning". Anything that is not a Gap is written as
// "settings_not_applied", which covers the variant only while WarningInfo has exactly these two
// alternatives.
void write_warning(Writer& w, const WarningInfo& warning) {
    w.begin_object();
    if (const auto* gap = std::get_if<warning::Gap>(&warning)) {
        w.member_string("warning", "gap");
        w.key("missing");
        w.begin_array();
        // Slots are written as bare unsigned numbers, in the order `missing` holds them.
        for (auto slot : gap->missing) w.unsigned_number(slot);
        w.end_array();
        w.key("moves");
        w.begin_array();
        // Each move becomes a `{from, to}` object, matching the MoveInfo definition in the schema.
        for (const auto& m : gap->moves) {
            w.begin_object();
            w.member("from", m.from);
            w.member("to", m.to);
            w.end_object();
        }
        w.end_array();
    } else {
        w.member_string("warning", "settings_not_applied");
    }
    w.end_object();
}

// Writes the plan object. The members appear in the same order as in the PlanInfo schema object,
// and each list is written item by item with no count check.
void write_info(Writer& w, const PlanInfo& p) {
    w.begin_object();
    w.member("revision", p.revision);
    w.key("rows");
    w.begin_array();
    // Rows are written in vector order. The schema describes them as being in slot order, so the
    // vector must already be sorted by slot.
    for (const auto& row : p.rows) write_row(w, row);
    w.end_array();
    const auto& f = p.figures;
    w.key("figures");
    w.begin_object();
    w.member("cluster_bytes", f.cluster_bytes);
    w.member("capacity", f.capacity);
    w.member("reels", f.reels);
    w.member("reserved", f.reserved);
    w.member("settings", f.settings);
    w.member("other", f.other);
    w.key("remaining");
    // The remaining room's direction travels as the word: `over` true writes "over", false writes
    // "free", each with the same unsigned `remaining` count.
    clusters_state(w, f.over ? "over" : "free", f.remaining);
    w.member_bool("estimated", f.estimated);
    w.end_object();
    const auto& t = p.temporary;
    w.key("temporary");
    w.begin_object();
    w.member("peak", t.peak);
    w.member("required_free", t.required_free);
    w.member("free_now", t.free_now);
    w.key("change");
    // As with `remaining`, `emptier` decides the word and `change` is always the unsigned amount;
    // for example, emptier true with change 3 writes {"state":"emptier","clusters":3}.
    clusters_state(w, t.emptier ? "emptier" : "fuller", t.change);
    w.member_bool("enough", t.enough);
    w.end_object();
    w.key("problems");
    w.begin_array();
    for (const auto& problem : p.problems) write_problem(w, problem);
    w.end_array();
    w.key("warnings");
    w.begin_array();
    for (const auto& warning : p.warnings) write_warning(w, warning);
    w.end_array();
    w.end_object();
}

// Builds a one_of of two branches tagged "state", each holding a single `clusters` u32. It is used
// for RemainingInfo and ChangeInfo, whose words must match the ones `clusters_state` is handed by
// `write_info`.
Json clusters_enum(std::string_view a, std::string_view a_description, std::string_view b,
                   std::string_view b_description, std::string_view description) {
    return schema::one_of({schema::variant("state", a, {sk::u32("clusters", "Clusters.")}, a_description),
                           schema::variant("state", b, {sk::u32("clusters", "Clusters.")}, b_description)},
                          description);
}

// Refers to the shared definition named RowState, whose body the lambda builds. The "ready" branch
// lists the same six members `write_row` writes, and "unplanned" has none.
Json row_state_schema(Generator& gen) {
    return gen.ref("RowState", [](Generator&) {
        return schema::one_of(
            {schema::variant("state", "ready",
                             {sk::u32("frames", "Output frames."), u16_member("splices", "Splices."),
                              sk::u32("file_bytes", "The W-1 file's size in bytes."),
                              sk::u32("clusters", "The file's footprint, in whole clusters."),
                              sk::u32("reserve_clusters", "The clusters the file would gain if its reservation were used."),
                              sk::u32("spare_frames",
                                      "The frames of the reel limit left after the reel and its reservation.")},
                             "The reel is planned."),
             schema::variant("state", "unplanned", {}, "The reel is missing or refused; a problem says why.")},
            "One slot of the plan.");
    });
}

// Refers to the definition named PlanInfo. Each inner `ref` is made on the generator passed into
// its enclosing lambda, so every definition is reached through the same generator as the object
// holding it.
Json plan_info_schema(Generator& gen) {
    return gen.ref("PlanInfo", [](Generator& g) {
        Json row = g.ref("RowInfo", [](Generator& g2) {
            return schema::described(
                schema::object({slot_member("slot", "The slot."), sk::u32("reel", "The reel."),
                                sk::u32("reserve_frames", "The reservation, in frames."),
                                sk::named("state", row_state_schema(g2), "What the reel is.")}),
                "One planned slot.");
        });
        // FiguresInfo lists the members `write_info` writes under "figures", with RemainingInfo
        // nested for the over/free pair.
        Json figures = g.ref("FiguresInfo", [](Generator& g2) {
            Json remaining = g2.ref("RemainingInfo", [](Generator&) {
                return clusters_enum("free", "Whole clusters free when the write is done and every reservation used.",
                                     "over", "The card is too small by this many clusters.", "What is left of the card.");
            });
            return schema::described(
                schema::object({sk::u32("cluster_bytes", "The cluster size in bytes."),
                                sk::u32("capacity", "The card's capacity in clusters."),
                                sk::u32("reels", "The planned reels."), sk::u32("reserved", "The recording reserve."),
                                sk::u32("settings", "The settings file."),
                                sk::u32("other", "Everything else that stays on the card."),
                                sk::named("remaining", remaining, "What is left."),
                                sk::flag("estimated", "Whether the capacity is an estimate for a nominal size rather "
                                                      "than a measured data area.")}),
                "What the card would hold, in whole clusters.");
        });
        // TemporaryInfo describes the room the write needs while it runs, separate from the card's
        // figures; ChangeInfo is its fuller/emptier pair.
        Json temporary = g.ref("TemporaryInfo", [](Generator& g2) {
            Json change = g2.ref("ChangeInfo", [](Generator&) {
                return clusters_enum("fuller", "Fuller by this many clusters.", "emptier",
                                     "Emptier by this many clusters.", "How much fuller or emptier the card ends.");
            });
            return schema::described(
                schema::object({sk::u32("peak", "The most extra room taken at any moment."),
                                sk::u32("required_free", "The free room needed now: the peak plus one cluster."),
                                sk::u32("free_now", "The free room the card has now."),
                                sk::named("change", change, "How the card ends."),
                                sk::flag("enough", "Whether the room is enough.")}),
                "What the write needs while it runs, in whole clusters. Not part of the card's figures.");
        });
        // One branch per ProblemInfo alternative, with the same tag words and members
        // `write_problem` writes. The small lambdas build a fresh slot and reel member for each
        // branch that needs them.
        Json problem = g.ref("ProblemInfo", [](Generator& g2) {
            const auto slot = [] { return slot_member("slot", "The slot."); };
            const auto reel = [] { return sk::u32("reel", "The reel."); };
            return schema::one_of(
                {
                    schema::variant("problem", "nothing", {}, "The set assigns nothing and names no settings."),
                    schema::variant("problem", "no_cluster_size", {}, "The card has no cluster size."),
                    schema::variant("problem", "reel_missing", {slot(), reel()}, "The project has no such reel."),
                    schema::variant("problem", "reel_refused",
                                    {slot(), reel(), sk::named("reason", text::ref<text::Detail>(g2), "Why.")},
                                    "The reel cannot be rendered."),
                    schema::variant("problem", "reservation_too_large",
                                    {slot(), reel(), sk::u32("frames", "The reel's frames."),
                                     sk::u32("reserve_frames", "The reservation.")},
                                    "The reel and its reservation are more than a reel holds."),
                    schema::variant("problem", "over_capacity", {sk::u32("clusters", "By how many clusters.")},
                                    "The card would be too small."),
                    schema::variant("problem", "not_enough_room",
                                    {sk::u32("needed", "Clusters the write needs free now."),
                                     sk::u32("free", "Clusters free.")},
                                    "The card has too little free room for the write to run."),
                },
                "Something that stops an export or a write.");
        });
        // WarningInfo has two branches matching `write_warning`; the "gap" branch holds the
        // missing slots as unsigned 8-bit items and the expected moves through the MoveInfo
        // definition.
        Json warning = g.ref("WarningInfo", [](Generator& g2) {
            Json move = g2.ref("MoveInfo", [](Generator&) {
                return schema::described(
                    schema::object({slot_member("from", "The slot a reel is in."),
                                    slot_member("to", "The slot the module is expected to renumber it to.")}),
                    "One expected move.");
            });
            return schema::one_of(
                {
                    schema::variant("warning", "gap",
                                    {{"missing", schema::described(sk::array(sk::unsigned8(), 31),
                                                                   "The empty slots below the highest.")},
                                     list_member("moves", move, 32, "Where each later reel is expected to go.")},
                                    "The slots have a gap; the module is expected to renumber on the next mount (RC-20)."),
                    schema::variant("warning", "settings_not_applied", {},
                                    "The set has a settings profile, but the card's own file is not known."),
                },
                "Something worth attention that does not stop an export.");
        });
        // The list limits published here (32 rows, 64 problems, 4 warnings) live only in the
        // schema; `write_info` writes every item it is given.
        return schema::described(
            schema::object({sk::u32("revision", "The set's revision the plan is for."),
                            list_member("rows", row, 32, "One row per assignment, in slot order."),
                            sk::named("figures", figures, "What the card would hold."),
                            sk::named("temporary", temporary, "What the write needs."),
                            list_member("problems", problem, 64, "What stops an export."),
                            list_member("warnings", warning, 4, "What does not.")}),
            "The plan of one card-set revision on a chosen card.");
    });
}

}  // namespace

// Writes `{"outcome":"plan","plan":{...}}` or `{"outcome":"refused","reason":...}`.
void write(Writer& w, const Planned& planned) {
    w.begin_object();
    if (const auto* info = std::get_if<PlanInfo>(&planned)) {
        w.member_string("outcome", "plan");
        w.key("plan");
        write_info(w, *info);
    } else {
        w.member_string("outcome", "refused");
        w.key("reason");
        // A Planned that does not hold a PlanInfo holds a Reason, so this `std::get` cannot throw.
        // Writing the reason is left to `wire::write` for Reason.
        wire::write(w, std::get<Reason>(planned));
    }
    w.end_object();
}

// Refers to the definition named Planned, a one_of tagged by "outcome" whose branches match the
// two that `write` produces.
Json planned_schema(Generator& gen) {
    return gen.ref("Planned", [](Generator& g) {
        return schema::one_of({schema::variant("outcome", "plan", {sk::named("plan", plan_info_schema(g), "It.")},
                                               "The plan."),
                               schema::variant("outcome", "refused",
                                               {sk::named("reason", reason_schema(g), "Why.")}, "No plan was made.")},
                              "The answer to a plan request.");
    });
}

}  // namespace tessal_host::protocol::cardset::wire::plan
