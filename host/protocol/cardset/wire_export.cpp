/*
 * Writes the answers about a card-set export as JSON objects and builds the schemas that describe
 * them. A start answer is `started` with a job and reel count, or `refused`. A progress answer is
 * `working`, `done`, `cancelled` or `unknown`, and `done` nests the finished export's answer. A
 * finished export is `exported`, with its folder, one entry per file and the settings outcome, or
 * `refused`. Every `refused` branch hands its `Reason` to the shared card-set writer, and the
 * schemas refer to the shared `Reason` schema.
 */
#include "host/protocol/cardset/wire_export.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::cardset::wire::export_ {

namespace sk = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Every outcome writes a "state" member, and only `patched` adds the written file's length and
// digest.
void write_settings(Writer& w, const SettingsExported& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const settings_exported::NoProfile&) { w.member_string("state", "no_profile"); },
                   [&](const settings_exported::NotApplied&) { w.member_string("state", "not_applied"); },
                   [&](const settings_exported::Patched& p) {
                       w.member_string("state", "patched");
                       w.member("bytes", p.bytes);
                       w.member_string("sha256", p.sha256);
                   },
               },
               s);
    w.end_object();
}

// Only `export_progress_schema` uses it, for the `done` state's `result`. "FileInfo" and
// "SettingsExported" are registered through the same generator as named types of their own.
Json exported_schema(Generator& gen) {
    return gen.ref("Exported", [](Generator& g) {
        Json file = g.ref("FileInfo", [](Generator& g2) {
            return schema::described(
                schema::object({slot_member("slot", "The slot."),
                                sk::named("name", text::ref<text::Detail>(g2), "The file's name."),
                                sk::u32("bytes", "Its length in bytes."),
                                sk::named("sha256", text::ref<text::Digest>(g2), "Its SHA-256, as read back.")}),
                "One exported file.");
        });
        Json settings = g.ref("SettingsExported", [](Generator& g2) {
            return schema::one_of(
                {
                    schema::variant("state", "no_profile", {}, "The set names no profile."),
                    schema::variant("state", "not_applied", {},
                                    "The set has a profile, but no base `options.txt` was given, so none was made."),
                    schema::variant("state", "patched",
                                    {sk::u32("bytes", "Its length."),
                                     sk::named("sha256", text::ref<text::Digest>(g2), "Its SHA-256.")},
                                    "`options.txt` was patched: the base with only the profile's values replaced."),
                },
                "What happened to the settings profile.");
        });
        return schema::one_of(
            {
                schema::variant(
                    "outcome", "exported",
                    {sk::named("folder", leaf_name_schema(g), "The folder's leaf name, inside the export folder."),
                     list_member("files", file, 32, "The files, in slot order."),
                     sk::named("settings", settings, "What happened to the settings."),
                     sk::flag("parent_synced", "Whether the parent folder was synced after the publication."),
                     sk::flag("already_published",
                              "Whether an earlier export of this set at this revision had already published the\n"
                              "folder (a retry after an unknown outcome): it was found by its receipt and every file\n"
                              "was checked again, nothing was rendered.")},
                    "The folder was published, every file verified: **exported (verified)**."),
                schema::variant("outcome", "refused", {sk::named("reason", reason_schema(g), "Why.")},
                                "Nothing was exported."),
            },
            "The answer to an export request.");
    });
}

}  // namespace

// Each `outcome` value here matches a variant of `exported_schema`, and the members are written
// under the names that schema gives them.
void write(Writer& w, const Exported& exported) {
    w.begin_object();
    if (const auto* p = std::get_if<Published>(&exported)) {
        w.member_string("outcome", "exported");
        w.member_string("folder", p->folder);
        w.key("files");
        w.begin_array();
        // The files are written in the vector's order, and nothing here sorts them, so the order
        // the schema promises comes from whoever fills `files`.
        for (const auto& f : p->files) {
            w.begin_object();
            w.member("slot", f.slot);
            w.member_string("name", f.name.str());
            w.member("bytes", f.bytes);
            w.member_string("sha256", f.sha256);
            w.end_object();
        }
        w.end_array();
        w.key("settings");
        write_settings(w, p->settings);
        w.member_bool("parent_synced", p->parent_synced);
        w.member_bool("already_published", p->already_published);
    } else {
        w.member_string("outcome", "refused");
        w.key("reason");
        // `Reason` is the only other alternative, so `get` cannot fail once the `Published` test
        // above has failed.
        wire::write(w, std::get<Reason>(exported));
    }
    w.end_object();
}

// Follows the same pattern as the `Exported` writer: `started` carries the job and reel count, and
// every other case is `refused` with the shared `Reason` writer.
void write(Writer& w, const ExportStarted& started) {
    w.begin_object();
    if (const auto* s = std::get_if<Started>(&started)) {
        w.member_string("outcome", "started");
        w.member("job", s->job);
        w.member("reels", s->reels);
    } else {
        w.member_string("outcome", "refused");
        w.key("reason");
        wire::write(w, std::get<Reason>(started));
    }
    w.end_object();
}

// Each state opens and closes its own object because the states carry different members.
void write(Writer& w, const ExportProgress& p) {
    std::visit(Overload{
                   [&](const progress::Working& working) {
                       w.begin_object();
                       w.member_string("state", "working");
                       w.member("done", working.done);
                       w.member("total", working.total);
                       w.end_object();
                   },
                   [&](const progress::Done& done) {
                       w.begin_object();
                       w.member_string("state", "done");
                       w.key("result");
                       // Overload resolution picks the `Exported` writer here, so a finished job's
                       // result has exactly the form of the `exported` answer.
                       write(w, done.result);
                       w.end_object();
                   },
                   [&](const progress::Cancelled&) {
                       w.begin_object();
                       w.member_string("state", "cancelled");
                       w.end_object();
                   },
                   [&](const progress::Unknown&) {
                       w.begin_object();
                       w.member_string("state", "unknown");
                       w.end_object();
                   },
               },
               p);
}

// The `reels` member is declared through `u16_member`, which matches the `uint16_t` in `Started`.
Json export_started_schema(Generator& gen) {
    return gen.ref("ExportStarted", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "started",
                                {sk::u32("job", "Its job, to ask after or to cancel; unknown to a host that restarts."),
                                 u16_member("reels", "How many reels it renders.")},
                                "The export is running."),
                schema::variant("outcome", "refused", {sk::named("reason", reason_schema(g), "Why.")},
                                "Nothing was started."),
            },
            "The answer to a request to start an export. The export itself runs in the host's own thread\n"
            "and is asked after with `cardset.progress`, so no request waits for a render (the host's\n"
            "requests are answered within 30 s or the host is restarted, ADR 0004).");
    });
}

// `done` refers to `exported_schema`, so the finished result in a progress answer is described by
// the same schema as the export answer.
Json export_progress_schema(Generator& gen) {
    return gen.ref("ExportProgress", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "working",
                                {u16_member("done", "Reels rendered, read back and published in the staging folder."),
                                 u16_member("total", "All of them.")},
                                "Still rendering: reels done of the reels it renders."),
                schema::variant("state", "done", {sk::named("result", exported_schema(g), "What came of it.")},
                                "It finished: published, or refused or failed with nothing left behind."),
                schema::variant("state", "cancelled", {},
                                "It was cancelled before it published; nothing was left behind."),
                schema::variant("state", "unknown", {},
                                "This host has no such job: it never had it, or it restarted since. Exporting again\n"
                                "recognises a folder an earlier export published."),
            },
            "How an export stands.");
    });
}

}  // namespace tessal_host::protocol::cardset::wire::export_
