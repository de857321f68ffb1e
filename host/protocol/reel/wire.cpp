/*
 * Reads and writes the wire's revision reference, audition state and reel summary as JSON, and
 * builds their named schemas. Writers emit members under the names the schemas list. The summary
 * writer nests the revision-reference and audition-state writers, and the summary schema refers to
 * those two schemas by name through the same generator.
 */
#include "host/protocol/reel/wire.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <array>

namespace tessal_host::protocol::reel::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {
// Positions matter: f.u32(0), (1) and (2) below read session, reel and revision by their index in
// this array.
constexpr std::array<std::string_view, 3> ref_members = {"session", "reel", "revision"};
}  // namespace

read::Read<RevisionRef> read_revision_ref(const read::Value& v) {
    TESSAL_READ(f, read::Fields::object(v, {}, ref_members));
    TESSAL_READ(session, f.u32(0));
    TESSAL_READ(reel, f.u32(1));
    TESSAL_READ(revision, f.u32(2));
    return RevisionRef{session, reel, revision};
}

void write(Writer& w, const RevisionRef& r) {
    w.begin_object();
    w.member("session", r.session);
    w.member("reel", r.reel);
    w.member("revision", r.revision);
    w.end_object();
}

// Registered under the name RevisionRef, so the summary schema refers to it rather than repeating
// it.
Json revision_ref_schema(Generator& gen) {
    return gen.ref("RevisionRef", [](Generator&) {
        return schema::described(
            schema::object({
                kit::u32("session", "The reel session: a new or reopened project is a new session."),
                kit::u32("reel", "The reel."),
                kit::u32("revision", "Its revision."),
            }),
            "Which revision a read or a gesture was made against: the reel session, the reel and the\n"
            "revision. Anything else is refused as `stale_revision`, so a page is never mixed from two\n"
            "revisions and a gesture never lands on a reel the window has not seen.");
    });
}

void write(Writer& w, const AuditionState& s) {
    w.begin_object();
    // Each alternative writes a state tag matching one variant of the schema below; only staged
    // adds the two digests.
    std::visit(Overload{
                   [&](const audition_state::Staged& x) {
                       w.member_string("state", "staged");
                       w.member_string("plan_digest", x.plan_digest.str());
                       w.member_string("audio_digest", x.audio_digest.str());
                   },
                   [&](const audition_state::Empty&) { w.member_string("state", "empty"); },
                   [&](const audition_state::OverLimit&) { w.member_string("state", "over_limit"); },
               },
               s);
    w.end_object();
}

Json audition_state_schema(Generator& gen) {
    return gen.ref("AuditionState", [](Generator& g) {
        // One digest schema is shared by both digest members.
        Json digest = text::ref<text::Digest>(g);
        return schema::one_of(
            {
                schema::variant("state", "staged",
                                {kit::named("plan_digest", digest, "The plan digest `audition.open` must name."),
                                 kit::named("audio_digest", digest, "The audio digest: equal across marker-only edits.")},
                                "Staged: `audition.open` with these names plays it."),
                schema::variant("state", "empty", {}, "The reel has no splices, so there is nothing to play."),
                schema::variant("state", "over_limit", {},
                                "The reel is past the target's splice or frame limit: it is edited back under before it "
                                "is\nauditioned. Capacity is a state, not a refusal (ADR 0009 §3)."),
            },
            "Whether a revision was staged for audition (ADR 0013 §6).");
    });
}

// The members here match the names of reel_summary_schema, with the revision and audition state
// written as nested objects.
void write(Writer& w, const ReelSummary& s) {
    w.begin_object();
    // key then the nested writer, because the value is an object rather than a number.
    w.key("at");
    write(w, s.at);
    w.member("splices", s.splices);
    w.member("frames", s.frames);
    w.key("audition");
    write(w, s.audition);
    w.member("undo", s.undo);
    w.member("redo", s.redo);
    w.member("max_splices", s.max_splices);
    w.member("max_frames", s.max_frames);
    w.member("sources", s.sources);
    w.end_object();
}

Json reel_summary_schema(Generator& gen) {
    // Built inside the generator so the revision and audition schemas it names are registered on
    // the same generator.
    return gen.ref("ReelSummary", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("at", revision_ref_schema(g), "The revision this describes."),
                kit::u32("splices", "Splices in the revision."),
                kit::u32("frames", "Output frames in the revision."),
                kit::named("audition", audition_state_schema(g),
                           "Whether it can be auditioned, and the digests to name when it can."),
                kit::u32("undo", "Steps that can be undone."),
                kit::u32("redo", "Steps that can be redone."),
                kit::u32("max_splices", "The target's splice limit (provisional, RC-17)."),
                kit::u32("max_frames", "The target's frame limit."),
                kit::u32("sources", "Sources in the session."),
            }),
            "What a revision is, in one frame: enough to page it, to audition it and to show its limits.");
    });
}

}  // namespace tessal_host::protocol::reel::wire
