/*
 * Writes the JSON replies of a reel import, builds their schemas, and reads the list of paths an
 * import names. Each reply is an object tagged by an outcome or state word, written by visiting
 * its variant. Each schema function registers a named definition through the generator, so
 * repeated uses share one reference. A finished job nests the reel summary and one row per file.
 * Each row nests an import outcome, and a refused outcome carries a problem word. The writers and
 * the schemas list the same tags and members, so a change to one needs the same change to the
 * other.
 */
#include "host/protocol/reel/import.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::import {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

// Writes a one-object reply whose outcome word picks the members. Started carries the job and its
// file count, and busy carries the job already running. The card and recovery cases carry only the
// word.
void write(Writer& w, const ImportStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const import_start::Started& x) {
                       w.member_string("outcome", "started");
                       w.member("job", x.job);
                       w.member("files", x.files);
                   },
                   [&](const import_start::Busy& x) {
                       w.member_string("outcome", "busy");
                       w.member("job", x.job);
                   },
                   [&](const import_start::CardBusy&) { w.member_string("outcome", "card_busy"); },
                   [&](const import_start::RecoveryPending&) { w.member_string("outcome", "recovery_pending"); },
               },
               s);
    w.end_object();
}

Json import_start_schema(Generator& gen) {
    // gen.ref names the definition ImportStart; the builder is handed the generator, which this
    // one does not use.
    return gen.ref("ImportStart", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("outcome", "started",
                                {kit::u32("job", "The job."), kit::u32("files", "The files it will read.")},
                                "A job started."),
                schema::variant("outcome", "busy", {kit::u32("job", "The running job.")},
                                "Another import is still running; nothing started."),
                schema::variant("outcome", "card_busy", {},
                                "A file named is on a card, and another card act (a capture, a card write, or another "
                                "read\nof a card) is running; nothing started and nothing was read (W2)."),
                schema::variant("outcome", "recovery_pending", {},
                                "A project's recovery is on offer: nothing is added until the musician chooses (lane "
                                "PJ2)."),
            },
            "What `reel.import` did.");
    });
}

}  // namespace tessal_host::protocol::reel::import

namespace tessal_host::protocol::reel::import {

// Reads a list of at most max_import_paths items, each through HostPath::read. The first item that
// fails ends the read with that item's error.
read::Read<ImportPaths> read_import_paths(const read::Value& v) {
    return read::list<text::HostPath>(v, max_import_paths, "ImportPaths", [](const read::Value& item) -> read::Read<text::HostPath> {
        auto path = text::HostPath::read(item);
        if (!path) return read::fail(path.error());
        return std::move(*path);
    });
}

Json import_paths_schema(Generator& gen) {
    return gen.ref("ImportPaths",
                   [](Generator& g) { return kit::array(text::ref<text::HostPath>(g), max_import_paths); });
}

namespace {

// The words are indexed by ImportProblem's value, so their order must follow the enum's. The
// static_assert catches only a count mismatch, not two words swapped.
constexpr std::string_view problem_words[] = {
    "unavailable",     "changed",     "corrupt",          "compressed",  "unsupported",
    "no_audio",        "needs_channel_pair", "locator_changed", "too_long", "not_made",
    "made_differently", "other_bytes", "editor_changed",  "copy_storage", "other",
};
static_assert(std::size(problem_words) == static_cast<std::size_t>(ImportProblem::other) + 1);

// A refusal's word is looked up in problem_words by the enum's value. Added and new_reel write the
// same three members, and new_reel adds the reel it made.
void write(Writer& w, const ImportOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const import_outcome::Added& a) {
                       w.member_string("outcome", "added");
                       w.member("source", a.source);
                       w.member("splices", a.splices);
                       w.member_bool("already_known", a.already_known);
                   },
                   [&](const import_outcome::NewReel& n) {
                       w.member_string("outcome", "new_reel");
                       w.member("source", n.source);
                       w.member("splices", n.splices);
                       w.member_bool("already_known", n.already_known);
                       w.member("reel", n.reel);
                   },
                   [&](const import_outcome::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.member_string("reason", problem_words[static_cast<std::size_t>(r.reason)]);
                   },
               },
               o);
    w.end_object();
}

// These words are the schema side of problem_words and are kept in the same order.
Json import_problem_schema(Generator& gen) {
    return gen.ref("ImportProblem", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unavailable", "Missing, not a regular file, or unreadable."),
                kit::word("changed", "The bytes changed while being read."),
                kit::word("corrupt", "Recognized but damaged."),
                kit::word("compressed", "A compressed format Tessal does not read yet (IM1's \"not yet\")."),
                kit::word("unsupported", "Not an audio file Tessal reads."),
                kit::word("no_audio", "It decodes to no frames."),
                kit::word("needs_channel_pair", "More than two channels: a pair must be chosen first."),
                kit::word("locator_changed", "The file at a registered source's place holds other bytes now."),
                kit::word("too_long", "The reel would be longer than the wire carries."),
                kit::word("not_made",
                          "A file of the sample reel Tessal could not make here: its folder is a link, is on a card "
                          "or\ncould not be written, or a file there could not be read (ADR 0026 §3)."),
                kit::word("made_differently",
                          "A file of the sample reel that Tessal generated differently from its recorded bytes on "
                          "this\nMac, so it wrote nothing (ADR 0026 §3)."),
                kit::word("other_bytes",
                          "A file of the sample reel whose place holds other bytes, or a link: left alone."),
                kit::word("editor_changed", "The editor changed while a card reel was being copied."),
                kit::word("copy_storage", "The verified local copy could not be stored."),
                kit::word("other", "The engine refused for another reason."),
            },
            "Why a file was not added.");
    });
}

Json import_outcome_schema(Generator& gen) {
    return gen.ref("ImportOutcome", [](Generator& g) {
        // source and already_known are built by small lambdas so that each variant gets its own
        // copy of the member.
        auto source = [] { return kit::u32("source", "The source it became (or already was)."); };
        auto known = [] { return kit::flag("already_known", "Whether these exact bytes were already a source."); };
        return schema::one_of(
            {
                schema::variant("outcome", "added", {source(), kit::u32("splices", "The splices it added."), known()},
                                "Added as splices at the end of the reel."),
                schema::variant("outcome", "new_reel",
                                {source(), kit::u32("splices", "The splices its markers made."), known(),
                                 kit::u32("reel", "The new reel.")},
                                "A Morphagene reel already (hardware-compatible, its cue markers making its splices): "
                                "it\nbecame a reel of its own, after the last (lane PJ4)."),
                schema::variant("outcome", "refused", {kit::named("reason", import_problem_schema(g), "Why.")},
                                "Not added; nothing of it is in the reel."),
            },
            "Whether a file was added.");
    });
}

Json import_rows_schema(Generator& gen) {
    return gen.ref("ImportRows", [](Generator& g) {
        // ImportRow is registered as its own definition inside ImportRows, using the inner
        // generator g2 for the label and outcome references.
        Json row = g.ref("ImportRow", [](Generator& g2) {
            Json object = schema::object({
                kit::flag("copied_from_card", "True when the import uses verified Mac-local audio from a card."),
                kit::named("name", text::ref<text::Label>(g2), "The file's name; never its path."),
                kit::named("outcome", import_outcome_schema(g2), "What happened to it."),
            });
            // copied_from_card is marked optional, matching the writer, which leaves the member
            // out when it is false.
            return schema::described(kit::optional(std::move(object), {"copied_from_card"}),
                                     "What became of one file.");
        });
        return kit::array(std::move(row), max_import_rows);
    });
}

}  // namespace

// The name is written as text, and the outcome is written as a nested object under its own key;
// copied_from_card appears only when it is true.
void write(Writer& w, const ImportRow& r) {
    w.begin_object();
    if (r.copied_from_card) w.member_bool("copied_from_card", true);
    w.member_string("name", r.name.str());
    w.key("outcome");
    write(w, r.outcome);
    w.end_object();
}

// The finished state writes the reel summary through wire::write, then the rows in the order they
// are held, which the schema describes as the order the files were given.
void write(Writer& w, const JobState& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const job_state::Running& r) {
                       w.member_string("state", "running");
                       w.member("done", r.done);
                       w.member("total", r.total);
                   },
                   [&](const job_state::Finished& f) {
                       w.member_string("state", "finished");
                       w.key("reel");
                       wire::write(w, f.reel);
                       w.key("files");
                       w.begin_array();
                       for (const auto& row : f.files) write(w, row);
                       w.end_array();
                   },
                   [&](const job_state::Cancelled&) { w.member_string("state", "cancelled"); },
                   [&](const job_state::Unknown&) { w.member_string("state", "unknown"); },
               },
               s);
    w.end_object();
}

// Each state word matches one writer case. Running counts done and total files, finished carries
// the reel and the files, and the other two carry nothing.
Json job_state_schema(Generator& gen) {
    return gen.ref("JobState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "running",
                                {kit::u32("done", "Files read."), kit::u32("total", "Files in all.")}, "Reading files."),
                schema::variant("state", "finished",
                                {kit::named("reel", wire::reel_summary_schema(g), "The revision."),
                                 kit::named("files", import_rows_schema(g), "One row for each file, in the order given.")},
                                "Done: the revision after the import (as it was when nothing was added) and a row a "
                                "file."),
                schema::variant("state", "cancelled", {}, "Cancelled before it was committed: nothing was added."),
                schema::variant("state", "unknown", {}, "No such job: never started, or replaced by a newer one."),
            },
            "Where an import job is.");
    });
}

}  // namespace tessal_host::protocol::reel::import
