// The gesture job's start and worker.
#include "host/protocol/reel/jobs.hpp"

namespace tessal_host::protocol::reel::jobs {

namespace {

using gesture_job::Work;

using Outcome = Work::Outcome;

import::ImportRow row_of(const text::Label& name, Outcome outcome, const std::optional<Work::Read>& read,
                         const std::optional<wire::GestureRefusal>& refusal) {
    import::ImportRow row{false, name, import::import_outcome::Refused{import::ImportProblem::other}};
    // Every outcome but these two keeps the refused row with `other`, so moved, failed, cancelled
    // and aborted look alike in the row. `read` is dereferenced only for `applied`, which
    // `run_gesture` reaches only with a read present. `refusal` is dereferenced only for
    // `refused`, where it has just been set.
    if (outcome == Outcome::applied)
        row.outcome = import::import_outcome::Added{read->source, read->splices, false};
    else if (outcome == Outcome::refused && refusal->code == wire::GestureCode::too_long)
        row.outcome = import::import_outcome::Refused{import::ImportProblem::too_long};
    return row;
}

}  // namespace

std::expected<std::uint32_t, gesture_job::StartRefusal> ReelDomain::start_gesture_work(
    const wire::RevisionRef& at, text::Label row_name, std::shared_ptr<Work> work) {
    // The slot lock is held to the end, so no other import-like job can take the slot between the
    // busy check and the assignment below.
    std::lock_guard slot(slot_lock_);
    if (slot_) {
        std::lock_guard phase(slot_->cell->phase_lock);
        if (std::holds_alternative<phase::Reading>(slot_->cell->phase) ||
            std::holds_alternative<phase::Committing>(slot_->cell->phase))
            return std::unexpected(gesture_job::start_refusal::Busy{slot_->number});
    }
    std::optional<gesture_job::Against> against;
    {
        std::lock_guard session(session_lock_);
        // The refusals are checked in order: busy, then stale revision, then recovery pending. The
        // session lock is taken inside the slot lock here, while the worker takes it alone.
        if (at != session_.at()) return std::unexpected(gesture_job::start_refusal::StaleRevision{});
        if (session_.waiting) return std::unexpected(gesture_job::start_refusal::RecoveryPending{});
        // The registry is cloned so that the read can register sources without touching the live
        // session.
        against.emplace(gesture_job::Against{session_.arrangement.current(), session_.arrangement.profile(),
                                             session_.factory, session_.registry.clone()});
    }
    // The number is drawn only after every refusal has passed, so a refused start uses no number.
    const std::uint32_t number = draw_number();
    auto cell = std::make_shared<JobCell>();
    GestureInputs inputs{std::move(*against), at, std::move(row_name), work};
    // `shared_from_this` keeps the domain alive for the detached thread, and `cell` is shared
    // between the worker and the slot's record.
    auto body = [self = shared_from_this(), cell, inputs = std::move(inputs)]() mutable {
        self->run_gesture(cell, std::move(inputs));
    };
    // On a failed launch, `finish` runs here on the caller's thread with `cancelled`, and any
    // exception it throws is swallowed.
    if (!launch_("reel-gesture-job", std::move(body))) {
        // The job never ran: it ends before its read, and its caller is told so.
        settle(*cell, phase::Cancelled{});
        try {
            work->finish(Outcome::cancelled, std::nullopt, std::nullopt);
        } catch (...) {
        }
    }
    // The record is stored even for a job that never ran, so `job_state` reports it as cancelled.
    // A total of 1 means one row.
    slot_ = Job{cell, number, 1};
    return number;
}

void ReelDomain::run_gesture(const std::shared_ptr<JobCell>& cell, GestureInputs inputs) {
    std::optional<Work::Read> read;
    bool aborted = false;
    try {
        // The read runs without the session lock, so edits can land meanwhile and are caught by
        // the revision check below.
        read = inputs.work->read(std::move(inputs.against));
    } catch (...) {
        aborted = true;
    }
    // The single item counts as done whether the read gave a value, gave the caller's error or
    // threw.
    cell->done.store(1);
    bool cancelled = false;
    {
        // From Committing on, a cancel is no longer taken.
        std::lock_guard lock(cell->phase_lock);
        cancelled = cell->cancel.load();
        // A cancel flagged during the read takes effect only here. The commit is then skipped, no
        // `Finished` is settled, and `finish` is still called with `cancelled`.
        cell->phase = cancelled ? Phase(phase::Cancelled{}) : Phase(phase::Committing{});
    }
    Outcome outcome = Outcome::cancelled;
    std::optional<wire::ReelSummary> summary;
    std::optional<wire::GestureRefusal> refusal;
    if (!cancelled) {
        std::lock_guard session(session_lock_);
        try {
            if (aborted) {
                outcome = Outcome::aborted;
            } else if (!read) {
                outcome = Outcome::failed;
            } else if (session_.at() != inputs.expected) {
                outcome = Outcome::moved;
            } else if (read->edits.empty()) {
                outcome = Outcome::applied;
            } else {
                // The read's registry goes in before `apply`, so its edits resolve against the
                // sources it registered. On a refusal, the previous registry is put back and
                // sources are rebound again.
                auto previous = std::exchange(session_.registry, std::move(read->registry));
                session_.rebind_sources();
                const auto answer = session_.apply(std::move(read->edits), true);
                if (const auto* no = std::get_if<wire::gesture_outcome::Refused>(&answer)) {
                    session_.registry = std::move(previous);
                    session_.rebind_sources();
                    outcome = Outcome::refused;
                    refusal = no->reason;
                } else {
                    outcome = Outcome::applied;
                }
            }
            // The summary goes to the finish step only on `applied`. The row's `Finished` phase
            // always carries the current summary.
            if (outcome == Outcome::applied) summary = session_.summary();
            auto row = row_of(inputs.row_name, outcome, read, refusal);
            settle(*cell, phase::Finished{{std::move(row)}, session_.summary()});
        } catch (...) {
            // A fault inside the commit: whatever it left is reported as the
            // reel's summary, the row refused, the caller told it aborted.
            outcome = Outcome::aborted;
            summary.reset();
            wire::ReelSummary now;
            // If `summary()` throws too, the fallback summary carries only the current `at`.
            try {
                now = session_.summary();
            } catch (...) {
                now.at = session_.at();
            }
            settle(*cell, phase::Finished{{row_of(inputs.row_name, outcome, read, refusal)}, std::move(now)});
        }
    }
    try {
        // Called outside the session lock, once on every path through `run_gesture`.
        inputs.work->finish(outcome, std::move(summary), std::move(refusal));
    } catch (...) {
        // The caller's own fault ends only its own step.
    }
}

}  // namespace tessal_host::protocol::reel::jobs
