/*
 * Writes the answer to a `write` operation as JSON, and describes the same shapes as a schema.
 * `write_result` hands the variant to the shared answer writer with `operation_names`, which names
 * the `op`. Each alternative then writes its single keyed member. `encode` runs the same writer
 * into compact text. `result_schema` lists the eight branches in the variant's order.
 */
#include "host/protocol/write/result.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/write/operation.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::write {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

void write_result(wire::JsonWriter& w, const OperationResult& r) {
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::Job& j) {
            w.key("state");
            wire_jobs::write(w, j.state);
        },
        [&](const result::Lines& l) {
            w.key("page");
            wire::write(w, l.page);
        },
        [&](const result::Agree& a) {
            w.key("outcome");
            wire::write(w, a.outcome);
        },
        [&](const result::Pending& p) {
            w.key("outcome");
            wire_jobs::write(w, p.outcome);
        },
        [&](const auto& started) {
            w.key("outcome");
            wire::write(w, started.outcome);
        },
    });
}

std::string encode(const OperationResult& r) {
    return common::answer::text([&](wire::JsonWriter& w) { write_result(w, r); });
}

wire::Json result_schema(wire::Generator& gen) {
    // Builds the branch that the four started-type results share. They differ only in `op` and
    // description.
    const auto started = [&](std::string_view op, std::string_view description) {
        return schema::variant("op", op,
                               {kit::named("outcome", wire::write_started_schema(gen), "Whether it started.")},
                               description);
    };
    // The branches follow the variant's order, and so the operations' order.
    return schema::one_of(
        {
            started("write.prepare", "A started prepare."),
            schema::variant("op", "write.job",
                            {kit::named("state", wire_jobs::write_state_schema(gen), "How it stands.")},
                            "A job's state."),
            schema::variant("op", "write.lines", {kit::named("page", wire::lines_page_schema(gen), "The page.")},
                            "A page of review lines."),
            schema::variant("op", "write.agree",
                            {kit::named("outcome", wire::agreed_schema(gen), "The new plan, or why not.")},
                            "An agreement."),
            started("write.publish", "A started write."),
            started("write.eject", "A started eject."),
            schema::variant("op", "write.pending",
                            {kit::named("outcome", wire_jobs::pending_start_schema(gen),
                                        "None, or a reconciliation job.")},
                            "The card's unfinished writes."),
            started("write.resume", "A started continuation."),
        },
        "The result of a `write` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::write
