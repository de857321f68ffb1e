/*
 * Writes the capture and snapshot answers of the `return` domain as JSON, and builds the schemas
 * that describe those shapes. Each writer opens and closes its own object, tags the variant with
 * "status", and emits members in the order its schema lists them. The exception is the
 * TessalRecord writer, which emits only a bare word and relies on the caller to write the key. The
 * schemas are filed through gen.ref, and capture_state_schema builds snapshot_summary_schema
 * inside itself, so a captured state embeds the same summary the snapshot list uses.
 */
#include "host/protocol/returns/wire_summary.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::returns::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

// The three digests and the label are written as strings through str(). The timestamp and file
// count are 32-bit numbers, and the member order here is the order snapshot_summary_schema
// declares.
void write(Writer& w, const SnapshotSummary& s) {
    w.begin_object();
    w.member_string("id", s.id.str());
    w.member_string("card", s.card.str());
    w.member_string("content_group", s.content_group.str());
    w.member_string("label", s.label.str());
    w.member("taken_at_unix_s", s.taken_at_unix_s);
    w.member_bool("complete", s.complete);
    w.member("files", s.files);
    w.end_object();
}

// Writes the tag member directly instead of through a helper; only Started carries a member, the
// job number.
void write(Writer& w, const CaptureStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const capture_start::Started& x) {
                       w.member_string("status", "started");
                       w.member("job", x.job);
                   },
                   [&](const capture_start::NoSuchCard&) { w.member_string("status", "no_such_card"); },
                   [&](const capture_start::Busy&) { w.member_string("status", "busy"); },
               },
               s);
    w.end_object();
}

// Captured nests a complete SnapshotSummary object under "snapshot" through the writer above; the
// other variants are the tag alone, except Refused, which adds its explanation.
void write(Writer& w, const CaptureState& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const capture_state::Working&) { w.member_string("status", "working"); },
                   [&](const capture_state::Captured& x) {
                       w.member_string("status", "captured");
                       w.key("snapshot");
                       write(w, x.snapshot);
                   },
                   [&](const capture_state::Cancelled&) { w.member_string("status", "cancelled"); },
                   [&](const capture_state::Refused& x) {
                       w.member_string("status", "refused");
                       w.member_string("explanation", x.explanation.str());
                   },
                   [&](const capture_state::Unknown&) { w.member_string("status", "unknown"); },
               },
               s);
    w.end_object();
}

// Writes only a value, so it must be called right after a key or as an array element. unavailable
// and consulted are tested by name, and any other value is written as "partial".
void write(Writer& w, TessalRecord r) {
    w.string(r == TessalRecord::unavailable ? "unavailable" : r == TessalRecord::consulted ? "consulted" : "partial");
}

Json snapshot_summary_schema(Generator& gen) {
    return gen.ref("SnapshotSummary", [](Generator& g) {
        // Builds one named member that refers to the Digest text schema. It captures the generator
        // by reference, and that generator is only valid inside the ref callback.
        const auto digest = [&](std::string name, std::string_view description) {
            return kit::named(std::move(name), text::ref<text::Digest>(g), description);
        };
        return schema::described(
            schema::object({
                digest("id", "The snapshot's id: the SHA-256 of its manifest."),
                digest("card",
                       "The card it is of: a SHA-256 over the volume's UUID and media size, the same across\n"
                       "mounts and mount points."),
                digest("content_group",
                       "The verified card content digest for a complete capture, or its own manifest ID when partial."),
                kit::named("label", text::ref<text::Detail>(g), "The volume's label, printable ASCII."),
                kit::u32("taken_at_unix_s",
                         "When it was taken, in seconds since the Unix epoch: for showing only, never compared."),
                kit::flag("complete", "Whether it is complete."),
                kit::u32("files", "Content files recorded."),
            }),
            "One stored snapshot as the window sees it.");
    });
}

// The words here ("started", "no_such_card", "busy") must match the capture start writer's tags.
Json capture_start_schema(Generator& gen) {
    return gen.ref("CaptureStart", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("status", "started", {kit::u32("job", "Ask `return.status` about it.")},
                                "The capture runs on a worker as this job."),
                schema::variant("status", "no_such_card", {}, "No mounted volume has that key now."),
                schema::variant("status", "busy", {},
                                "Another card act (a capture, or a card write's job) is running; one runs at a time."),
            },
            "Whether a capture started.");
    });
}

// Its variants mirror the five CaptureState alternatives. "captured" refers to the SnapshotSummary
// definition through the generator passed in.
Json capture_state_schema(Generator& gen) {
    return gen.ref("CaptureState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("status", "working", {}, "Still reading the card."),
                schema::variant("status", "captured", {kit::named("snapshot", snapshot_summary_schema(g), "It.")},
                                "The snapshot was saved."),
                schema::variant("status", "cancelled", {},
                                "The capture was cancelled: no snapshot was saved, and the card is free."),
                schema::variant("status", "refused",
                                {kit::named("explanation", text::ref<text::Detail>(g), "Why, for the musician.")},
                                "The volume could not be captured."),
                schema::variant("status", "unknown", {}, "No such job, or one long finished."),
            },
            "How a capture job is going.");
    });
}

// The three words are the same ones the TessalRecord writer emits.
Json tessal_record_schema(Generator& gen) {
    return gen.ref("TessalRecord", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unavailable",
                          "No write record is available yet: a reel Tessal wrote after the earlier snapshot would read\n"
                          "as the module's (ADR 0018 Consequences)."),
                kit::word("consulted", "Tessal's record of what it wrote since the earlier snapshot was consulted."),
                kit::word("partial",
                          "It was consulted, but some write records could not be read: a file Tessal wrote may still\n"
                          "read as another writer's (lane J1, CTRL-RTRIP-06)."),
            },
            "Whether Tessal's write record was consulted to tell its own writes apart.");
    });
}

}  // namespace tessal_host::protocol::returns::wire
