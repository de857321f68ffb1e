// A card's pending writes on the wire: each reconciliation made a
// `PendingWrite`, and the eight that the state `reconciled` lists.
#include "host/protocol/write/wire_jobs.hpp"

#include "reel/overload.hpp"

#include <algorithm>

namespace tessal_host::protocol::write::wire_jobs {

using tessal_reel::Overload;
using wire::cap32;

// Maps each reconcile state one for one. Because the visit needs a handler for every alternative,
// a new state fails to compile until it is mapped here.
TargetState target_state_of(const reconcile::State& state) {
    return std::visit(Overload{
                          [](const reconcile::state::Old&) { return TargetState::old; },
                          [](const reconcile::state::New&) { return TargetState::new_bytes; },
                          [](const reconcile::state::Recoverable&) { return TargetState::recoverable; },
                          [](const reconcile::state::CrossLinked&) { return TargetState::cross_linked; },
                          [](const reconcile::state::Emptied&) { return TargetState::emptied; },
                          [](const reconcile::state::Changed&) { return TargetState::changed; },
                      },
                      state);
}

// Each named outcome maps to its wire value. AttentionNeeded, and any value outside the named
// ones, falls out of the switch to `attention_needed`.
ReconcileOutcome outcome_of(reconcile::Outcome outcome) {
    switch (outcome) {
    case reconcile::Outcome::Verified: return ReconcileOutcome::verified;
    case reconcile::Outcome::SafeToContinue: return ReconcileOutcome::safe_to_continue;
    case reconcile::Outcome::Partial: return ReconcileOutcome::partial;
    case reconcile::Outcome::ChangedDestination: return ReconcileOutcome::changed_destination;
    case reconcile::Outcome::AttentionNeeded: break;
    }
    return ReconcileOutcome::attention_needed;
}

// Only verified, safe_to_continue and partial allow continuing; changed_destination and
// attention_needed do not.
bool can_continue(ReconcileOutcome outcome) {
    return outcome == ReconcileOutcome::partial || outcome == ReconcileOutcome::safe_to_continue ||
           outcome == ReconcileOutcome::verified;
}

PendingWrite pending_write(const Sha256& plan, const reconcile::Reconciliation& r,
                           std::span<const std::string> findings) {
    // Starts from the plan's hex digest and the mapped outcome with the other fields blank; the
    // lines below fill `can_continue`, the targets, the counts and the findings.
    PendingWrite out{*text::Digest::make(plan.to_hex()), false, outcome_of(r.outcome), false, {}, 0, 0, {}};
    out.can_continue = can_continue(out.outcome);
    for (const auto& report : r.targets)
        out.targets.push_back({*text::Token::make(report.target.file_name()), target_state_of(report.state)});
    out.temps = cap32(r.temps.size());
    // Counts only ForeignLookalike findings among the reconciliation's own findings, not the
    // `findings` sentences passed in.
    out.foreign_lookalikes = cap32(std::count_if(r.findings.begin(), r.findings.end(), [](const auto& f) {
        return std::holds_alternative<reconcile::finding::ForeignLookalike>(f);
    }));
    // Keeps the first `most_findings` sentences and drops the rest; each one passes through
    // `Detail::lossy`.
    for (const auto& sentence : findings.first(std::min(findings.size(), PendingWrite::most_findings)))
        out.findings.push_back(text::Detail::lossy(sentence));
    return out;
}

// Unfinished plans come first, up to `most_writes`; unchecked plans fill whatever room is left.
// `unchecked` runs parallel to `plans`. For example, with a limit of 8, 10 unfinished and 3
// unchecked give 8 unfinished plans and `more` 2.
PendingSelection select_pending(std::span<const Sha256> unfinished, std::span<const Sha256> unchecked,
                                std::uint64_t unreadable) {
    constexpr std::size_t most = write_state::Reconciled::most_writes;
    PendingSelection out;
    for (const auto& plan : unfinished.first(std::min(unfinished.size(), most))) {
        out.plans.push_back(plan);
        out.unchecked.push_back(false);
    }
    // `most - out.plans.size()` cannot go below zero, since the first loop takes at most `most`.
    for (const auto& plan : unchecked.first(std::min(unchecked.size(), most - out.plans.size()))) {
        out.plans.push_back(plan);
        out.unchecked.push_back(true);
    }
    // `more` counts only the unfinished plans left out; unchecked plans that did not fit are not
    // counted.
    out.more = cap32(unfinished.size() > most ? unfinished.size() - most : 0);
    out.unreadable = cap32(unreadable);
    return out;
}

// Calls `reconcile` once per selected plan, in selection order, and passes `more` and `unreadable`
// through unchanged.
write_state::Reconciled reconciled(const PendingSelection& selection,
                                   const std::function<PendingWrite(const Sha256& plan, bool unchecked)>& reconcile) {
    write_state::Reconciled out{{}, selection.more, selection.unreadable};
    for (std::size_t i = 0; i < selection.plans.size(); ++i) {
        PendingWrite pending = reconcile(selection.plans[i], selection.unchecked[i]);
        // The selection's flag overrides whatever the callback set.
        pending.unchecked = selection.unchecked[i];
        // An unchecked plan whose destination changed is dropped from the list and is not added to
        // `more`.
        if (pending.unchecked && pending.outcome == ReconcileOutcome::changed_destination) continue;
        out.writes.push_back(std::move(pending));
    }
    return out;
}

}  // namespace tessal_host::protocol::write::wire_jobs
