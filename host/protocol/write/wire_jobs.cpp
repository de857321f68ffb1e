/*
 * Writes the write domain's job reports as JSON and builds their schemas: how a job stands
 * (WriteState), a card's pending writes, and the answer to starting their reconciliation
 * (PendingStart). Each writer opens an object, writes its tag member first as a literal, then the
 * alternative's members, and closes it. Nested values go to the next writer: a local one for
 * Written, Remount and Snapshot, or wire's for reviews and refusals. Schemas go through gen.ref by
 * name and nest by calling their builders with the same generator; only the two enum names come
 * from index tables.
 */
#include "host/protocol/write/wire_jobs.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <array>

namespace tessal_host::protocol::write::wire_jobs {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

// Indexed by the enumerator's value, so the table must keep TargetState's order, e.g. value 3
// names "cross_linked"; target_state_schema spells the same six words and must keep matching them.
std::string_view name(TargetState state) {
    static constexpr std::array<std::string_view, 6> names = {"old",          "new",     "recoverable",
                                                              "cross_linked", "emptied", "changed"};
    return names[static_cast<std::size_t>(state)];
}

// Same indexing for ReconcileOutcome, e.g. value 0 names "attention_needed"; the table lists the
// words in the order reconcile_outcome_schema calls worst first.
std::string_view name(ReconcileOutcome outcome) {
    static constexpr std::array<std::string_view, 5> names = {"attention_needed", "changed_destination", "partial",
                                                              "safe_to_continue", "verified"};
    return names[static_cast<std::size_t>(outcome)];
}

// --- Writing ---

namespace {

// Writes the key, then each element's str() in the range's order; it takes any range whose
// elements have str(), so file tokens, labels and details share it. An empty range writes [], so
// the member is never left out.
void write_texts(JsonWriter& w, std::string_view member, const auto& texts) {
    w.key(member);
    w.begin_array();
    for (const auto& t : texts) w.string(t.str());
    w.end_array();
}

// Tagged by "remount": verified writes only the tag, mismatch lists the files that did not match
// through write_texts, and not_done gives the words why.
void write(JsonWriter& w, const Remount& r) {
    w.begin_object();
    std::visit(Overload{
                   [&](const remount::Verified&) { w.member_string("remount", "verified"); },
                   [&](const remount::Mismatch& m) {
                       w.member_string("remount", "mismatch");
                       write_texts(w, "files", m.files);
                   },
                   [&](const remount::NotDone& n) {
                       w.member_string("remount", "not_done");
                       w.member_string("why", n.why.str());
                   },
               },
               r);
    w.end_object();
}

// taken always writes both id and complete, so a snapshot taken but incomplete still carries its
// id with complete false; not_taken gives only why.
void write(JsonWriter& w, const Snapshot& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const snapshot::Taken& t) {
                       w.member_string("snapshot", "taken");
                       w.member_string("id", t.id.str());
                       w.member_bool("complete", t.complete);
                   },
                   [&](const snapshot::NotTaken& n) {
                       w.member_string("snapshot", "not_taken");
                       w.member_string("why", n.why.str());
                   },
               },
               s);
    w.end_object();
}

// The member order matches written_schema's. Each files entry is an object of the file and the
// digest read back; sidecars_removed is a count while sidecars_found lists names. The remount and
// snapshot objects come from the two writers above.
void write(JsonWriter& w, const Written& x) {
    w.begin_object();
    w.member_string("plan", x.plan.str());
    w.member_string("card", x.card.str());
    w.member("run", x.run);
    w.key("files");
    w.begin_array();
    for (const auto& f : x.files) {
        w.begin_object();
        w.member_string("file", f.file.str());
        w.member_string("sha256", f.sha256.str());
        w.end_object();
    }
    w.end_array();
    w.member("sidecars_removed", x.sidecars_removed);
    write_texts(w, "sidecars_found", x.sidecars_found);
    w.key("remount");
    write(w, x.remount);
    w.key("snapshot");
    write(w, x.snapshot);
    w.end_object();
}

}  // namespace

// Writes one record in pending_write_schema's member order; outcome's word comes from the table
// above, and each target is an object of file and state, in the order held. findings goes through
// write_texts, so an empty list writes []. The reconciled state below writes each of its records
// with this.
void write(JsonWriter& w, const PendingWrite& p) {
    w.begin_object();
    w.member_string("plan", p.plan.str());
    w.member_bool("unchecked", p.unchecked);
    w.member_string("outcome", name(p.outcome));
    w.member_bool("can_continue", p.can_continue);
    w.key("targets");
    w.begin_array();
    for (const auto& t : p.targets) {
        w.begin_object();
        w.member_string("file", t.file.str());
        w.member_string("state", name(t.state));
        w.end_object();
    }
    w.end_array();
    w.member("temps", p.temps);
    w.member("foreign_lookalikes", p.foreign_lookalikes);
    write_texts(w, "findings", p.findings);
    w.end_object();
}

// visit picks the lambda by type, so the "state" tags are literals and no table has to follow the
// variant's order. working always writes done and total, whatever the step; planned and refused
// hand their nested value to wire's writers, and written to the local Written writer. unknown
// writes only {"state":"unknown"}.
void write(JsonWriter& w, const WriteState& state) {
    w.begin_object();
    std::visit(Overload{
                   [&](const write_state::Working& s) {
                       w.member_string("state", "working");
                       // The step's word comes from wire::name, the same table write_step_schema
                       // describes.
                       w.member_string("step", wire::name(s.step));
                       w.member("done", s.done);
                       w.member("total", s.total);
                   },
                   [&](const write_state::Planned& s) {
                       w.member_string("state", "planned");
                       w.key("review");
                       wire::write(w, s.review);
                   },
                   [&](const write_state::Refused& s) {
                       w.member_string("state", "refused");
                       w.key("reason");
                       wire::write(w, s.reason);
                   },
                   [&](const write_state::Written& s) {
                       w.member_string("state", "written");
                       w.key("written");
                       write(w, s.written);
                   },
                   [&](const write_state::Stopped& s) {
                       w.member_string("state", "stopped");
                       w.member_string("plan", s.plan.str());
                       w.member_string("why", s.why.str());
                   },
                   [&](const write_state::Ejected& s) {
                       w.member_string("state", "ejected");
                       w.member_string("card", s.card.str());
                   },
                   [&](const write_state::EjectedUnconfirmed& s) {
                       w.member_string("state", "ejected_unconfirmed");
                       w.member_string("why", s.why.str());
                   },
                   [&](const write_state::EjectRefused& s) {
                       w.member_string("state", "eject_refused");
                       w.member_string("why", s.why.str());
                   },
                   [&](const write_state::Reconciled& s) {
                       w.member_string("state", "reconciled");
                       w.key("writes");
                       w.begin_array();
                       // Each record is written as a PendingWrite object in the order held; more
                       // then counts the card's unfinished writes this list leaves out.
                       for (const auto& p : s.writes) write(w, p);
                       w.end_array();
                       w.member("more", s.more);
                       w.member("unreadable", s.unreadable);
                   },
                   [&](const write_state::Unknown&) { w.member_string("state", "unknown"); },
               },
               state);
    w.end_object();
}

// Tagged by "outcome": none writes the count of unreadable records, started the job that
// reconciles, and refused nests the refusal object under "reason". None with two unreadable
// records writes {"outcome":"none","unreadable":2}.
void write(JsonWriter& w, const PendingStart& start) {
    w.begin_object();
    std::visit(Overload{
                   [&](const pending_start::None& s) {
                       w.member_string("outcome", "none");
                       w.member("unreadable", s.unreadable);
                   },
                   [&](const pending_start::Started& s) {
                       w.member_string("outcome", "started");
                       w.member("job", s.job);
                   },
                   [&](const pending_start::Refused& s) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       wire::write(w, s.reason);
                   },
               },
               start);
    w.end_object();
}

// --- Schemas ---

namespace {

// A "why" member of Detail text with the given description, used by the worded variants of the
// schemas below; wire.cpp has its own copy in its anonymous namespace.
schema::Member why(Generator& gen, std::string_view description) {
    return kit::named("why", text::ref<text::Detail>(gen), description);
}

// file is a Token and sha256 a Digest, the two members the Written writer puts in each files
// entry.
Json written_file_schema(Generator& gen) {
    return gen.ref("WrittenFile", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("file", text::ref<text::Token>(g), "The file."),
                                     kit::named("sha256", text::ref<text::Digest>(g), "The SHA-256 read back."),
                                 }),
                                 "A file written and read back.");
    });
}

// The three variants follow the tags the Remount writer emits; the mismatch files array is bounded
// by most_files.
Json remount_schema(Generator& gen) {
    return gen.ref("Remount", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("remount", "verified", {},
                                "Every written file read again after a read-only remount matched: written (verified\n"
                                "after remount). The card stays mounted read-only."),
                schema::variant("remount", "mismatch",
                                {kit::named("files", kit::array(text::ref<text::Token>(g), most_files), "The files.")},
                                "Some did not match."),
                schema::variant("remount", "not_done", {why(g, "Why.")},
                                "The remount did not happen or failed; the words say what macOS or Tessal said."),
            },
            "How a remount check ended.");
    });
}

// taken declares both id and complete, as the Snapshot writer always writes both.
Json snapshot_schema(Generator& gen) {
    return gen.ref("Snapshot", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("snapshot", "taken",
                                {kit::named("id", text::ref<text::Digest>(g), "Its id."),
                                 kit::flag("complete", "Whether it is complete.")},
                                "Taken: what the Return workspace compares a returned card with."),
                schema::variant("snapshot", "not_taken", {why(g, "Why.")}, "Not taken."),
            },
            "How the snapshot of the written card ended.");
    });
}

// Declares the members in the order the Written writer emits them, nesting the WrittenFile,
// Remount and Snapshot shapes by calling their builders with the same generator.
Json written_schema(Generator& gen) {
    return gen.ref("Written", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("plan", text::ref<text::Digest>(g), "The plan."),
                kit::named("card", text::ref<text::Detail>(g), "The card's label."),
                kit::u32("run", "The run that wrote it (1 for the first; more after a continue)."),
                kit::named("files", kit::array(written_file_schema(g), most_files),
                           "Every file written, with the digest read back."),
                kit::u32("sidecars_removed", "`._` files of Tessal's own temporary files it removed."),
                kit::named("sidecars_found", kit::array(text::ref<text::Label>(g), most_files),
                           "`._` files found beside written files afterwards: never Tessal's to remove."),
                kit::named("remount", remount_schema(g), "The remount check."),
                kit::named("snapshot", snapshot_schema(g), "The snapshot of the written card."),
            }),
            "A write that reached written (read back).");
    });
}

// The six words must match the TargetState name table, which is what writes them.
Json target_state_schema(Generator& gen) {
    return gen.ref("TargetState", [](Generator&) {
        return schema::one_of(
            {
                kit::word("old", "What it held before the write."),
                kit::word("new", "The plan's bytes."),
                kit::word("recoverable",
                          "Missing or emptied beside Tessal's complete temporary copy, which can complete it."),
                kit::word("cross_linked", "It and Tessal's temporary copy share a cluster chain."),
                kit::word("emptied", "Emptied with no complete temporary copy."),
                kit::word("changed", "Anything else: bytes nobody planned, or gone."),
            },
            "What reconciliation found a planned file holds (ADR 0012 \u00a73).");
    });
}

// The five words must match the ReconcileOutcome name table, in the same order.
Json reconcile_outcome_schema(Generator& gen) {
    return gen.ref("ReconcileOutcome", [](Generator&) {
        return schema::one_of(
            {
                kit::word("attention_needed",
                          "The journal is damaged, or a file and Tessal's temporary copy are entangled: Tessal does\n"
                          "nothing."),
                kit::word("changed_destination",
                          "Another card, or a file Tessal did not plan changed: never continued."),
                kit::word("partial", "Some planned files are new and the rest old, or one can be completed."),
                kit::word("safe_to_continue", "Nothing reached the card."),
                kit::word("verified", "Every planned file is new."),
            },
            "Reconciliation's one outcome, worst first (ADR 0012 \u00a73).");
    });
}

// The shape of each targets entry in a PendingWrite: the file and its TargetState word.
Json target_now_schema(Generator& gen) {
    return gen.ref("TargetNow", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("file", text::ref<text::Token>(g), "The file."),
                                     kit::named("state", target_state_schema(g), "What it holds."),
                                 }),
                                 "One planned file and what it holds now.");
    });
}

// Declares the members in the PendingWrite writer's order; targets reuses TargetNow and outcome
// reuses ReconcileOutcome, and findings is bounded by PendingWrite::most_findings rather than
// most_files.
Json pending_write_schema(Generator& gen) {
    return gen.ref("PendingWrite", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("plan", text::ref<text::Digest>(g), "The plan."),
                kit::flag("unchecked",
                          "Written (read back), but Tessal has no record that its check after a read-only remount ran\n"
                          "(Tessal quit during it, or the remount did not happen). The outcome says whether it can be\n"
                          "checked, recovered, or needs attention (lane FX1). False for an unfinished run."),
                kit::named("outcome", reconcile_outcome_schema(g), "The outcome."),
                kit::flag("can_continue",
                          "Whether Tessal may continue it: partial, safe to continue, or verified (which only records\n"
                          "that it is written)."),
                kit::named("targets", kit::array(target_now_schema(g), most_files),
                           "Every planned file and what it holds."),
                kit::u32("temps", "Tessal's own temporary files on the card."),
                kit::u32("foreign_lookalikes",
                         "Files that look like Tessal's but that Tessal did not create: never removed."),
                kit::named("findings", kit::array(text::ref<text::Detail>(g), PendingWrite::most_findings),
                           "Findings in W1's words (damage, shared chains, files nobody planned)."),
            }),
            "A write Tessal started on this card that did not end written, or that ended written (read back)\n"
            "but was never checked after a read-only remount, as the card holds it now.");
    });
}

}  // namespace

// Lists the ten states in the order the WriteState writer handles them, tagged by "state". working
// declares done and total for every step, as the writer always writes both. planned and refused
// embed wire's review and refusal schemas through the same generator, and reconciled bounds writes
// by write_state::Reconciled::most_writes.
Json write_state_schema(Generator& gen) {
    return gen.ref("WriteState", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("state", "working",
                                {kit::named("step", wire::write_step_schema(g), "On what."),
                                 kit::u32("done", "How far, for [`WriteStep::Writing`]: files done."),
                                 kit::u32("total", "Of how many.")},
                                "Working."),
                schema::variant("state", "planned",
                                {kit::named("review", wire::plan_review_schema(g), "The review.")},
                                "A prepare ended with a plan to review."),
                schema::variant("state", "refused",
                                {kit::named("reason", wire::write_refusal_schema(g), "Why.")},
                                "The job was refused before anything reached the card."),
                schema::variant("state", "written",
                                {kit::named("written", written_schema(g), "What was written.")},
                                "The plan is written and read back; the remount and snapshot outcomes are inside."),
                schema::variant("state", "stopped",
                                {kit::named("plan", text::ref<text::Digest>(g), "The plan."),
                                 why(g, "Why, in W1's words.")},
                                "The write stopped after it started: the card may hold part of it. Reconcile it."),
                schema::variant("state", "ejected",
                                {kit::named("card", text::ref<text::Detail>(g), "The card's label.")},
                                "The card is ejected: no volume carries its identity any more."),
                schema::variant("state", "ejected_unconfirmed", {why(g, "Why, in W1's words.")},
                                "The eject completed, but it could not be confirmed; never \"ejected\"."),
                schema::variant("state", "eject_refused", {why(g, "What macOS or Tessal said.")},
                                "The eject was refused; nothing was forced."),
                schema::variant(
                    "state", "reconciled",
                    {kit::named("writes", kit::array(pending_write_schema(g), write_state::Reconciled::most_writes),
                                "At most 8: unfinished writes first, then unchecked ones, each the one Tessal added "
                                "to its\n"
                                "record of last first. A plan refused before anything of it could reach the card is "
                                "not\n"
                                "one (lane W2), nor an unchecked write the card no longer holds as written, which is\n"
                                "closed (lane FX1)."),
                     kit::u32("more", "How many more unfinished writes this card has than `writes` lists."),
                     kit::u32("unreadable", "Write records Tessal could not read (not counted as this card's).")},
                    "The card's unfinished writes, and its writes unchecked after remount, each reconciled from\n"
                    "what the card holds (read only)."),
                schema::variant("state", "unknown", {},
                                "No job with that number in this engine: its outcome is not known."),
            },
            "How a write job stands.");
    });
}

// The three outcomes match the PendingStart writer's tags; refused embeds write_refusal_schema
// through the same generator, as write_state_schema's refused state does.
Json pending_start_schema(Generator& gen) {
    return gen.ref("PendingStart", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "outcome", "none",
                    {kit::u32("unreadable", "Write records Tessal could not read (not counted as this card's).")},
                    "None: every write Tessal started on this card ended written, and each written one's check\n"
                    "after remount ran."),
                schema::variant("outcome", "started", {kit::u32("job", "The job.")},
                                "Some: reconciling them reads the card, so it runs as a job that ends `reconciled`."),
                schema::variant("outcome", "refused", {kit::named("reason", wire::write_refusal_schema(g), "Why.")},
                                "Not answered."),
            },
            "Whether a card has writes Tessal started that did not end written.");
    });
}

}  // namespace tessal_host::protocol::write::wire_jobs
