/*
 * Writes each `project` result as JSON and describes those results as a JSON schema for the
 * contract. `write` hands `common::answer::write` the operation names together with a visitor, and
 * each branch of the visitor writes that alternative's members in a fixed order. `encode` wraps
 * `write` to return the text. `result_schema` builds one schema branch per alternative, each
 * pinned by its `op` constant. Small helpers share the branch shape among the six job-starting
 * answers and between the two save answers.
 */
#include "host/protocol/project/result.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project {

namespace kit = common::schema_kit;
using tessal_platform::json::Writer;
using tessal_reel::Overload;

void write(Writer& w, const OperationResult& r) {
    // `Overload` selects one lambda per alternative. Member order here is the byte order the
    // contract tests expect, so reordering a `key`/`write` pair changes the output.
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::State& x) {
            w.key("project");
            wire::write(w, x.project);
        },
        [&](const result::Save& x) {
            w.key("outcome");
            wire::write(w, x.outcome);
        },
        [&](const result::SaveAs& x) {
            w.key("outcome");
            wire::write(w, x.outcome);
        },
        [&](const result::New& x) {
            w.key("outcome");
            wire::write(w, x.outcome);
        },
        [&]<std::size_t N>(const result::Started<N>& x) {
            w.key("outcome");
            wire::write(w, x.outcome);
        },
        [&](const result::Sources& x) {
            // Written as `total`, `start`, `rows`. For example, `{0, 3, {}}` gives
            // `"total":0,"start":3,"rows":[]`.
            w.member("total", x.total);
            w.member("start", x.start);
            w.key("rows");
            wire::sources::write(w, x.rows);
        },
        [&](const result::Job& x) {
            w.key("state");
            wire::write(w, x.state);
        },
        [&](const result::Cancel& x) { w.member_bool("cancelled", x.cancelled); },
        [&](const result::Reels& x) {
            w.key("reels");
            reels::write(w, x.reels);
            // `removed` is always written; when nothing is kept it is the object
            // `{"removed":"none"}`.
            w.key("removed");
            reels::write(w, x.removed);
        },
        [&](const result::Reel& x) {
            w.key("outcome");
            reels::write(w, x.outcome);
        },
    });
}

std::string encode(const OperationResult& r) {
    return common::answer::text([&](Writer& w) { write(w, r); });
}

schema::Json result_schema(schema::Generator& gen) {
    // Every branch is a variant keyed by `op`, and its description is derived from the op. For
    // example, `project.save` gets "The answer to `project.save`.".
    const auto branch = [](std::string_view op, std::vector<schema::Member> members) {
        return schema::variant("op", op, members, "The answer to `" + std::string(op) + "`.");
    };
    const auto started = [&](std::string_view op) {
        return branch(op, {kit::named("outcome", wire::job_start_schema(gen), "The job, or why none started.")});
    };
    const auto saved = [&](std::string_view op) {
        return branch(op, {kit::named("outcome", wire::saved_schema(gen), "Saved, or why not.")});
    };
    // The branches follow the order of the `OperationResult` alternatives. `project.save` and
    // `project.save_as` share the saved schema, and the six job starts share `job_start_schema`.
    return schema::one_of(
        {
            branch("project.state", {kit::named("project", wire::project_status_schema(gen), "What is open.")}),
            saved("project.save"),
            saved("project.save_as"),
            branch("project.new", {kit::named("outcome", wire::closed_schema(gen), "Closed, or why not.")}),
            started("project.open"),
            started("project.recover"),
            started("project.collect"),
            started("project.search"),
            started("project.relink"),
            started("project.accept"),
            branch("project.sources",
                   {kit::u32("total", "Sources in the open project (0 when none is open)."),
                    kit::u32("start", "The first row's position."),
                    kit::named("rows", wire::sources::source_check_rows_schema(gen), "The rows.")}),
            branch("project.job", {kit::named("state", wire::job_state_schema(gen), "Where it is.")}),
            branch("project.cancel", {kit::flag("cancelled", "Whether a running job was asked to stop.")}),
            branch("project.reels",
                   {kit::named("reels", reels::reel_rows_schema(gen), "Every reel, in order; one is under edit."),
                    kit::named("removed", reels::removed_reel_schema(gen),
                               "The reel Undo Remove Reel would put back, if one is kept.")}),
            branch("project.reel", {kit::named("outcome", reels::reel_changed_schema(gen), "Made, or why not.")}),
        },
        "The result of a `project` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::project
