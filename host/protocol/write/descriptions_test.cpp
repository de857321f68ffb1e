// Every description the contract publishes for the `write` domain, byte for
// byte and in its place, against a table copied from the domain's own
// definition of its wire types; line feeds, "…", "§" and the bracketed
// [`WriteStep::Writing`] included.
#include "host/protocol/write/operation.hpp"
#include "host/protocol/write/result.hpp"

#include "host/contract.hpp"

#include <gtest/gtest.h>

namespace descriptions_test {

using Value = tessal_platform::json::Value;
using namespace tessal_host;

namespace {

// Addresses one described schema node in up to four steps and holds the exact text expected there.
// For example {"OperationResult", "ReviewLine", "replace", "writer", …} leads to
// schemas.OperationResult, then $defs.ReviewLine, then the oneOf branch tagged "replace", then its
// properties.writer. An empty part skips its step, so a row naming only a document and a type
// checks that definition's own description.
struct Row {
    const char* document;  // "Operation" or "OperationResult"
    const char* type;      // a definition, or "" for the domain's branch named by `variant`
    const char* variant;   // a variant's tag or a string's value, or ""
    const char* member;    // a member, or ""
    // Compared with the node's description as a whole string, so the embedded \n line feeds, the
    // ellipsis and the other non-ASCII characters must equal the schema's text exactly. Rewording
    // a description in the domain needs the same edit in this table.
    const char* description;
};

// Each row is located and checked on its own, so the order only decides which failure is reported
// first. Rows with an empty type go through the document's top-level union by operation name. Rows
// for a string enum such as Writer, WriteStep or TargetState give the string's value as the
// variant and leave the member empty.
const Row rows[] = {
    {"Operation", "", "write.prepare", "volume", "The card, by its volume key."},
    {"Operation", "", "write.prepare", "reel", "The revision the window shows."},
    {"Operation", "", "write.prepare", "slot", "The slot, 1 to 32."},
    {"Operation", "", "write.prepare", "settings", "The settings draft: only the keys it names; empty leaves `options.txt` alone."},
    {"Operation", "", "write.job", "job", "The job."},
    {"Operation", "", "write.lines", "plan", "The plan."},
    {"Operation", "", "write.lines", "start", "The first line, from 0."},
    {"Operation", "", "write.lines", "count", "How many, 1 to 128."},
    {"Operation", "", "write.agree", "plan", "The plan."},
    {"Operation", "", "write.agree", "slots", "The slots agreed to."},
    {"Operation", "", "write.publish", "plan", "The plan."},
    {"Operation", "", "write.publish", "reel", "The revision the window shows: it must still be the one the plan writes."},
    {"Operation", "", "write.publish", "slot", "The slot the window shows: it must still be the plan's."},
    {"Operation", "", "write.publish", "settings", "The settings draft the window shows: it must still be the plan's (CTRL-RTRIP-02)."},
    {"Operation", "", "write.eject", "plan", "The plan."},
    {"Operation", "", "write.pending", "volume", "The card, by its volume key."},
    {"Operation", "", "write.resume", "plan", "The plan."},
    {"Operation", "", "write.prepare", "", "Read the card, render the shown revision and compile a plan that writes it to `slot`\nwith the settings draft applied to the card's own `options.txt`."},
    {"Operation", "", "write.job", "", "How a write job stands."},
    {"Operation", "", "write.lines", "", "A page of a held plan's review lines."},
    {"Operation", "", "write.agree", "", "The held plan made again with agreement to replace the files in `slots`."},
    {"Operation", "", "write.publish", "", "Write a reviewed plan, read it back, verify it after a read-only remount and snapshot it,\nonly while what the window shows (revision, slot and settings draft) is what the plan binds."},
    {"Operation", "", "write.eject", "", "Eject the card a plan wrote."},
    {"Operation", "", "write.pending", "", "The writes Tessal started on this card that did not end written."},
    {"Operation", "", "write.resume", "", "Continue a write that did not end written."},
    {"OperationResult", "PlanReview", "", "", "A plan as the window reviews it, before its lines."},
    {"OperationResult", "PlanReview", "", "plan", "The plan's id."},
    {"OperationResult", "PlanReview", "", "card", "The card's label."},
    {"OperationResult", "PlanReview", "", "volume", "The volume key it was prepared for."},
    {"OperationResult", "PlanReview", "", "reel", "The reel revision it writes."},
    {"OperationResult", "PlanReview", "", "slot", "The slot it writes the reel to."},
    {"OperationResult", "PlanReview", "", "slot_file", "That slot's file name (`mg1.wav` … `mgw.wav`), whether or not the plan writes it: a slot\nthat already holds the revision's bytes is no target, and the review says so."},
    {"OperationResult", "PlanReview", "", "snapshot", "The snapshot it was compiled from."},
    {"OperationResult", "PlanReview", "", "binding", "The card-set revision it binds."},
    {"OperationResult", "PlanReview", "", "targets", "The files it publishes, reels by slot then `options.txt`."},
    {"OperationResult", "PlanReview", "", "settings", "The settings values it changes."},
    {"OperationResult", "PlanReview", "", "counts", "How many lines add, replace, leave untouched, and say macOS removes, and all of them."},
    {"OperationResult", "PlanReview", "", "space", "The room it needs."},
    {"OperationResult", "PlanReview", "", "unconsented", "Slots it would replace without the musician's agreement: publishing refuses while any."},
    {"OperationResult", "PlanReview", "", "unread_records", "Write records Tessal could not read when it named who wrote each file (a newer Tessal's, or\ndamaged ones, of any card): a file Tessal wrote may then say `not_tessal` (UP F2)."},
    {"OperationResult", "TargetReview", "", "", "One file the plan publishes."},
    {"OperationResult", "TargetReview", "", "file", "`mg1.wav` … `mgw.wav` or `options.txt`."},
    {"OperationResult", "TargetReview", "", "replaces", "Whether it replaces a file (false: it adds one)."},
    {"OperationResult", "TargetReview", "", "bytes", "The new file's size."},
    {"OperationResult", "TargetReview", "", "writer", "Who wrote the file it replaces."},
    {"OperationResult", "TargetReview", "", "consented", "Whether replacing a file Tessal did not write was agreed to."},
    {"OperationResult", "SettingsChange", "", "", "One settings value the plan changes in the card's own `options.txt`."},
    {"OperationResult", "SettingsChange", "", "key", "The technical key."},
    {"OperationResult", "SettingsChange", "", "line", "Its line, from 1."},
    {"OperationResult", "SettingsChange", "", "old", "The value text that was there."},
    {"OperationResult", "SettingsChange", "", "new", "The value text written."},
    {"OperationResult", "Binding", "", "", "The card-set revision a plan is bound to (ADR 0017 §2, ADR 0025 §1)."},
    {"OperationResult", "Binding", "", "set", "The set's id, 32 hexadecimal digits."},
    {"OperationResult", "Binding", "", "revision", "The revision number."},
    {"OperationResult", "Binding", "", "digest", "The revision's digest."},
    {"OperationResult", "Counts", "", "", "How many review lines of each kind a plan has."},
    {"OperationResult", "Counts", "", "adds", "Files added."},
    {"OperationResult", "Counts", "", "replaces", "Files replaced."},
    {"OperationResult", "Counts", "", "untouched", "Files and folders left alone."},
    {"OperationResult", "Counts", "", "macos_removes", "`._` files macOS deletes when Tessal publishes a target."},
    {"OperationResult", "Counts", "", "lines", "Every line."},
    {"OperationResult", "Space", "", "", "The room the write needs, in whole clusters (W1's estimate)."},
    {"OperationResult", "Space", "", "cluster_bytes", "The card's cluster size in bytes."},
    {"OperationResult", "Space", "", "free_kib", "KiB free when the plan was made, rounded down."},
    {"OperationResult", "Space", "", "peak_kib", "The most extra room the write takes at any moment, in KiB rounded up."},
    {"OperationResult", "Space", "", "final_change_kib", "How much fuller the card is afterwards, in KiB (negative: emptier)."},
    {"OperationResult", "Written", "", "", "A write that reached written (read back)."},
    {"OperationResult", "Written", "", "plan", "The plan."},
    {"OperationResult", "Written", "", "card", "The card's label."},
    {"OperationResult", "Written", "", "run", "The run that wrote it (1 for the first; more after a continue)."},
    {"OperationResult", "Written", "", "files", "Every file written, with the digest read back."},
    {"OperationResult", "Written", "", "sidecars_removed", "`._` files of Tessal's own temporary files it removed."},
    {"OperationResult", "Written", "", "sidecars_found", "`._` files found beside written files afterwards: never Tessal's to remove."},
    {"OperationResult", "Written", "", "remount", "The remount check."},
    {"OperationResult", "Written", "", "snapshot", "The snapshot of the written card."},
    {"OperationResult", "WrittenFile", "", "", "A file written and read back."},
    {"OperationResult", "WrittenFile", "", "file", "The file."},
    {"OperationResult", "WrittenFile", "", "sha256", "The SHA-256 read back."},
    {"OperationResult", "PendingWrite", "", "", "A write Tessal started on this card that did not end written, or that ended written (read back)\nbut was never checked after a read-only remount, as the card holds it now."},
    {"OperationResult", "PendingWrite", "", "plan", "The plan."},
    {"OperationResult", "PendingWrite", "", "unchecked", "Written (read back), but Tessal has no record that its check after a read-only remount ran\n(Tessal quit during it, or the remount did not happen). The outcome says whether it can be\nchecked, recovered, or needs attention (lane FX1). False for an unfinished run."},
    {"OperationResult", "PendingWrite", "", "outcome", "The outcome."},
    {"OperationResult", "PendingWrite", "", "can_continue", "Whether Tessal may continue it: partial, safe to continue, or verified (which only records\nthat it is written)."},
    {"OperationResult", "PendingWrite", "", "targets", "Every planned file and what it holds."},
    {"OperationResult", "PendingWrite", "", "temps", "Tessal's own temporary files on the card."},
    {"OperationResult", "PendingWrite", "", "foreign_lookalikes", "Files that look like Tessal's but that Tessal did not create: never removed."},
    {"OperationResult", "PendingWrite", "", "findings", "Findings in W1's words (damage, shared chains, files nobody planned)."},
    {"OperationResult", "TargetNow", "", "", "One planned file and what it holds now."},
    {"OperationResult", "TargetNow", "", "file", "The file."},
    {"OperationResult", "TargetNow", "", "state", "What it holds."},
    {"OperationResult", "Writer", "", "", "Who wrote the file a line names."},
    {"OperationResult", "Writer", "tessal", "", "Tessal wrote these bytes to this slot of this card and read them back."},
    {"OperationResult", "Writer", "not_tessal", "", "Tessal did not: the module, the owner or another program did."},
    {"OperationResult", "Writer", "unsaid", "", "Not said: the settings file, or a file that is not a slot file."},
    {"OperationResult", "WriteStep", "", "", "What a running write job is doing."},
    {"OperationResult", "WriteStep", "reading_card", "", "Reading the card into a snapshot."},
    {"OperationResult", "WriteStep", "rendering", "", "Rendering the reel."},
    {"OperationResult", "WriteStep", "planning", "", "Compiling the plan."},
    {"OperationResult", "WriteStep", "reconciling", "", "Reconciling the card from what it holds."},
    {"OperationResult", "WriteStep", "writing", "", "Writing and reading back: `done` of `total` files."},
    {"OperationResult", "WriteStep", "remounting", "", "Unmounting and mounting the card read-only, and reading every written file again."},
    {"OperationResult", "WriteStep", "snapshotting", "", "Reading the written card into a snapshot."},
    {"OperationResult", "WriteStep", "ejecting", "", "Ejecting the card."},
    {"OperationResult", "TargetState", "", "", "What reconciliation found a planned file holds (ADR 0012 §3)."},
    {"OperationResult", "TargetState", "old", "", "What it held before the write."},
    {"OperationResult", "TargetState", "new", "", "The plan's bytes."},
    {"OperationResult", "TargetState", "recoverable", "", "Missing or emptied beside Tessal's complete temporary copy, which can complete it."},
    {"OperationResult", "TargetState", "cross_linked", "", "It and Tessal's temporary copy share a cluster chain."},
    {"OperationResult", "TargetState", "emptied", "", "Emptied with no complete temporary copy."},
    {"OperationResult", "TargetState", "changed", "", "Anything else: bytes nobody planned, or gone."},
    {"OperationResult", "ReconcileOutcome", "", "", "Reconciliation's one outcome, worst first (ADR 0012 §3)."},
    {"OperationResult", "ReconcileOutcome", "attention_needed", "", "The journal is damaged, or a file and Tessal's temporary copy are entangled: Tessal does\nnothing."},
    {"OperationResult", "ReconcileOutcome", "changed_destination", "", "Another card, or a file Tessal did not plan changed: never continued."},
    {"OperationResult", "ReconcileOutcome", "partial", "", "Some planned files are new and the rest old, or one can be completed."},
    {"OperationResult", "ReconcileOutcome", "safe_to_continue", "", "Nothing reached the card."},
    {"OperationResult", "ReconcileOutcome", "verified", "", "Every planned file is new."},
    {"OperationResult", "ReviewLine", "", "", "One line of a plan's review."},
    {"OperationResult", "ReviewLine", "add", "", "A file added where there was none."},
    {"OperationResult", "ReviewLine", "add", "file", "The file."},
    {"OperationResult", "ReviewLine", "add", "bytes", "Its size."},
    {"OperationResult", "ReviewLine", "add", "sha256", "Its SHA-256."},
    {"OperationResult", "ReviewLine", "replace", "", "A file replaced."},
    {"OperationResult", "ReviewLine", "replace", "file", "The file."},
    {"OperationResult", "ReviewLine", "replace", "old", "The old bytes' SHA-256."},
    {"OperationResult", "ReviewLine", "replace", "new", "The new bytes' SHA-256."},
    {"OperationResult", "ReviewLine", "replace", "writer", "Who wrote the old bytes."},
    {"OperationResult", "ReviewLine", "replace", "consented", "Whether replacing a file Tessal did not write was agreed to."},
    {"OperationResult", "ReviewLine", "untouched_file", "", "A file the plan leaves alone."},
    {"OperationResult", "ReviewLine", "untouched_file", "path", "Its path below the card's root (display only; cut at 255 bytes)."},
    {"OperationResult", "ReviewLine", "untouched_file", "sha256", "Its SHA-256 by the snapshot."},
    {"OperationResult", "ReviewLine", "untouched_file", "writer", "Who wrote it, for a slot file."},
    {"OperationResult", "ReviewLine", "untouched_other", "", "A folder (or an entry the snapshot could not read) the plan leaves alone."},
    {"OperationResult", "ReviewLine", "untouched_other", "path", "Its path below the card's root."},
    {"OperationResult", "ReviewLine", "macos_removes", "", "A `._` file macOS deletes as a side effect of publishing `file`."},
    {"OperationResult", "ReviewLine", "macos_removes", "path", "The sidecar."},
    {"OperationResult", "ReviewLine", "macos_removes", "file", "The target whose publication removes it."},
    {"OperationResult", "LinesPage", "", "", "A page of review lines."},
    {"OperationResult", "LinesPage", "page", "", "The lines from `start`."},
    {"OperationResult", "LinesPage", "page", "total", "Every line the plan has."},
    {"OperationResult", "LinesPage", "page", "start", "The first line's index."},
    {"OperationResult", "LinesPage", "page", "lines", "At most 128 lines, as many as fit 60 KiB."},
    {"OperationResult", "LinesPage", "unknown_plan", "", "No plan with that id is held."},
    {"OperationResult", "Agreed", "", "", "Whether the musician's agreement made a new plan."},
    {"OperationResult", "Agreed", "planned", "", "The plan with the agreement: a new id."},
    {"OperationResult", "Agreed", "planned", "review", "Its review."},
    {"OperationResult", "Agreed", "refused", "", "Refused."},
    {"OperationResult", "Agreed", "refused", "reason", "Why."},
    {"OperationResult", "WriteStarted", "", "", "Whether a job started."},
    {"OperationResult", "WriteStarted", "started", "", "It runs; ask `write.job` how it stands."},
    {"OperationResult", "WriteStarted", "started", "job", "The job."},
    {"OperationResult", "WriteStarted", "refused", "", "It did not start."},
    {"OperationResult", "WriteStarted", "refused", "reason", "Why."},
    {"OperationResult", "WriteRefusal", "", "", "Why a write job did not start, or a step was refused before anything reached the card."},
    {"OperationResult", "WriteRefusal", "no_card", "", "No mounted card has that key now."},
    {"OperationResult", "WriteRefusal", "not_writable", "", "Tessal does not write to this volume; the words say why (not FAT32 through FSKit on\nremovable media, mounted read-only, …)."},
    {"OperationResult", "WriteRefusal", "not_writable", "why", "Why."},
    {"OperationResult", "WriteRefusal", "no_folder", "", "The profile folders main gives the host are missing or refused."},
    {"OperationResult", "WriteRefusal", "busy", "", "Another card act (a read, a write, a remount or an eject) is running."},
    {"OperationResult", "WriteRefusal", "reel_empty", "", "The reel has no splice to write."},
    {"OperationResult", "WriteRefusal", "reel_over_limit", "", "The reel is past the module's limits and cannot be rendered for it."},
    {"OperationResult", "WriteRefusal", "slot", "", "The slot is not 1 to 32."},
    {"OperationResult", "WriteRefusal", "settings", "", "The settings draft is not one Tessal can apply."},
    {"OperationResult", "WriteRefusal", "settings", "why", "Why, in the engine's words."},
    {"OperationResult", "WriteRefusal", "reel_changed", "", "The reel changed since the plan was made: prepare a new plan."},
    {"OperationResult", "WriteRefusal", "binding", "", "The plan's card-set binding is not the revision it writes (CTRL-RTRIP-02)."},
    {"OperationResult", "WriteRefusal", "unknown_plan", "", "No plan with that id is held."},
    {"OperationResult", "WriteRefusal", "already_started", "", "The plan was started already: reconcile the card and continue it."},
    {"OperationResult", "WriteRefusal", "snapshot", "", "The card could not be read completely, so no plan can be made from it."},
    {"OperationResult", "WriteRefusal", "snapshot", "why", "Why."},
    {"OperationResult", "WriteRefusal", "render", "", "The reel could not be rendered."},
    {"OperationResult", "WriteRefusal", "render", "why", "Why."},
    {"OperationResult", "WriteRefusal", "plan", "", "W1 refused to compile the plan."},
    {"OperationResult", "WriteRefusal", "plan", "problem", "Which problem."},
    {"OperationResult", "WriteRefusal", "unconsented", "", "Replacing files Tessal did not write needs the musician's agreement."},
    {"OperationResult", "WriteRefusal", "unconsented", "slots", "The slots."},
    {"OperationResult", "WriteRefusal", "stopped_before_writing", "", "The write started and stopped before anything of it could reach the card (no temp was\never staged): the card is as it was, and the plan is not listed as unfinished."},
    {"OperationResult", "WriteRefusal", "stopped_before_writing", "why", "Why, in W1's words."},
    {"OperationResult", "WriteRefusal", "failed", "", "Anything else, in the engine's words."},
    {"OperationResult", "WriteRefusal", "failed", "why", "Why."},
    {"OperationResult", "PlanProblem", "", "", "Why W1 did not compile a plan (`tessal_card::plan::PlanError`), in shapes the window words."},
    {"OperationResult", "PlanProblem", "gap", "", "The card would have no reel in `missing` below a reel; the module renumbers such a card."},
    {"OperationResult", "PlanProblem", "gap", "missing", "The first missing slot."},
    {"OperationResult", "PlanProblem", "no_space", "", "Not enough free room for the write's peak."},
    {"OperationResult", "PlanProblem", "no_space", "needed_kib", "KiB needed at the peak, rounded up."},
    {"OperationResult", "PlanProblem", "no_space", "free_kib", "KiB free, rounded down."},
    {"OperationResult", "PlanProblem", "settings_missing", "", "Settings were asked for and the card has no `options.txt` to patch."},
    {"OperationResult", "PlanProblem", "settings", "", "The settings could not be applied to the card's file."},
    {"OperationResult", "PlanProblem", "settings", "why", "O1's words."},
    {"OperationResult", "PlanProblem", "nothing_to_write", "", "The plan would write nothing."},
    {"OperationResult", "PlanProblem", "other", "", "Any other refusal, in W1's words."},
    {"OperationResult", "PlanProblem", "other", "why", "Why."},
    {"OperationResult", "WriteState", "", "", "How a write job stands."},
    {"OperationResult", "WriteState", "working", "", "Working."},
    {"OperationResult", "WriteState", "working", "step", "On what."},
    {"OperationResult", "WriteState", "working", "done", "How far, for [`WriteStep::Writing`]: files done."},
    {"OperationResult", "WriteState", "working", "total", "Of how many."},
    {"OperationResult", "WriteState", "planned", "", "A prepare ended with a plan to review."},
    {"OperationResult", "WriteState", "planned", "review", "The review."},
    {"OperationResult", "WriteState", "refused", "", "The job was refused before anything reached the card."},
    {"OperationResult", "WriteState", "refused", "reason", "Why."},
    {"OperationResult", "WriteState", "written", "", "The plan is written and read back; the remount and snapshot outcomes are inside."},
    {"OperationResult", "WriteState", "written", "written", "What was written."},
    {"OperationResult", "WriteState", "stopped", "", "The write stopped after it started: the card may hold part of it. Reconcile it."},
    {"OperationResult", "WriteState", "stopped", "plan", "The plan."},
    {"OperationResult", "WriteState", "stopped", "why", "Why, in W1's words."},
    {"OperationResult", "WriteState", "ejected", "", "The card is ejected: no volume carries its identity any more."},
    {"OperationResult", "WriteState", "ejected", "card", "The card's label."},
    {"OperationResult", "WriteState", "ejected_unconfirmed", "", "The eject completed, but it could not be confirmed; never \"ejected\"."},
    {"OperationResult", "WriteState", "ejected_unconfirmed", "why", "Why, in W1's words."},
    {"OperationResult", "WriteState", "eject_refused", "", "The eject was refused; nothing was forced."},
    {"OperationResult", "WriteState", "eject_refused", "why", "What macOS or Tessal said."},
    {"OperationResult", "WriteState", "reconciled", "", "The card's unfinished writes, and its writes unchecked after remount, each reconciled from\nwhat the card holds (read only)."},
    {"OperationResult", "WriteState", "reconciled", "writes", "At most 8: unfinished writes first, then unchecked ones, each the one Tessal added to its\nrecord of last first. A plan refused before anything of it could reach the card is not\none (lane W2), nor an unchecked write the card no longer holds as written, which is\nclosed (lane FX1)."},
    {"OperationResult", "WriteState", "reconciled", "more", "How many more unfinished writes this card has than `writes` lists."},
    {"OperationResult", "WriteState", "reconciled", "unreadable", "Write records Tessal could not read (not counted as this card's)."},
    {"OperationResult", "WriteState", "unknown", "", "No job with that number in this engine: its outcome is not known."},
    {"OperationResult", "Remount", "", "", "How a remount check ended."},
    {"OperationResult", "Remount", "verified", "", "Every written file read again after a read-only remount matched: written (verified\nafter remount). The card stays mounted read-only."},
    {"OperationResult", "Remount", "mismatch", "", "Some did not match."},
    {"OperationResult", "Remount", "mismatch", "files", "The files."},
    {"OperationResult", "Remount", "not_done", "", "The remount did not happen or failed; the words say what macOS or Tessal said."},
    {"OperationResult", "Remount", "not_done", "why", "Why."},
    {"OperationResult", "Snapshot", "", "", "How the snapshot of the written card ended."},
    {"OperationResult", "Snapshot", "taken", "", "Taken: what the Return workspace compares a returned card with."},
    {"OperationResult", "Snapshot", "taken", "id", "Its id."},
    {"OperationResult", "Snapshot", "taken", "complete", "Whether it is complete."},
    {"OperationResult", "Snapshot", "not_taken", "", "Not taken."},
    {"OperationResult", "Snapshot", "not_taken", "why", "Why."},
    {"OperationResult", "PendingStart", "", "", "Whether a card has writes Tessal started that did not end written."},
    {"OperationResult", "PendingStart", "none", "", "None: every write Tessal started on this card ended written, and each written one's check\nafter remount ran."},
    {"OperationResult", "PendingStart", "none", "unreadable", "Write records Tessal could not read (not counted as this card's)."},
    {"OperationResult", "PendingStart", "started", "", "Some: reconciling them reads the card, so it runs as a job that ends `reconciled`."},
    {"OperationResult", "PendingStart", "started", "job", "The job."},
    {"OperationResult", "PendingStart", "refused", "", "Not answered."},
    {"OperationResult", "PendingStart", "refused", "reason", "Why."},
    {"OperationResult", "", "write.prepare", "", "A started prepare."},
    {"OperationResult", "", "write.prepare", "outcome", "Whether it started."},
    {"OperationResult", "", "write.job", "", "A job's state."},
    {"OperationResult", "", "write.job", "state", "How it stands."},
    {"OperationResult", "", "write.lines", "", "A page of review lines."},
    {"OperationResult", "", "write.lines", "page", "The page."},
    {"OperationResult", "", "write.agree", "", "An agreement."},
    {"OperationResult", "", "write.agree", "outcome", "The new plan, or why not."},
    {"OperationResult", "", "write.publish", "", "A started write."},
    {"OperationResult", "", "write.publish", "outcome", "Whether it started."},
    {"OperationResult", "", "write.eject", "", "A started eject."},
    {"OperationResult", "", "write.eject", "outcome", "Whether it started."},
    {"OperationResult", "", "write.pending", "", "The card's unfinished writes."},
    {"OperationResult", "", "write.pending", "outcome", "None, or a reconciliation job."},
    {"OperationResult", "", "write.resume", "", "A started continuation."},
    {"OperationResult", "", "write.resume", "outcome", "Whether it started."},
};

// The schema node a row names, or null.
const Value* locate(const Value& contract, const Row& row) {
    // The whole schema of one document; the table only names "Operation" and "OperationResult",
    // both expected under the bundle's schemas.
    const Value& document = contract["schemas"][row.document];
    // Stays null whenever a step fails, and the caller turns null into an assertion failure that
    // names the row.
    const Value* node = nullptr;
    // Copied once into std::string so they compare directly with the tags that tag_of returns and
    // answer empty().
    const std::string variant = row.variant, member = row.member;
    // Gives the tag that tells one oneOf branch from another. A string-enum branch carries its
    // value as its own const, e.g. "tessal" under Writer. An object branch is tagged by the const
    // of the property named first in its required list, so the lookup depends on the tag property
    // coming first there. For the Operation rows that const must equal names such as
    // "write.prepare".
    const auto tag_of = [](const Value& branch) -> std::string {
        if (branch.contains("const")) return branch["const"].get<std::string>();
        // A branch with no required list, or an empty one, has no tag and yields an empty string.
        // No row in the table asks pick for an empty variant, so such a branch is never chosen.
        if (!branch.contains("required") || branch["required"].empty()) return {};
        // The schema of the first required property; its const, if it has one, is the branch's
        // tag.
        const auto& tag = branch["properties"][branch["required"][0].get<std::string>()];
        // A first required property without a const, such as a plain string or number member,
        // leaves the branch untagged.
        return tag.contains("const") ? tag["const"].get<std::string>() : std::string();
    };
    // Returns the first branch of union_'s oneOf whose tag equals the row's variant. A node with
    // no oneOf is not a union, and a variant that no branch carries leaves null; both end in the
    // assertion failure, so a renamed tag in the domain is reported with its row.
    const auto pick = [&](const Value& union_) -> const Value* {
        if (!union_.contains("oneOf")) return nullptr;
        // Branches are tried in schema order; when a union's tags are distinct, the first match is
        // the only one.
        for (const auto& branch : union_["oneOf"])
            if (tag_of(branch) == variant) return &branch;
        return nullptr;
    };
    // An empty type means the domain's own branch of the document's top-level union, found by the
    // variant alone, e.g. the branch tagged "write.lines" in Operation.
    if (std::string(row.type).empty()) {
        node = pick(document);
    } else {
        // Checked with contains before indexing, so a missing definition returns null here rather
        // than indexing an absent key, and the assertion then prints the row.
        if (!document["$defs"].contains(row.type)) return nullptr;
        // Definitions live under the document's $defs, so a row typed "PlanReview" addresses
        // $defs.PlanReview of OperationResult.
        node = &document["$defs"][row.type];
        // A variant on a named definition treats that definition as a union. A string enum like
        // TargetState picks the branch whose const is, say, "emptied"; an object union like
        // LinesPage picks the branch tagged "page".
        if (!variant.empty()) node = pick(*node);
    }
    // A member narrows the node found so far to one of its properties; a null from pick skips this
    // step and stays null.
    if (node && !member.empty()) {
        // Members are looked for only in the node's own properties, not in referenced definitions,
        // so each described member must be declared directly on that branch or definition.
        if (!(*node)["properties"].contains(member)) return nullptr;
        // E.g. {"Operation", "", "write.lines", "count"} ends at the count property of the
        // write.lines branch.
        node = &(*node)["properties"][member];
    }
    // With a type but no variant and no member this is the definition itself, such as Counts or
    // WriteRefusal, whose own description the row checks.
    return node;
}

}  // namespace

// Builds the contract once and walks every row. ASSERT_NE stops the test at the first row whose
// node cannot be found, because the next line dereferences it. EXPECT_EQ carries on after a
// mismatch, so a single run reports every wrong description, each with the row's document, type,
// variant and member streamed after the values.
TEST(WriteDescriptions, EveryDescriptionStandsInItsPlace) {
    // The bundled contract holds the write domain's schemas under schemas.Operation and
    // schemas.OperationResult, which is where the rows address them.
    const Value contract = contract::bundle();
    for (const auto& row : rows) {
        // Returns a pointer into `contract`, which stays alive for the whole loop.
        const Value* node = locate(contract, row);
        ASSERT_NE(node, nullptr) << row.document << " " << row.type << " " << row.variant << " " << row.member;
        // Compares the node's JSON value with the row's C string; the streamed parts locate a
        // mismatch in the table.
        EXPECT_EQ((*node)["description"], row.description)
            << row.document << " " << row.type << " " << row.variant << " " << row.member;
    }
}

// Checks the two descriptions that sit on the domain's own unions, which no row reaches, and that
// Slots carries none.
TEST(WriteDescriptions, TheDomainsUnionsCarryTheirOwn) {
    // The protocol's unions keep only the branches; each domain's union
    // describes itself where it is made.
    schema::Generator gen;
    // Each schema call uses the same Generator; the strings must match exactly, backticks
    // included.
    EXPECT_EQ(protocol::write::operation_schema(gen)["description"], "An operation of the `write` domain.");
    // The result union's description mentions `op`, the member that tags each result branch by the
    // operation it answers.
    EXPECT_EQ(protocol::write::result_schema(gen)["description"],
              "The result of a `write` operation; its `op` names the operation it answers.");
    // `Slots` has no description of its own; the members that hold it do.
    const Value contract = contract::bundle();
    // Slots is expected in the $defs of both documents. Its wording lives on the members that hold
    // it, such as write.agree's slots and WriteRefusal unconsented's slots, which the table
    // checks.
    EXPECT_FALSE(contract["schemas"]["Operation"]["$defs"]["Slots"].contains("description"));
    EXPECT_FALSE(contract["schemas"]["OperationResult"]["$defs"]["Slots"].contains("description"));
}

}  // namespace descriptions_test
