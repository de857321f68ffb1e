/*
 * Serializes project jobs to JSON and describes them as schemas. A JobStart answers the request
 * that begins a job, a JobState reports the job while it runs, and a finished state nests a
 * JobOutcome. The opened and recovery_offered outcomes nest Opened and Offered objects in turn.
 * Each writer opens and closes its own object, so nesting is done by writing a key and then
 * calling the inner writer. Two enums are written as words by indexing fixed name arrays, and each
 * schema function repeats the tags, members and words its writer produces.
 */
#include "host/protocol/project/wire/jobs.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Both arrays are indexed by an enum value cast to size_t, with no range check: found_names serves
// Opened's autosave and bound_names serves Found's bound. Each array's order and length must
// therefore follow its enum, and autosave_found_schema and search_bound_schema must list the same
// words in the same order.
constexpr std::array<std::string_view, 4> found_names = {"none", "superseded", "unreadable", "other_project"};
constexpr std::array<std::string_view, 5> bound_names = {"none", "depth", "files", "bytes", "other_volume"};

}  // namespace

// A flat object with no tag. previous goes through name(Previous), sources nests the source
// counts, and autosave becomes a word from found_names: a value of 1 writes "superseded".
void write(Writer& w, const Opened& o) {
    w.begin_object();
    w.member_string("name", o.name.str());
    w.member("revision", o.revision);
    w.member("saved", o.saved);
    w.member_bool("recovered", o.recovered);
    w.member_string("previous", name(o.previous));
    w.key("sources");
    sources::write(w, o.sources);
    w.member("removed_partials", o.removed_partials);
    w.member_string("autosave", found_names[static_cast<std::size_t>(o.autosave)]);
    w.member_bool("untitled", o.untitled);
    w.end_object();
}

// The subset of Opened that a recovery offer needs: the name, both revisions and how the last
// session ended, matching offered_schema member for member.
void write(Writer& w, const Offered& o) {
    w.begin_object();
    w.member_string("name", o.name.str());
    w.member("saved", o.saved);
    w.member("autosaved", o.autosaved);
    w.member_string("previous", name(o.previous));
    w.end_object();
}

// Every alternative is tagged under "outcome". opened and recovery_offered nest a whole object
// under their own key, while the others write their fields flat beside the tag.
void write(Writer& w, const JobOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const outcome::Opened& x) {
                       w.member_string("outcome", "opened");
                       w.key("opened");
                       write(w, x.opened);
                   },
                   [&](const outcome::Discarded&) { w.member_string("outcome", "discarded"); },
                   [&](const outcome::RecoveryOffered& x) {
                       w.member_string("outcome", "recovery_offered");
                       w.key("offer");
                       write(w, x.offer);
                   },
                   [&](const outcome::Collected& x) {
                       w.member_string("outcome", "collected");
                       w.member_string("name", x.name.str());
                       w.member("files", x.files);
                       // parent_synced is written as reported; files counts the source files
                       // copied, as collected's schema describes.
                       w.member_bool("parent_synced", x.parent_synced);
                   },
                   [&](const outcome::Found& x) {
                       w.member_string("outcome", "found");
                       w.member("sources", x.sources);
                       w.member("candidates", x.candidates);
                       w.member("files_seen", x.files_seen);
                       // The bound picks its word by position in bound_names: a value of 2 writes
                       // "files", and 0 writes "none" when no bound stopped the search.
                       w.member_string("bound", bound_names[static_cast<std::size_t>(x.bound)]);
                   },
                   [&](const outcome::Relinked& x) {
                       w.member_string("outcome", "relinked");
                       w.member("source", x.source);
                   },
                   [&](const outcome::Accepted& x) {
                       w.member_string("outcome", "accepted");
                       w.member("source", x.source);
                       w.member_bool("already_known", x.already_known);
                   },
                   [&](const outcome::Refused& x) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, x.reason);
                   },
               },
               o);
    w.end_object();
}

// A refused start carries the reason; a started one carries only the job number, which the client
// then follows with project.job, as job_start_schema says.
void write(Writer& w, const JobStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const start::Started& x) {
                       w.member_string("outcome", "started");
                       w.member("job", x.job);
                   },
                   [&](const start::Refused& x) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, x.reason);
                   },
               },
               s);
    w.end_object();
}

// Tagged by "state" rather than "outcome", so the finished variant can nest the whole JobOutcome,
// itself tagged "outcome", under the key "outcome" without a clash. Running writes total even
// while it is still 0, and cancelled and unknown carry nothing but the tag.
void write(Writer& w, const JobState& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const state::Running& x) {
                       w.member_string("state", "running");
                       w.member("done", x.done);
                       w.member("total", x.total);
                   },
                   [&](const state::Finished& x) {
                       w.member_string("state", "finished");
                       w.key("outcome");
                       write(w, x.outcome);
                   },
                   [&](const state::Cancelled&) { w.member_string("state", "cancelled"); },
                   [&](const state::Unknown&) { w.member_string("state", "unknown"); },
               },
               s);
    w.end_object();
}

// The word list for Opened's autosave member; it must stay in found_names order, because the
// writer picks each word by index.
Json autosave_found_schema(Generator& gen) {
    return gen.ref("ProjectAutosaveFound", [](Generator&) {
        return schema::one_of(
            {
                kit::word("none", "There was none, or it was recovered or set aside."),
                kit::word("superseded",
                          "It was at or below the saved revision: the save had superseded it, and it was removed."),
                kit::word("unreadable", "It could not be read; it is left until the next save replaces it."),
                kit::word("other_project",
                          "It belongs to another project; it is left until the next save replaces it."),
            },
            "What opening found in the autosave when it offered no recovery.");
    });
}

// The same rule applies against bound_names: five words, in the order the Found writer indexes
// them.
Json search_bound_schema(Generator& gen) {
    return gen.ref("ProjectSearchBound", [](Generator&) {
        return schema::one_of(
            {
                kit::word("none", "The search looked everywhere it was asked to."),
                kit::word("depth", "A folder deeper than the search goes was not entered."),
                kit::word("files", "It looked at as many files as it may."),
                kit::word("bytes", "It hashed as many bytes as it may."),
                kit::word("other_volume",
                          "A card, a disk image or another disk inside the folder was not looked in: a search never\n"
                          "reads a card (lane PJ2's review)."),
            },
            "Which bound stopped a search early (ADR 0011 \u00a78): it is reported, never silent.");
    });
}

// Lists the nine members that write(Opened) emits, in the same order, reusing previous_schema, the
// source-count schema and autosave_found_schema for the nested ones.
Json opened_schema(Generator& gen) {
    return gen.ref("ProjectOpened", [](Generator& g) {
        return schema::described(
            schema::object({
                label(g, "name", "The folder's name, without `.tessal`."),
                kit::u32("revision", "The project revision now shown."),
                kit::u32("saved", "The last saved project revision."),
                kit::flag("recovered", "Whether the revision shown is the autosave, recovered."),
                kit::named("previous", previous_schema(g), "How the session before this one ended."),
                kit::named("sources", sources::source_counts_schema(g), "How the sources checked."),
                kit::u32("removed_partials", "Tessal's own files of a save that was interrupted, removed unread."),
                kit::named("autosave", autosave_found_schema(g), "What became of the autosave."),
                kit::flag("untitled",
                          "Whether what was recovered is the untitled reel Tessal kept: it is shown untitled again."),
            }),
            "A project opened.");
    });
}

// Four members, exactly those that write(Offered) emits, sharing previous_schema with
// opened_schema.
Json offered_schema(Generator& gen) {
    return gen.ref("ProjectOffered", [](Generator& g) {
        return schema::described(
            schema::object({
                label(g, "name", "The folder's name, without `.tessal`."),
                kit::u32("saved", "The last saved project revision."),
                kit::u32("autosaved", "The autosaved project revision on offer."),
                kit::named("previous", previous_schema(g), "How the session before this one ended."),
            }),
            "A recovery on offer.");
    });
}

// Eight variants, one per lambda in the JobOutcome writer. The opened and recovery_offered
// variants refer to opened_schema and offered_schema, matching the nested keys "opened" and
// "offer".
Json job_outcome_schema(Generator& gen) {
    return gen.ref("ProjectJobOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "opened", {kit::named("opened", opened_schema(g), "What was opened.")},
                                "The project is open."),
                schema::variant("outcome", "discarded", {},
                                "The untitled reel Tessal kept was discarded: nothing of it is left."),
                schema::variant("outcome", "recovery_offered", {kit::named("offer", offered_schema(g), "The offer.")},
                                "The project's autosave is newer than its save: the musician chooses."),
                schema::variant("outcome", "collected",
                                {label(g, "name", "The new folder's name."),
                                 kit::u32("files", "Source files copied and verified."),
                                 kit::flag("parent_synced", "Whether the folder's appearance was synced to the disk.")},
                                "The project was collected (verified) into a new folder."),
                schema::variant("outcome", "found",
                                {kit::u32("sources", "Sources that have a file with exactly their bytes there now."),
                                 kit::u32("candidates", "Files found with a wanted source's bytes."),
                                 kit::u32("files_seen", "Files looked at."),
                                 kit::named("bound", search_bound_schema(g), "The bound that stopped it early.")},
                                "A search by content ended."),
                schema::variant("outcome", "relinked", {kit::u32("source", "The source.")},
                                "A source points at the file the search found, whose bytes are its current version's."),
                schema::variant("outcome", "accepted",
                                {kit::u32("source", "The source."),
                                 kit::flag("already_known", "Whether those bytes were already one of its versions.")},
                                "What is at a source's file now is its current version."),
                schema::variant("outcome", "refused", {kit::named("reason", reason_schema(g), "Why.")},
                                "Nothing changed."),
            },
            "What a finished project job came to.");
    });
}

// Two variants matching the JobStart writer's tags; the refused one reuses reason_schema, like
// every refusal in this domain.
Json job_start_schema(Generator& gen) {
    return gen.ref("ProjectJobStart", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "started", {kit::u32("job", "The job.")},
                                "A job started; `project.job` follows it."),
                schema::variant("outcome", "refused", {kit::named("reason", reason_schema(g), "Why.")},
                                "Nothing started."),
            },
            "The answer to an operation that starts a project job.");
    });
}

// Four states matching the JobState writer; only finished nests another schema,
// job_outcome_schema, under "outcome".
Json job_state_schema(Generator& gen) {
    return gen.ref("ProjectJobState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "running",
                                {kit::u32("done", "How far."), kit::u32("total", "Of how many (0 until it is known).")},
                                "Working: sources checked or copied, or files looked at."),
                schema::variant("state", "finished",
                                {kit::named("outcome", job_outcome_schema(g), "What it came to.")}, "Finished."),
                schema::variant("state", "cancelled", {},
                                "Cancelled: nothing changed, and an open closed the project again."),
                schema::variant("state", "unknown", {}, "No such job in this engine: its outcome is not known."),
            },
            "Where a project job is.");
    });
}

}  // namespace tessal_host::protocol::project::wire
