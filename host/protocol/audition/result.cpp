/*
 * Writes each audition answer as one JSON object and publishes the schema for those answers.
 * encode visits the OperationResult, writes `op`, then writes the payload through write_outcome,
 * write_state, write_failure and write_entry. Each of those helpers opens and closes its own
 * nested object under a fixed key. The schema builders below name each shared shape through
 * gen.ref, and result_schema assembles them into seven branches that parallel encode. Member names
 * and order in the writers match the schema, and the tests compare exact strings.
 */
#include "host/protocol/audition/result.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "platform/json_writer.hpp"

#include <array>

namespace tessal_host::protocol::audition {

namespace kit = common::schema_kit;
using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;

namespace {

// Looked up by the numeric value of an OpenRefusal, so the order here must match the enumerators'
// order. The eleven codes are the same words open_refusal_schema lists.
constexpr std::array<std::string_view, 11> refusal_names = {
    "unknown_revision", "revision_mismatch",      "too_many_sessions",     "cache_unavailable",
    "invalid_plan",     "unknown_splice",         "splice_too_long",       "splice_fades_too_long",
    "splice_rounds_to_zero", "unplayable_splice", "return_audio_unavailable",
};

// Writes `outcome` either as `opened` with the session number or as `refused` with a code. The
// three open answers share this shape.
void write_outcome(Writer& w, const OpenOutcome& outcome) {
    w.key("outcome");
    w.begin_object();
    if (const auto* opened = std::get_if<open_outcome::Opened>(&outcome)) {
        w.member_string("status", "opened");
        w.member("session", opened->session);
    } else {
        w.member_string("status", "refused");
        w.member_string("reason", refusal_names[static_cast<std::size_t>(std::get<open_outcome::Refused>(outcome).reason)]);
    }
    w.end_object();
}

// Writes `failure` with a `reason` code, plus the fields of the two kinds that carry data. No
// message text is written.
void write_failure(Writer& w, const RenderFailure& f) {
    w.key("failure");
    w.begin_object();
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The if-constexpr chain picks one branch per alternative at compile time, and each
            // branch writes `reason` first.
            if constexpr (std::is_same_v<T, failure::SourceUnavailable>) w.member_string("reason", "source_unavailable");
            else if constexpr (std::is_same_v<T, failure::SourceChanged>) w.member_string("reason", "source_changed");
            else if constexpr (std::is_same_v<T, failure::SampleOverflow>) {
                w.member_string("reason", "sample_overflow");
                w.member("frame", x.frame);
            } else if constexpr (std::is_same_v<T, failure::NewOver>) {
                w.member_string("reason", "new_over");
                w.member("frame", x.frame);
                w.member("channel", x.channel);
                // wire::write_cause writes the `cause` member itself, between channel and splice,
                // as the test's expected output shows.
                wire::write_cause(w, x.cause);
                w.member("splice", x.splice);
                w.member("over_hundredths_db", x.over_hundredths_db);
            } else if constexpr (std::is_same_v<T, failure::TooLarge>) w.member_string("reason", "too_large");
            else if constexpr (std::is_same_v<T, failure::CacheUnavailable>) w.member_string("reason", "cache_unavailable");
            else if constexpr (std::is_same_v<T, failure::InvalidPlan>) w.member_string("reason", "invalid_plan");
            else w.member_string("reason", "card_busy");
        },
        f);
    w.end_object();
}

// Writes the entry with its digests as strings and its splices as an array of id, start and
// frames, in stored order. With no splices, it still writes an empty array.
void write_entry(Writer& w, const AuditionEntry& e) {
    w.key("entry");
    w.begin_object();
    w.member("reel", e.reel);
    w.member("revision", e.revision);
    w.member_string("plan_digest", e.plan_digest.str());
    w.member_string("audio_digest", e.audio_digest.str());
    w.member_string("file_sha256", e.file_sha256.str());
    w.member("file_bytes", e.file_bytes);
    w.member("frames", e.frames);
    w.member_bool("converted", e.converted);
    // Only Origin::rendered gives `rendered`; every other value is written as `cached`.
    w.member_string("origin", e.origin == Origin::rendered ? "rendered" : "cached");
    w.key("splices");
    w.begin_array();
    for (const auto& s : e.splices) {
        w.begin_object();
        w.member("id", s.id);
        w.member("start", s.start);
        w.member("frames", s.frames);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Writes `state` with a `state` word inside the same object. A ready state also nests the entry
// there, and a failed one nests the failure. Any alternative not matched earlier is written as
// `unknown`.
void write_state(Writer& w, const SessionState& s) {
    w.key("state");
    w.begin_object();
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, session_state::Rendering>) w.member_string("state", "rendering");
            else if constexpr (std::is_same_v<T, session_state::Ready>) {
                w.member_string("state", "ready");
                write_entry(w, x.entry);
            } else if constexpr (std::is_same_v<T, session_state::Failed>) {
                w.member_string("state", "failed");
                write_failure(w, x.failure);
            } else w.member_string("state", "unknown");
        },
        s);
    w.end_object();
}

}  // namespace

// Returns the whole answer as a string, with `op` always written first to name the operation
// answered. For example, Reset{0} gives {"op":"audition.reset","closed":0}.
std::string encode(const OperationResult& r) {
    std::string out;
    Writer w(out);
    w.begin_object();
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, result::Open>) {
                w.member_string("op", "audition.open");
                write_outcome(w, x.outcome);
            } else if constexpr (std::is_same_v<T, result::OpenSplice>) {
                w.member_string("op", "audition.open_splice");
                write_outcome(w, x.outcome);
            } else if constexpr (std::is_same_v<T, result::OpenReturn>) {
                w.member_string("op", "audition.open_return");
                write_outcome(w, x.outcome);
            } else if constexpr (std::is_same_v<T, result::Status>) {
                w.member_string("op", "audition.status");
                write_state(w, x.state);
            } else if constexpr (std::is_same_v<T, result::Close>) {
                w.member_string("op", "audition.close");
                // Close and Reset share the key `closed`, but Close writes a boolean and Reset a
                // count of sessions.
                w.member_bool("closed", x.closed);
            } else if constexpr (std::is_same_v<T, result::Reset>) {
                w.member_string("op", "audition.reset");
                w.member("closed", x.closed);
            } else {
                w.member_string("op", "audition.usage");
                w.key("usage");
                w.begin_object();
                w.member("entries", x.usage.entries);
                w.member("mebibytes", x.usage.mebibytes);
                w.member("pinned", x.usage.pinned);
                w.member("sessions", x.usage.sessions);
                w.member("max_entries", x.usage.max_entries);
                w.member("max_mebibytes", x.usage.max_mebibytes);
                w.end_object();
            }
        },
        r);
    // Closes the outer object opened at the top. The writer has been appending into out
    // throughout.
    w.end_object();
    return out;
}

namespace {

// Registered as OpenRefusal through gen.ref. Its words follow refusal_names, which is what
// write_outcome writes.
Json open_refusal_schema(Generator& gen) {
    return gen.ref("OpenRefusal", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unknown_revision", "No such revision is staged."),
                kit::word("revision_mismatch",
                          "The staged revision's plan has another digest than the one named: the caller's view of\n"
                          "the revision is stale or wrong."),
                kit::word("too_many_sessions", "[`MAX_SESSIONS`] sessions are open."),
                kit::word("cache_unavailable", "The host has no audition cache, or it could not be opened."),
                kit::word("invalid_plan", "An id does not fit the wire, or the revision has no plan."),
                kit::word("unknown_splice", "The current revision has no splice with the selected ID."),
                kit::word("splice_too_long", "The selected splice exceeds the target's output frame limit."),
                kit::word("splice_fades_too_long", "A selected processing run is too short for its fades once isolated."),
                kit::word("splice_rounds_to_zero", "An isolated processing run rounds to zero output frames."),
                kit::word("unplayable_splice", "The selected splice cannot compile for the target."),
                kit::word("return_audio_unavailable", "No stored audio is available for the selected comparison side."),
            },
            "Why `audition.open` started nothing.");
    });
}

Json open_outcome_schema(Generator& gen) {
    // Inside the callback, nested schemas are built with the generator passed in, g, not with the
    // outer gen.
    return gen.ref("OpenOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("status", "opened",
                                {kit::u32("session", "Its number; never reused while the host runs.")},
                                "A session was started."),
                schema::variant("status", "refused", {kit::named("reason", open_refusal_schema(g), "Why.")},
                                "No session was started and nothing changed."),
            },
            "Whether `audition.open` started a session.");
    });
}

// One branch per failure kind write_failure writes, with the same reason words. Only
// sample_overflow and new_over carry members.
Json render_failure_schema(Generator& gen) {
    return gen.ref("RenderFailure", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("reason", "source_unavailable", {}, "A source file is missing or cannot be read."),
                schema::variant("reason", "source_changed", {}, "A source file is not the version the plan names."),
                schema::variant("reason", "sample_overflow", {kit::u32("frame", "The output frame.")},
                                "Processing produced a sample outside the finite float32 range."),
                schema::variant(
                    "reason", "new_over",
                    {kit::u32("frame", "The output frame of the first one."),
                     {"channel", schema::described(kit::unsigned8(), "The channel: 0 left, 1 right.")},
                     kit::named("cause", wire::over_cause_schema(g), "What created it."),
                     kit::u32("splice", "The splice that holds it, by id (lane GN1); 0 when it could not be measured."),
                     kit::u32("over_hundredths_db",
                              "How far that splice's peak is over full scale, in hundredths of a decibel rounded up:\n"
                              "lowering it by this much (Gain) or Normalise renders it. 0 when it could not be\n"
                              "measured.")},
                    "Processing would create a sample above full scale (DEC-08)."),
                schema::variant("reason", "too_large", {}, "The reel is past W-4's limits."),
                schema::variant("reason", "cache_unavailable", {}, "The cache could not be written or read."),
                schema::variant("reason", "invalid_plan", {}, "The plan is not one this renderer can run."),
                schema::variant("reason", "card_busy", {},
                                "A source is on a card, and another card act (a capture, a card write, or another "
                                "read of\na card) is running; nothing was read (W2)."),
            },
            "Why a render failed. A code, never a message: a message can hold a path.");
    });
}

// The shape of each item write_entry puts in `splices`.
Json entry_splice_schema(Generator& gen) {
    return gen.ref("EntrySplice", [](Generator&) {
        return schema::described(schema::object({kit::u32("id", "The splice's stable id."),
                                                 kit::u32("start", "Its first output frame."),
                                                 kit::u32("frames", "Its length in frames.")}),
                                 "One splice of an entry.");
    });
}

// The two words write_entry can put in `origin`.
Json origin_schema(Generator& gen) {
    return gen.ref("Origin", [](Generator&) {
        return schema::one_of(
            {kit::word("rendered", "Rendered now."), kit::word("cached", "Found, and every byte verified again.")},
            "Whether the entry was rendered for this open or found in the cache.");
    });
}

// Lists the entry's members in the order write_entry writes them. Every digest member refers to
// the text::Digest schema through the captured g.
Json audition_entry_schema(Generator& gen) {
    return gen.ref("AuditionEntry", [](Generator& g) {
        const auto digest = [&](std::string name, std::string_view description) {
            return kit::named(std::move(name), text::ref<text::Digest>(g), description);
        };
        return schema::described(
            schema::object({
                kit::u32("reel", "The reel."),
                kit::u32("revision", "The revision."),
                digest("plan_digest", "The plan digest: the entry's key."),
                digest("audio_digest", "The audio digest: equal to an export receipt's when the samples are the same."),
                digest("file_sha256", "SHA-256 of every byte of the cache file, as the render read it back."),
                kit::u32("file_bytes", "The file's length."),
                kit::u32("frames", "Frames of audio."),
                kit::flag("converted", "Whether any run was converted (so the bytes follow the machine class)."),
                kit::named("origin", origin_schema(g), "Rendered now or found."),
                {"splices", schema::described(kit::array(entry_splice_schema(g), 300),
                                              "The splices in order, with their first frame and length.")},
            }),
            "The verified audition entry a session plays. It binds a plan to the exact file the renderer\n"
            "will be granted; the renderer hashes what it fetches against `file_sha256` before playing.");
    });
}

// The four states write_state writes; ready nests AuditionEntry and failed nests RenderFailure.
Json session_state_schema(Generator& gen) {
    return gen.ref("SessionState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "rendering", {}, "The render is running."),
                schema::variant("state", "ready",
                                {kit::named("entry", audition_entry_schema(g), "What the session plays.")},
                                "The entry is verified and pinned until the session closes."),
                schema::variant("state", "failed", {kit::named("failure", render_failure_schema(g), "Why.")},
                                "The render failed."),
                schema::variant("state", "unknown", {},
                                "No such session: it was never opened, was closed, or the host restarted."),
            },
            "A session's state. A session that was closed is `unknown`: nothing keeps a closed session's\n"
            "last state, so a render closed while it ran is never reported.");
    });
}

// The six counters encode writes under `usage`, in the same order.
Json cache_usage_schema(Generator& gen) {
    return gen.ref("CacheUsage", [](Generator&) {
        return schema::described(schema::object({
                                     kit::u32("entries", "Entries held."),
                                     kit::u32("mebibytes", "Bytes held, in whole MiB rounded up."),
                                     kit::u32("pinned", "Entries pinned by open sessions."),
                                     kit::u32("sessions", "Sessions open."),
                                     kit::u32("max_entries", "The entry limit."),
                                     kit::u32("max_mebibytes", "The size limit in whole MiB."),
                                 }),
                                 "The audition cache's use and limits.");
    });
}

}  // namespace

// Seven branches keyed by `op`, one per answer encode writes. The three open answers share
// OpenOutcome, and each nested shape comes from the same named builder above.
Json result_schema(Generator& gen) {
    return schema::one_of(
        {
            schema::variant("op", "audition.open",
                            {kit::named("outcome", open_outcome_schema(gen), "Whether the session opened.")},
                            "The answer to `audition.open`."),
            schema::variant("op", "audition.open_splice",
                            {kit::named("outcome", open_outcome_schema(gen), "Whether the isolated session opened.")},
                            "The answer to `audition.open_splice`."),
            schema::variant("op", "audition.open_return",
                            {kit::named("outcome", open_outcome_schema(gen), "Whether the session opened.")},
                            "The answer to `audition.open_return`."),
            schema::variant("op", "audition.status",
                            {kit::named("state", session_state_schema(gen), "The session's state.")},
                            "The answer to `audition.status`."),
            schema::variant("op", "audition.close",
                            {kit::flag("closed", "Whether a session by that number was open.")},
                            "The answer to `audition.close`."),
            schema::variant("op", "audition.reset", {kit::u32("closed", "How many sessions were open.")},
                            "The answer to `audition.reset`."),
            schema::variant("op", "audition.usage",
                            {kit::named("usage", cache_usage_schema(gen), "The cache's current use and limits.")},
                            "The answer to `audition.usage`."),
        },
        "The result of an `audition` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::audition
