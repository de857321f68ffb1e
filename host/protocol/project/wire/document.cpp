/*
 * Turns the project domain's status, save results and close results into JSON objects through a
 * Writer, and describes the same shapes as named schemas through a Generator. Each variant is
 * written as one object whose tag member ("document", "autosave" or "outcome") names the
 * alternative, followed by that alternative's fields. The matching schema function declares the
 * same tag values and members, so a change on one side must be made on the other. The two client
 * choices are read by their position in fixed name arrays and cast straight to their enums.
 */
#include "host/protocol/project/wire/document.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/project/wire/words.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Both arrays are read by index and the index is cast to Keep or Choice, so each array's order
// must stay that of its enum's enumerators: index 1 of keep_names becomes Keep::discard_autosave.
constexpr std::array<std::string_view, 2> keep_names = {"keep_autosave", "discard_autosave"};
constexpr std::array<std::string_view, 2> choice_names = {"recover", "keep_saved"};

// Used by the Closed and Saved writers. It only adds members to an object the caller has already
// begun and will end, and writes the reason as a nested value under "reason".
void refused(Writer& w, const Reason& reason) {
    w.member_string("outcome", "refused");
    w.key("reason");
    write(w, reason);
}

}  // namespace

// The member's value comes from text::ref for the Label type rather than from an inline schema.
schema::Member label(Generator& gen, std::string name, std::string_view description) {
    return kit::named(std::move(name), text::ref<text::Label>(gen), description);
}

void write(Writer& w, const Document& d) {
    w.begin_object();
    // Recovery writes no "unsaved" member and is the only alternative that writes "untitled";
    // Project is the only one that writes both unsaved and the two revisions.
    std::visit(Overload{
                   [&](const document::Untitled& u) {
                       w.member_string("document", "untitled");
                       w.member_bool("unsaved", u.unsaved);
                   },
                   [&](const document::Project& p) {
                       w.member_string("document", "project");
                       w.member_string("name", p.name.str());
                       w.member_bool("unsaved", p.unsaved);
                       w.member("saved", p.saved);
                       w.member("autosaved", p.autosaved);
                   },
                   [&](const document::Recovery& r) {
                       w.member_string("document", "recovery");
                       w.member_string("name", r.name.str());
                       w.member("saved", r.saved);
                       w.member("autosaved", r.autosaved);
                       w.member_bool("untitled", r.untitled);
                   },
               },
               d);
    w.end_object();
}

// Autosaved adds only the revision. Failed nests the reason as a sub-object under "reason" rather
// than as flattened fields.
void write(Writer& w, const Autosave& a) {
    w.begin_object();
    std::visit(Overload{
                   [&](const autosave::None&) { w.member_string("autosave", "none"); },
                   [&](const autosave::Autosaved& x) {
                       w.member_string("autosave", "autosaved");
                       w.member("revision", x.revision);
                   },
                   [&](const autosave::Failed& x) {
                       w.member_string("autosave", "failed");
                       w.key("reason");
                       write(w, x.reason);
                   },
               },
               a);
    w.end_object();
}

// Unlike the variant writers, this object has no tag. It nests document, sources and autosave as
// sub-objects, then adds job, which the schema describes as 0 when no job runs, and the exporting
// flag.
void write(Writer& w, const ProjectStatus& s) {
    w.begin_object();
    w.key("document");
    write(w, s.document);
    w.key("sources");
    sources::write(w, s.sources);
    w.key("autosave");
    write(w, s.autosave);
    w.member("job", s.job);
    w.member_bool("exporting", s.exporting);
    w.end_object();
}

// On "closed" only autosave_left is written; a refusal is passed to refused, which writes into the
// object opened here.
void write(Writer& w, const Closed& c) {
    w.begin_object();
    std::visit(Overload{
                   [&](const closed::Closed& x) {
                       w.member_string("outcome", "closed");
                       w.member_bool("autosave_left", x.autosave_left);
                   },
                   [&](const closed::Refused& x) { refused(w, x.reason); },
               },
               c);
    w.end_object();
}

// A successful save reports the folder label, the revision written and whether a foreign autosave
// was left; these member names must match saved_schema.
void write(Writer& w, const Saved& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const saved::Saved& x) {
                       w.member_string("outcome", "saved");
                       w.member_string("name", x.name.str());
                       w.member("revision", x.revision);
                       w.member_bool("left_autosave", x.left_autosave);
                   },
                   [&](const saved::Refused& x) { refused(w, x.reason); },
               },
               s);
    w.end_object();
}

// A two-valued mapping: any value other than Previous::closed is written as "ended_unexpectedly",
// and both words must match previous_schema.
std::string_view name(Previous previous) { return previous == Previous::closed ? "closed" : "ended_unexpectedly"; }

// words::variant_name gives the index of the matched word or an error string; the error is moved
// through unchanged, and the index is cast to Keep.
std::expected<Keep, std::string> read_keep(const tessal_platform::json::Value& v) {
    auto i = words::variant_name(v, keep_names);
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<Keep>(*i);
}

std::expected<Choice, std::string> read_choice(const tessal_platform::json::Value& v) {
    auto i = words::variant_name(v, choice_names);
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<Choice>(*i);
}

// The body is handed to gen.ref under the name "ProjectDocument". Its three variants use the tag
// "document" with the values that write emits for Untitled, Project and Recovery.
Json document_schema(Generator& gen) {
    return gen.ref("ProjectDocument", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("document", "untitled",
                                {kit::flag("unsaved", "Whether it holds work: a splice, or a step to undo.")},
                                "An untitled reel: no project folder yet, so Save asks where. Its work is autosaved "
                                "into\nthe one folder Tessal keeps it in, when main named one (ADR 0029's amendment "
                                "of 2026-11-24)."),
                schema::variant("document", "project",
                                {label(g, "name", "The folder's name, without `.tessal`."),
                                 kit::flag("unsaved", "Whether what the window shows differs from the last save."),
                                 kit::u32("saved", "The project revision of the last save."),
                                 kit::u32("autosaved",
                                          "The project revision of the autosave newer than that save, or 0 when there "
                                          "is none.")},
                                "A project, held open with its lock."),
                schema::variant("document", "recovery",
                                {label(g, "name",
                                       "The folder's name, without `.tessal` (empty for the untitled reel)."),
                                 kit::u32("saved", "The last saved project revision."),
                                 kit::u32("autosaved", "The autosaved project revision on offer."),
                                 kit::flag("untitled", "Whether it is the untitled reel Tessal kept when it last "
                                                       "stopped.")},
                                "A project whose autosave is newer than its save, or the untitled reel Tessal kept. "
                                "Nothing\ncan be done with it until the musician recovers the autosave or keeps the "
                                "saved revision\n(for the untitled reel: discards it)."),
            },
            "What the window has open.");
    });
}

// The tag values "none", "autosaved" and "failed" mirror the Autosave writer, and the failed
// variant reuses reason_schema for its reason.
Json autosave_schema(Generator& gen) {
    return gen.ref("ProjectAutosave", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("autosave", "none", {}, "Nothing needed autosaving yet."),
                schema::variant("autosave", "autosaved", {kit::u32("revision", "Its project revision.")},
                                "The last autosave is durable."),
                schema::variant("autosave", "failed", {kit::named("reason", reason_schema(g), "Why.")},
                                "The last attempt was refused, and nothing was replaced."),
            },
            "The last autosave of the open project.");
    });
}

// This is a plain object rather than a one_of, because ProjectStatus has no tag; it composes the
// document, source-count and autosave schemas.
Json project_status_schema(Generator& gen) {
    return gen.ref("ProjectStatus", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("document", document_schema(g), "What is open."),
                kit::named("sources", sources::source_counts_schema(g),
                           "The open project's sources, as last checked."),
                kit::named("autosave", autosave_schema(g), "The last autosave."),
                kit::u32("job", "The project job running now, or 0."),
                kit::flag("exporting", "Whether a reel or card-set export is running (a quit stops it)."),
            }),
            "The answer to `project.state`.");
    });
}

// Its two words are exactly those that name(Previous) writes; the builder ignores its Generator
// because it nests no other schema.
Json previous_schema(Generator& gen) {
    return gen.ref("ProjectPrevious", [](Generator&) {
        return schema::one_of(
            {
                kit::word("closed", "It closed, or there was none."),
                kit::word("ended_unexpectedly",
                          "It ended without closing: Tessal quit unexpectedly or was forced to."),
            },
            "How the session before this one ended (ADR 0011 \u00a75).");
    });
}

// The refused variant has the shape that refused writes: the tag "refused" plus a reason object.
Json closed_schema(Generator& gen) {
    return gen.ref("ProjectClosed", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "closed",
                                {kit::flag("autosave_left",
                                           "Whether closing the project could not set its autosave aside (the lock "
                                           "is released\nall the same; ADR 0011 \u00a76).")},
                                "What was open is closed and an empty untitled reel is shown."),
                schema::variant("outcome", "refused", {kit::named("reason", reason_schema(g), "Why.")},
                                "Nothing changed."),
            },
            "What `project.new` did.");
    });
}

// The word order here and in keep_names must agree, since reading casts the position of the
// matched word to Keep.
Json keep_schema(Generator& gen) {
    return gen.ref("ProjectKeep", [](Generator&) {
        return schema::one_of(
            {
                kit::word("keep_autosave",
                          "Keep its autosave, so the next open offers it. An untitled reel's is removed all the "
                          "same:\nthere is one folder for it, and the new document needs it."),
                kit::word("discard_autosave", "Don't save: set its autosave aside, or remove an untitled reel's."),
            },
            "What becomes of the open project's unsaved work when it closes.");
    });
}

// Mirrors choice_names in order, because read_choice casts the position of the matched word to
// Choice.
Json choice_schema(Generator& gen) {
    return gen.ref("ProjectChoice", [](Generator&) {
        return schema::one_of(
            {
                kit::word("recover", "The autosaved revision."),
                kit::word("keep_saved",
                          "The saved revision; the autosave is set aside. For the untitled reel Tessal kept: discard "
                          "it."),
            },
            "Which revision a recovery continues from.");
    });
}

// Its "saved" variant lists name, revision and left_autosave, the three members the Saved writer
// emits after the tag.
Json saved_schema(Generator& gen) {
    return gen.ref("ProjectSaved", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "saved",
                                {label(g, "name", "The folder's name, without `.tessal`."),
                                 kit::u32("revision", "The project revision saved."),
                                 kit::flag("left_autosave",
                                           "Whether an autosave Tessal did not write itself (another writer's, or a "
                                           "newer Tessal's) was\nleft in the folder.")},
                                "Saved: the project revision is durable."),
                schema::variant("outcome", "refused", {kit::named("reason", reason_schema(g), "Why.")},
                                "Nothing was written."),
            },
            "What a save, a save as or a new document did.");
    });
}

}  // namespace tessal_host::protocol::project::wire
