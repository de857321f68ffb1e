/*
 * Turns a card operation result into JSON and describes that same result in the contract's schema.
 * write passes each OperationResult alternative to common::answer::write along with result_names,
 * and a writer for that alternative adds its one member. encode wraps write to produce text.
 * result_schema lists its branches with the same op names and in the same order as result_names,
 * so the schema and the writer describe one wire form.
 */
#include "host/protocol/card/result.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::card {

namespace kit = common::schema_kit;
using tessal_platform::json::Writer;
using tessal_reel::Overload;

void write(Writer& w, const OperationResult& r) {
    using contents::write;
    using reel::import::write;
    common::answer::write(w, result_names, r, Overload{
        [&](const result::Contents& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::ContentsCancel& x) { w.member_bool("cancelled", x.cancelled); },
        [&](const result::ContentsStatus& x) {
            w.key("state");
            write(w, x.state);
        },
        [&](const result::Organize& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::OpenCopy& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::Volumes& x) {
            w.key("volumes");
            // The array holds at most 32 entries because volumes_in_with caps its summaries, and
            // the schema states the same 32 as maxItems.
            w.begin_array();
            for (const auto& v : x.volumes) card::write(w, v);
            w.end_array();
        },
    });
}

std::string encode(const OperationResult& r) {
    // answer::text supplies the Writer and returns whatever the callback wrote as a string.
    return common::answer::text([&](Writer& w) { write(w, r); });
}

schema::Json result_schema(schema::Generator& gen) {
    // card.contents and card.organize both answer with a ContentsStart under outcome, so this
    // helper builds both branches. They differ only in op name and description.
    const auto start = [&](std::string_view name, std::string_view description) {
        return schema::variant("op", name,
                               {kit::named("outcome", contents::contents_start_schema(gen), "The job or refusal.")},
                               description);
    };
    // The branch order here matches OperationResult and result_names, and the schema test indexes
    // branches by op.
    return schema::one_of(
        {
            start("card.contents", "Whether a live contents read started."),
            schema::variant("op", "card.contents_cancel",
                            {kit::flag("cancelled", "The job was still reading and was asked to stop.")},
                            "Whether the live contents read was asked to stop."),
            schema::variant("op", "card.contents_status",
                            {kit::named("state", contents::contents_state_schema(gen),
                                        "The progress or observed contents.")},
                            "The state of a live contents read."),
            start("card.organize", "Whether the selected live reel inspection started."),
            schema::variant("op", "card.open_copy",
                            {kit::named("outcome", reel::import::import_start_schema(gen),
                                        "The import job or refusal. Follow it with `reel.job` and stop it with "
                                        "`reel.cancel`.")},
                            "Whether the editable-copy import started."),
            schema::variant("op", "card.volumes",
                            {kit::named("volumes", kit::array(card_volume_schema(gen), 32), "At most 32 volumes.")},
                            "The mounted FAT-family volumes, sorted by mount path."),
        },
        "The result of a `card` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::card
