/*
 * Serialises the results of `reel.export` and of its job to JSON, and builds the matching JSON
 * schemas. Each variant is written as one object whose first member is a tag (`outcome` for a
 * start, `state` for a job, `reason` for a refusal or failure), followed by that alternative's own
 * fields. Each schema function describes those same tags and fields as a one-of, built through
 * `gen.ref` under a type name. The job-state writer nests an `ExportedReel` object under `file` or
 * an `ExportFailure` object under `reason`, using the file-local writers, and its schema pulls in
 * the file-local schemas the same way. Writers and schemas have to be changed together: apart from
 * the refusal-count assert, nothing here ties a written word to a schema word.
 */
#include "host/protocol/reel/export_wire.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::export_wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Wire words for `ExportRefusal`, indexed by the enum's numeric value, so their order must follow
// the enum's declaration order. For example, `card_busy` has value 3 and is written as
// `refusal_words[3]`.
constexpr std::string_view refusal_words[] = {"empty",     "over_limit",     "busy",       "card_busy",
                                              "card",      "not_a_wav_name", "unavailable"};
// Stops the build when an enumerator is added or removed without a matching word here. It catches
// a count mismatch but not two words swapped.
static_assert(std::size(refusal_words) == static_cast<std::size_t>(ExportRefusal::unavailable) + 1);

// Schema for a pre-start refusal: one alternative per word, each an object holding only its
// `reason` tag. These words must equal the entries of `refusal_words`, which is what `write`
// emits.
Json export_refusal_schema(Generator& gen) {
    return gen.ref("ExportRefusal", [](Generator&) {
        auto code = [](const char* word, const char* description) {
            return schema::variant("reason", word, {}, description);
        };
        return schema::one_of(
            {
                code("empty", "The reel has no splices: there is nothing to export."),
                code("over_limit", "The reel is past what the module holds, so it cannot be rendered for it."),
                code("busy", "Another reel export is running."),
                code("card_busy",
                     "A source of the reel is on a card, and another card act (a capture, a card write, or\nanother "
                     "read of a card) is running; nothing was read (W2)."),
                code("card", "The place chosen is a card or another volume: exports go on this Mac's own disk only."),
                code("not_a_wav_name", "The name chosen is hidden or does not end in `.wav`."),
                code("unavailable", "The job could not be started."),
            },
            "Why an export did not start. Nothing was looked at or written.");
    });
}

}  // namespace

// Writes a start as `{"outcome":"started","job":7,"total":48000}` or as
// `{"outcome":"refused","reason":{"reason":"busy"}}`. The refusal gets an object of its own so
// that it matches `export_refusal_schema`, which the start schema places under `reason`.
void write(Writer& w, const ExportStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const export_start::Started& x) {
                       w.member_string("outcome", "started");
                       w.member("job", x.job);
                       w.member("total", x.total);
                   },
                   [&](const export_start::Refused& x) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       w.begin_object();
                       // Looks the word up by the enum's value; the static_assert above keeps
                       // every declared enumerator inside the array.
                       w.member_string("reason", refusal_words[static_cast<std::size_t>(x.reason)]);
                       w.end_object();
                   },
               },
               s);
    w.end_object();
}

// Schema of what `write(ExportStart)` emits. `g` is handed to `export_refusal_schema` so the
// refusal is built through the same generator.
Json export_start_schema(Generator& gen) {
    return gen.ref("ExportStart", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "started",
                                {kit::u32("job", "The job."),
                                 kit::u32("total", "The source frames the render will read (its progress counts "
                                                   "them); 0 for a reel of\nsilence only.")},
                                "A job started; `reel.export_job` follows it."),
                schema::variant("outcome", "refused", {kit::named("reason", export_refusal_schema(g), "Why.")},
                                "Nothing started."),
            },
            "What `reel.export` did.");
    });
}

namespace {

// Writes the receipt's facts in the order the schema lists them. Labels and digests go out as
// their string forms.
void write(Writer& w, const ExportedReel& r) {
    w.begin_object();
    w.member_string("asked", r.asked.str());
    w.member_string("name", r.name.str());
    w.member("bytes", r.bytes);
    w.member_string("sha256", r.sha256.str());
    w.member_string("plan_digest", r.plan_digest.str());
    w.member_string("audio_digest", r.audio_digest.str());
    w.key("revision");
    // The revision goes through the reel wire's own writer, so its shape is whatever
    // `wire::revision_ref_schema` describes.
    wire::write(w, r.revision);
    // Both flags are written even when they are false.
    w.member_bool("already_exported", r.already_exported);
    w.member_bool("parent_synced", r.parent_synced);
    w.end_object();
}

// Writes a started job's failure as one object tagged by `reason`. Only `sample_overflow`,
// `new_over` and `not_verified` carry more members. The tag words here must match
// `export_failure_schema`.
void write(Writer& w, const ExportFailure& f) {
    using namespace export_failure;
    w.begin_object();
    std::visit(Overload{
                   [&](const SourceUnavailable&) { w.member_string("reason", "source_unavailable"); },
                   [&](const SourceChanged&) { w.member_string("reason", "source_changed"); },
                   [&](const SampleOverflow& x) {
                       w.member_string("reason", "sample_overflow");
                       w.member("frame", x.frame);
                   },
                   [&](const NewOver& x) {
                       w.member_string("reason", "new_over");
                       w.member("frame", x.frame);
                       w.member("channel", x.channel);
                       // Emits the over's cause through the audition wire; the schema expects it
                       // under `cause`, described by `over_cause_schema`.
                       audition::wire::write_cause(w, x.cause);
                       w.member("splice", x.splice);
                       // The value is rounded up, so lowering the splice by exactly this much lets
                       // it render, as the schema states; it is 0 when it could not be measured.
                       w.member("over_hundredths_db", x.over_hundredths_db);
                   },
                   [&](const TooLarge&) { w.member_string("reason", "too_large"); },
                   [&](const InvalidPlan&) { w.member_string("reason", "invalid_plan"); },
                   [&](const Card&) { w.member_string("reason", "card"); },
                   [&](const NoFolder&) { w.member_string("reason", "no_folder"); },
                   [&](const NameTaken&) { w.member_string("reason", "name_taken"); },
                   [&](const NotVerified& x) {
                       w.member_string("reason", "not_verified");
                       w.member_string("name", x.name.str());
                   },
                   [&](const Disk&) { w.member_string("reason", "disk"); },
               },
               f);
    w.end_object();
}

// The two labels share one `Label` schema and the three digests share one `Digest` schema, each
// obtained once here and reused for every member.
Json exported_reel_schema(Generator& gen) {
    return gen.ref("ExportedReel", [](Generator& g) {
        Json label = text::ref<text::Label>(g);
        Json digest = text::ref<text::Digest>(g);
        return schema::described(
            schema::object({
                kit::named("asked", label, "The file's name as the musician chose it."),
                kit::named("name", label,
                           "The file's name as published: the one asked for, or that name with ` 2`, ` 3` … when it "
                           "was\ntaken, since an export never replaces a file."),
                kit::u32("bytes", "The file's length."),
                kit::named("sha256", digest, "SHA-256 of every byte of the file, as read back where it was published."),
                kit::named("plan_digest", digest, "The render plan's digest (AU1's cache key for the same revision)."),
                kit::named("audio_digest", digest, "The rendered audio's digest."),
                kit::named("revision", wire::revision_ref_schema(g), "The revision exported."),
                kit::flag("already_exported",
                          "Whether the file was already there from an earlier export of this revision, recognised "
                          "by\nits receipt and hashed again, rather than rendered now."),
                kit::flag("parent_synced", "Whether the folder was synced after the file was published."),
            }),
            "What an export published: the receipt's facts.");
    });
}

// Lists the failure alternatives in the same order as the `ExportFailure` variant. On the wire
// each alternative is told apart by its `reason` word, not by its position.
Json export_failure_schema(Generator& gen) {
    return gen.ref("ExportFailure", [](Generator& g) {
        auto bare = [](const char* word, const char* description) {
            return schema::variant("reason", word, {}, description);
        };
        return schema::one_of(
            {
                bare("source_unavailable", "A source file is missing or cannot be read."),
                bare("source_changed", "A source file is not the version the reel names."),
                schema::variant("reason", "sample_overflow", {kit::u32("frame", "The output frame.")},
                                "Processing produced a sample outside the finite float32 range."),
                schema::variant(
                    "reason", "new_over",
                    {kit::u32("frame", "The output frame of the first one."),
                     {"channel", schema::described(kit::unsigned8(), "The channel: 0 left, 1 right.")},
                     kit::named("cause", audition::wire::over_cause_schema(g), "What created it."),
                     kit::u32("splice", "The splice that holds it, by id (lane GN1); 0 when it could not be measured."),
                     kit::u32("over_hundredths_db",
                              "How far that splice's peak is over full scale, in hundredths of a decibel rounded "
                              "up:\nlowering it by this much (Gain) or Normalise renders it. 0 when it could not "
                              "be\nmeasured.")},
                    "Processing would create a sample above full scale (DEC-08)."),
                bare("too_large", "The reel is past the module's limits."),
                bare("invalid_plan", "The plan is not one this renderer can run."),
                bare("card", "The place is a card or another volume."),
                bare("no_folder", "The folder is not there, or is not a folder."),
                bare("name_taken", "The name and every numbered name after it, up to 99, are taken."),
                schema::variant("reason", "not_verified",
                                {kit::named("name", text::ref<text::Label>(g), "The file's name.")},
                                "The published file did not read back as it was rendered. It is left where it is, "
                                "without a\nreceipt."),
                bare("disk", "A disk step failed; nothing is left behind."),
            },
            "Why an export that started did not export.");
    });
}

}  // namespace

// Writes a job's state tagged by `state`. The `exported` and `refused` cases call the file-local
// overloads, so a finished job reads as `{"state":"exported","file":{"asked":...}}`.
void write(Writer& w, const ExportState& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const export_state::Working& x) {
                       w.member_string("state", "working");
                       w.member("done", x.done);
                       w.member("total", x.total);
                   },
                   [&](const export_state::Exported& x) {
                       w.member_string("state", "exported");
                       w.key("file");
                       // Unqualified, this call resolves to the anonymous-namespace overload
                       // above, which opens and closes its own object after the key.
                       write(w, x.file);
                   },
                   [&](const export_state::Refused& x) {
                       w.member_string("state", "refused");
                       w.key("reason");
                       // Writes the `ExportFailure` overload, so the failure's own `reason` tag
                       // appears inside this `reason` object.
                       write(w, x.reason);
                   },
                   [&](const export_state::Cancelled&) { w.member_string("state", "cancelled"); },
                   [&](const export_state::Unknown&) { w.member_string("state", "unknown"); },
               },
               s);
    w.end_object();
}

// Schema of `write(ExportState)`. The `exported` and `refused` alternatives reuse the receipt and
// failure schemas through `g`.
Json export_state_schema(Generator& gen) {
    return gen.ref("ExportState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "working",
                                {kit::u32("done", "Source frames read."),
                                 kit::u32("total", "Source frames the render reads.")},
                                "Rendering or finishing: `done` of `total` source frames read."),
                schema::variant("state", "exported",
                                {kit::named("file", exported_reel_schema(g), "The file and what binds it.")},
                                "Exported (verified): the file was read back where it was published and matched."),
                schema::variant("state", "refused", {kit::named("reason", export_failure_schema(g), "Why.")},
                                "Not exported; nothing is left behind unless the failure says so."),
                schema::variant("state", "cancelled", {}, "Cancelled before it published: nothing is left behind."),
                schema::variant("state", "unknown", {},
                                "No such job: never started in this host process, or no longer kept."),
            },
            "How an export job stands.");
    });
}

}  // namespace tessal_host::protocol::reel::export_wire
