// The `return` domain's answers: outcomes, import states and the result union.
#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/returns/wire.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::returns::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Opens an object and writes its "status" tag, but leaves the object open: the caller adds its own
// members and must call end_object itself. Each outcome writer below calls end_object once after
// std::visit to close this object, whichever variant ran.
void status(Writer& w, std::string_view value) {
    w.begin_object();
    w.member_string("status", value);
}

// write(ReturnImportState) indexes this array with the Imported outcome cast to std::size_t, so
// its order must follow that enum's declaration order and match the three words in
// imported_schema. For example, an outcome whose value is 1 is written as "added". The outcome's
// value must stay below 3.
constexpr std::array<std::string_view, 3> imported_words = {"revision", "added", "already_current"};

// Writes one self-contained object tagged by "code", using the same words as
// import_problem_schema. Only the gesture problem adds a member. The object is opened and closed
// here, unlike the status helper, so write(ReturnImportState) can nest it under "reason" directly.
void write_problem(Writer& w, const ReturnImportProblem& p) {
    w.begin_object();
    std::visit(Overload{
                   [&](const import_problem::Damaged&) { w.member_string("code", "damaged"); },
                   [&](const import_problem::Empty&) { w.member_string("code", "empty"); },
                   [&](const import_problem::NotAReel&) { w.member_string("code", "not_a_reel"); },
                   [&](const import_problem::Unreadable&) { w.member_string("code", "unreadable"); },
                   [&](const import_problem::ReelChanged&) { w.member_string("code", "reel_changed"); },
                   [&](const import_problem::Gesture& g) {
                       w.member_string("code", "gesture");
                       // The key has to come before the refusal because reel::wire::write writes a
                       // value at the writer's current position, and inside an object that value
                       // needs a key.
                       w.key("refusal");
                       reel::wire::write(w, g.refusal);
                   },
                   [&](const import_problem::Cancelled&) { w.member_string("code", "cancelled"); },
                   [&](const import_problem::Failed&) { w.member_string("code", "failed"); },
               },
               p);
    // Closes the object opened above; every variant leaves exactly one object for it to close.
    w.end_object();
}

}  // namespace

// Every branch starts with status, which opens the outer object, and the end_object after the
// visit closes it. Compared also nests a "comparison" object, with its members in the order
// comparison_schema declares them. The test shows that an empty Comparison with row_count 300
// still writes "rows":[] followed by all the counts and flags.
void write(Writer& w, const CompareOutcome& o) {
    std::visit(Overload{
                   [&](const compare_outcome::Compared& c) {
                       status(w, "compared");
                       const auto& x = c.comparison;
                       w.key("comparison");
                       w.begin_object();
                       w.key("rows");
                       w.begin_array();
                       // rows holds only one page, while row_count is the whole comparison's
                       // total. Nothing here checks one against the other: the test writes 300 as
                       // the count with no rows.
                       for (const auto& row : x.rows) rows::write(w, row);
                       w.end_array();
                       w.member("row_count", x.row_count);
                       w.member("change_count", x.change_count);
                       w.member("bookkeeping", x.bookkeeping);
                       w.member_bool("before_partial", x.before_partial);
                       w.member_bool("after_partial", x.after_partial);
                       // write(Writer&, TessalRecord) emits a bare string with no key, so the key
                       // is written here first; the result is, for example,
                       // "tessal_record":"partial".
                       w.key("tessal_record");
                       write(w, x.tessal_record);
                       w.member_bool("other_cards_partial", x.other_cards_partial);
                       // Closes only the nested comparison object; the outer object opened by
                       // status is closed after the visit.
                       w.end_object();
                   },
                   [&](const compare_outcome::UnknownSnapshot&) { status(w, "unknown_snapshot"); },
                   [&](const compare_outcome::DifferentCards&) { status(w, "different_cards"); },
               },
               o);
    w.end_object();
}

// Follows the same pattern as the compare writer: status opens the object, Found nests the row
// detail under "detail", and the single end_object closes it for either variant. For example,
// NotFound becomes {"status":"not_found"}.
void write(Writer& w, const RowOutcome& o) {
    std::visit(Overload{
                   [&](const row_outcome::Found& f) {
                       status(w, "found");
                       w.key("detail");
                       rows::write(w, f.detail);
                   },
                   [&](const row_outcome::NotFound&) { status(w, "not_found"); },
               },
               o);
    w.end_object();
}

// Extracted lists one object per file in the order e.files holds them. Each object carries name,
// frame count and digest as strings and numbers. Failed also reports how many files were already
// published, and the test encodes that with the value 1.
void write(Writer& w, const ExtractOutcome& o) {
    std::visit(Overload{
                   [&](const extract_outcome::Extracted& e) {
                       status(w, "extracted");
                       w.member_string("folder", e.folder.str());
                       w.key("files");
                       w.begin_array();
                       for (const auto& f : e.files) {
                           w.begin_object();
                           w.member_string("name", f.name.str());
                           w.member("frames", f.frames);
                           w.member_string("sha256", f.sha256.str());
                           w.end_object();
                       }
                       w.end_array();
                   },
                   [&](const extract_outcome::NotFound&) { status(w, "not_found"); },
                   [&](const extract_outcome::NotExtractable& n) {
                       status(w, "not_extractable");
                       w.member_string("explanation", n.explanation.str());
                   },
                   [&](const extract_outcome::Failed& f) {
                       status(w, "failed");
                       w.member_string("explanation", f.explanation.str());
                       w.member("published", f.published);
                   },
               },
               o);
    w.end_object();
}

// Tags with "outcome" rather than "status" and opens its own object instead of using the status
// helper. Inside an import answer it therefore appears as "outcome":{"outcome":"busy"}, as the
// test shows.
void write(Writer& w, const ReturnImportStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const import_start::Started& x) {
                       w.member_string("outcome", "started");
                       w.member("job", x.job);
                   },
                   [&](const import_start::Busy&) { w.member_string("outcome", "busy"); },
                   [&](const import_start::NotFound&) { w.member_string("outcome", "not_found"); },
               },
               s);
    w.end_object();
}

// Tags with "state". Imported writes the reel summary, then the outcome word from imported_words,
// then two counts. Refused nests the object built by write_problem under "reason".
void write(Writer& w, const ReturnImportState& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const import_state::Working&) { w.member_string("state", "working"); },
                   [&](const import_state::Imported& x) {
                       w.member_string("state", "imported");
                       w.key("reel");
                       reel::wire::write(w, x.reel);
                       w.member_string("outcome", imported_words[static_cast<std::size_t>(x.outcome)]);
                       w.member("splices", x.splices);
                       w.member("named", x.named);
                   },
                   [&](const import_state::Refused& x) {
                       w.member_string("state", "refused");
                       w.key("reason");
                       write_problem(w, x.reason);
                   },
                   [&](const import_state::Unknown&) { w.member_string("state", "unknown"); },
               },
               s);
    w.end_object();
}

// common::answer::write takes the operation names, the result and this visitor. The test shows
// that each encoded answer is an object beginning with its "op" member. Each branch below only
// adds members after "op"; none of them opens or closes the answer object.
void write(Writer& w, const OperationResult& r) {
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::Capture& x) {
            w.key("outcome");
            // This resolves to the CaptureStart writer declared in wire_summary.hpp, which writes
            // the whole nested object.
            write(w, x.outcome);
        },
        [&](const result::CaptureStatus& x) {
            w.key("state");
            write(w, x.state);
        },
        [&](const result::CaptureCancel& x) { w.member_bool("cancelled", x.cancelled); },
        [&](const result::Snapshots& x) {
            w.key("snapshots");
            w.begin_array();
            // Each element is written as a full SnapshotSummary object. The three counts that
            // follow describe snapshots left out of this list.
            for (const auto& s : x.snapshots) write(w, s);
            w.end_array();
            w.member("older", x.older);
            w.member("newer", x.newer);
            w.member("unreadable", x.unreadable);
        },
        [&](const result::Compare& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::Row& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::Extract& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::Import& x) {
            w.key("outcome");
            write(w, x.outcome);
        },
        [&](const result::ImportStatus& x) {
            w.key("state");
            write(w, x.state);
        },
        [&](const result::Reference& x) {
            w.key("outcome");
            // The reference outcome has its own writer in the reference namespace, so it is called
            // with that qualification.
            reference::write(w, x.outcome);
        },
    });
}

// Renders the answer through the lambda and returns the text. The test's expected strings show
// compact JSON with members in the order they are written.
std::string encode(const OperationResult& r) {
    return common::answer::text([&](Writer& w) { write(w, r); });
}

namespace {

// gen.ref files the body under the name "Comparison"; the contract test finds such names under
// "$defs" and refers to them through "$ref". The lambda builds nested schemas with the generator
// it is given. Members are listed in the same order the compare writer emits them, and the rows
// array is limited to 256 entries, one page.
Json comparison_schema(Generator& gen) {
    return gen.ref("Comparison", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("rows", kit::array(rows::change_row_schema(g), 256),
                           "One page of rows, one per content file of either snapshot, by path: at most 256, from\n"
                           "the requested first index."),
                kit::u32("row_count",
                         "How many rows the whole comparison has; ask again from a later `first` for the rest."),
                kit::u32("change_count",
                         "How many rows report a change (anything but unchanged), across every page."),
                kit::u32("bookkeeping", "macOS bookkeeping entries that differ: counted, never rows."),
                kit::flag("before_partial", "The earlier snapshot is partial."),
                kit::flag("after_partial", "The later snapshot is partial."),
                kit::named("tessal_record", tessal_record_schema(g), "Whether Tessal's write record was consulted."),
                kit::flag("other_cards_partial",
                          "Some stored snapshots could not be read (a newer Tessal's, or damaged), so a reel the module\n"
                          "copied onto this card from another card at mount may not be recognised as a mount copy."),
            }),
            "A whole change list.");
    });
}

// The variant tag and words must match the compare writer exactly: "status" with "compared",
// "unknown_snapshot" or "different_cards".
Json compare_outcome_schema(Generator& gen) {
    return gen.ref("CompareOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("status", "compared", {kit::named("comparison", comparison_schema(g), "It.")},
                                "The change list."),
                schema::variant("status", "unknown_snapshot", {}, "A snapshot id names no stored snapshot."),
                schema::variant("status", "different_cards", {}, "The snapshots are of different cards."),
            },
            "Whether a comparison was made.");
    });
}

// One "not_found" variant covers three causes: an unknown snapshot, different cards, or an index
// with no row. An answer cannot tell them apart.
Json row_outcome_schema(Generator& gen) {
    return gen.ref("RowOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("status", "found", {kit::named("detail", rows::row_detail_schema(g), "Its lists.")},
                                "The row."),
                schema::variant("status", "not_found", {},
                                "A snapshot id names no stored snapshot, the snapshots are of different cards, or no row\n"
                                "has that index."),
            },
            "One row's details, or why there are none.");
    });
}

// Describes each element of the extracted files array: name, frames and sha256, the same three
// members the extract writer emits per file.
Json extracted_file_schema(Generator& gen) {
    return gen.ref("ExtractedFile", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("name", text::ref<text::Detail>(g),
                           "Its name, printable ASCII (other characters shown as `?`)."),
                kit::u32("frames", "Its frames."),
                kit::named("sha256", text::ref<text::Digest>(g), "The SHA-256 of the file as read back."),
            }),
            "One extracted file.");
    });
}

// Tagged by "status", matching the extract writer. The files array is limited to 300 entries in
// the schema.
Json extract_outcome_schema(Generator& gen) {
    return gen.ref("ExtractOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "status", "extracted",
                    {kit::named("folder", text::ref<text::Detail>(g), "The new folder's name, inside the returns folder."),
                     kit::named("files", kit::array(extracted_file_schema(g), 300), "The files, in reel order.")},
                    "Every splice was written, read back and published: \"exported (verified)\"."),
                schema::variant("status", "not_found", {},
                                "A snapshot id names no stored snapshot, or the slot holds no file there."),
                schema::variant("status", "not_extractable",
                                {kit::named("explanation", text::ref<text::Detail>(g), "Why, for the musician.")},
                                "The file is not a reel, or not in the reel format (32-bit float, stereo, 48 kHz)."),
                schema::variant("status", "failed",
                                {kit::named("explanation", text::ref<text::Detail>(g), "Why."),
                                 kit::u32("published", "How many files were published before the failure.")},
                                "Writing failed; files already published stay, the rest were not written."),
            },
            "What an extraction did.");
    });
}

// Uses "outcome" as its tag, matching the import start writer. No nested schema is built, so the
// generator argument is unused.
Json import_start_schema(Generator& gen) {
    return gen.ref("ReturnImportStart", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("outcome", "started", {kit::u32("job", "The job.")}, "A job started."),
                schema::variant("outcome", "busy", {}, "The reel session is importing something else; nothing started."),
                schema::variant("outcome", "not_found", {},
                                "No such snapshot, or no readable file in that slot of the later snapshot."),
            },
            "What `return.import` did.");
    });
}

// A plain enumeration of words. Its order matches imported_words, which the import state writer
// indexes by the outcome's value.
Json imported_schema(Generator& gen) {
    return gen.ref("ReturnImported", [](Generator&) {
        return schema::one_of(
            {
                kit::word("revision", "The reel's next revision holds the return."),
                kit::word("added", "The return's splices follow the reel's own."),
                kit::word("already_current", "The reel already was this return: nothing changed."),
            },
            "What an import did to the reel.");
    });
}

// The eight codes match those emitted by write_problem. Only "gesture" has a member, whose schema
// comes from the reel domain.
Json import_problem_schema(Generator& gen) {
    return gen.ref("ReturnImportProblem", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("code", "damaged", {},
                                "The module damaged the returned reel (S-B): the file no longer holds the reel's audio, so\n"
                                "nothing is imported."),
                schema::variant("code", "empty", {}, "The returned reel holds no audio (the module's empty reel)."),
                schema::variant("code", "not_a_reel", {}, "The file is not a reel."),
                schema::variant("code", "unreadable", {}, "The stored copy could not be read as a source."),
                schema::variant("code", "reel_changed", {},
                                "The reel changed in the Reel workspace while the return was read."),
                schema::variant("code", "gesture",
                                {kit::named("refusal", reel::wire::gesture_refusal_schema(g), "Why.")},
                                "The reel refused the gesture."),
                schema::variant("code", "cancelled", {}, "Cancelled before it was applied."),
                schema::variant("code", "failed", {}, "The import stopped unexpectedly."),
            },
            "Why an import changed nothing.");
    });
}

// Tagged by "state"; the imported variant reuses the reel summary, imported word and import
// problem schemas defined above.
Json import_state_schema(Generator& gen) {
    return gen.ref("ReturnImportState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "working", {}, "Reading the returned reel, or committing it."),
                schema::variant(
                    "state", "imported",
                    {kit::named("reel", reel::wire::reel_summary_schema(g), "The reel session's revision after it."),
                     kit::named("outcome", imported_schema(g), "What it did."),
                     kit::u32("splices", "The returned reel's splices."),
                     kit::u32("named",
                              "How many of them have a name: their own, or one that came back (ADR 0018 \u00a74).")},
                    "Done."),
                schema::variant("state", "refused", {kit::named("reason", import_problem_schema(g), "Why.")},
                                "Nothing changed."),
                schema::variant("state", "unknown", {}, "No such job."),
            },
            "Where a return import job is.");
    });
}

}  // namespace

// Unlike the definitions above, this schema is returned inline rather than filed through gen.ref.
// Each variant's "op" word has to be the one its encoded answer carries, such as "return.row", and
// its member names have to match the visitor in write(OperationResult).
Json result_schema(Generator& gen) {
    return schema::one_of(
        {
            schema::variant("op", "return.capture",
                            {kit::named("outcome", capture_start_schema(gen), "Started, or why not.")},
                            "Whether the capture started."),
            schema::variant("op", "return.status",
                            {kit::named("state", capture_state_schema(gen), "Working, captured, or why not.")},
                            "How the capture job is going."),
            schema::variant("op", "return.capture_cancel",
                            {kit::flag("cancelled",
                                       "True when the job was still working and was asked; the job's state says how it ended,\n"
                                       "because it may have come to its end first.")},
                            "Whether the capture was asked to stop."),
            schema::variant(
                "op", "return.snapshots",
                {kit::named("snapshots", kit::array(snapshot_summary_schema(gen), 256), "At most 256."),
                 kit::u32("older", "Readable snapshots older than the last one listed: past the 256 one answer carries."),
                 kit::u32("newer",
                          "Snapshots a newer Tessal took: this Tessal does not read them, so they are not listed, and it\n"
                          "leaves them as they are (ADR 0027 \u00a72)."),
                 kit::u32("unreadable",
                          "Snapshots that could not be read for another reason (damaged, or the file could not be\n"
                          "opened): not listed, and left as they are.")},
                "The stored snapshots, newest first, and how many are not listed."),
            schema::variant("op", "return.compare",
                            {kit::named("outcome", compare_outcome_schema(gen), "Compared, or why not.")},
                            "The comparison, or why there is none."),
            schema::variant("op", "return.row", {kit::named("outcome", row_outcome_schema(gen), "Found, or not.")},
                            "The row's long lists, or why there are none."),
            schema::variant("op", "return.extract",
                            {kit::named("outcome", extract_outcome_schema(gen), "Extracted, or why not.")},
                            "What the extraction wrote, or why it wrote nothing."),
            schema::variant("op", "return.import",
                            {kit::named("outcome", import_start_schema(gen), "Started, or why not.")},
                            "Whether the import started."),
            schema::variant("op", "return.import_status",
                            {kit::named("state", import_state_schema(gen), "Working, imported, or why not.")},
                            "How the import job is going."),
            schema::variant("op", "return.reference",
                            {kit::named("outcome", reference::reference_outcome_schema(gen), "Found, or not.")},
                            "The snapshot's slot files, or why there are none."),
        },
        "The result of a `return` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::returns::wire
