/*
 * Serialises a `reel` OperationResult as JSON and builds the schema describing those answers.
 * `write` hands the result to `common::answer::write` with `operation_names` and a visitor with
 * one lambda for each of the twenty alternatives. Each lambda writes either one named member
 * through `body` or a page's total, start and rows through `write_page`. `encode` turns that
 * writing into text. `result_schema` builds one `op`-keyed variant per operation index, so its
 * indices must follow the variant's alternative order.
 */
#include "host/protocol/reel/result.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel {

namespace kit = common::schema_kit;
using tessal_reel::Overload;
using wire::Writer;

namespace {

// The writers of the member types, most of them variants that argument
// lookup does not lead to.
using export_wire::write;
using import::write;
using wire::write;
using wire_slice::write;
using wire_suggest::write;

// The member and value of each kind of answer.
template <class T>
void body(Writer& w, const char* name, const T& value) {
    // The key goes first, then the value through whichever `write` overload the using-declarations
    // above make visible.
    w.key(name);
    write(w, value);
}
// An exact bool takes this overload over the template and is written as a JSON boolean member.
void body(Writer& w, const char* name, bool flag) { w.member_bool(name, flag); }
template <class Rows>
void write_page(Writer& w, std::uint32_t total, std::uint32_t start, const Rows& rows) {
    // Both paged answers write their members in this order: total, start, rows.
    w.member("total", total);
    w.member("start", start);
    w.key("rows");
    write(w, rows);
}

}  // namespace

void write(Writer& w, const OperationResult& r) {
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::State& x) { body(w, "reel", x.reel); },
        [&](const result::Splices& x) { write_page(w, x.total, x.start, x.rows); },
        [&](const result::Spans& x) { body(w, "outcome", x.outcome); },
        [&](const result::Sources& x) { write_page(w, x.total, x.start, x.rows); },
        [&](const result::Peaks& x) { body(w, "outcome", x.outcome); },
        [&](const result::SamplePeak& x) { body(w, "outcome", x.outcome); },
        [&](const result::SourcePeaks& x) { body(w, "outcome", x.outcome); },
        [&](const result::Gesture& x) { body(w, "outcome", x.outcome); },
        [&](const result::Undo& x) { body(w, "outcome", x.outcome); },
        [&](const result::Redo& x) { body(w, "outcome", x.outcome); },
        [&](const result::SlicePreview& x) { body(w, "outcome", x.outcome); },
        [&](const result::SliceApply& x) { body(w, "outcome", x.outcome); },
        [&](const result::SuggestedCuts& x) { body(w, "outcome", x.outcome); },
        [&](const result::Import& x) { body(w, "outcome", x.outcome); },
        [&](const result::Sample& x) { body(w, "outcome", x.outcome); },
        [&](const result::Job& x) { body(w, "state", x.state); },
        [&](const result::Cancel& x) { body(w, "cancelled", x.cancelled); },
        [&](const result::Export& x) { body(w, "outcome", x.outcome); },
        [&](const result::ExportJob& x) { body(w, "state", x.state); },
        [&](const result::ExportCancel& x) { body(w, "cancelled", x.cancelled); },
    });
}

std::string encode(const OperationResult& r) {
    return common::answer::text([&](Writer& w) { write(w, r); });
}

schema::Json result_schema(schema::Generator& gen) {
    std::vector<schema::Json> variants;
    // Each call names its variant by `operation_names[index]` and gives it a description quoting
    // that name.
    auto answer = [&](std::size_t index, std::vector<schema::Member> members) {
        std::string name(operation_names[index]);
        variants.push_back(schema::variant("op", name, members, "The answer to `" + name + "`."));
    };
    auto outcome = [](schema::Json ref, std::string_view description) {
        return std::vector{kit::named("outcome", std::move(ref), description)};
    };
    auto page = [](schema::Json rows, std::string_view what) {
        return std::vector{kit::u32("total", what), kit::u32("start", "The first row's position."),
                           kit::named("rows", std::move(rows), "The rows.")};
    };
    const char* did = "What it did.";
    // Indices 0 to 19 follow the alternatives. Index 6 reuses the peaks schema, indices 7, 8, 9
    // and 11 share the gesture outcome, and 13 and 14 share the import start.
    answer(0, {kit::named("reel", wire::reel_summary_schema(gen), "The current revision.")});
    answer(1, page(wire::splice_rows_schema(gen), "Splices in the revision."));
    answer(2, outcome(wire::spans_outcome_schema(gen), "The spans, or that the splice is not in the revision."));
    answer(3, page(wire::source_rows_schema(gen), "Sources in the session."));
    answer(4, outcome(wire::peaks_outcome_schema(gen), "The peaks, or why not."));
    answer(5, outcome(wire::sample_peak_outcome_schema(gen), "The measure or its availability."));
    answer(6, outcome(wire::peaks_outcome_schema(gen), "The peaks, or why not."));
    answer(7, outcome(wire::gesture_outcome_schema(gen), did));
    answer(8, outcome(wire::gesture_outcome_schema(gen), did));
    answer(9, outcome(wire::gesture_outcome_schema(gen), did));
    answer(10, outcome(wire_slice::preview_outcome_schema(gen), "The preview, or why not."));
    answer(11, outcome(wire::gesture_outcome_schema(gen), did));
    answer(12, outcome(wire_suggest::suggested_cuts_outcome_schema(gen),
                       "The request and the frames set aside, or why not."));
    answer(13, outcome(import::import_start_schema(gen), "The job started, or the one still running."));
    answer(14, outcome(import::import_start_schema(gen), "The job started, or the import still running."));
    answer(15, {kit::named("state", import::job_state_schema(gen), "Where the job is.")});
    answer(16, {kit::flag("cancelled", "Whether a running job was asked to stop.")});
    answer(17, outcome(export_wire::export_start_schema(gen), "The job started, or why not."));
    answer(18, {kit::named("state", export_wire::export_state_schema(gen), "How the job stands.")});
    answer(19, {kit::flag("cancelled", "Whether a running export was asked to stop before it decided to publish.")});
    // `one_of` takes the twenty variants as collected, in index order.
    return schema::one_of(std::move(variants),
                          "The result of a `reel` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::reel
