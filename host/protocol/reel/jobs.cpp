// The import slot: admitting or refusing a start, job numbers, the worker's
// phases, and the answers of `reel.job` and `reel.cancel`.
#include "host/protocol/reel/jobs.hpp"

#include "host/protocol/jobs.hpp"
#include "reel/overload.hpp"
#include "store/volumes.hpp"

#include <cstdlib>
#include <limits>

namespace tessal_host::protocol::reel::jobs {

namespace {

using tessal_reel::Overload;

// A job counts as running while it is reading or committing. The phase is read under phase_lock
// because the worker writes it.
bool running(const Job& job) {
    std::lock_guard lock(job.cell->phase_lock);
    return std::holds_alternative<phase::Reading>(job.cell->phase) ||
           std::holds_alternative<phase::Committing>(job.cell->phase);
}

// Rows for a commit that ended abnormally: every file refused for a reason
// of the engine's own.
import::ImportRows all_other(import::ImportRows rows) {
    // Every row of a failed commit becomes a refusal for other, and its card flag is cleared.
    for (auto& row : rows) {
        row.outcome = import::import_outcome::Refused{import::ImportProblem::other};
        row.copied_from_card = false;
    }
    return rows;
}

}  // namespace

// Every final phase is written under phase_lock so job_state and cancel never see a half-written
// phase.
void settle(JobCell& cell, Phase final_phase) {
    std::lock_guard lock(cell.phase_lock);
    cell.phase = std::move(final_phase);
}

// Only an absolute path, one starting with '/', that does not reach into the volumes is accepted.
// The sample reel lives in a fixed subfolder of it.
std::optional<std::filesystem::path> sample_folder_from(const char* value) {
    if (value == nullptr || *value != '/' || tessal_store::volumes::path_reaches_volumes(value)) return std::nullopt;
    return std::filesystem::path(value) / "tessal-sample-reel-1";
}

ReelDomain::ReelDomain(ReelSession session, std::optional<std::filesystem::path> sample_folder)
    : sample_folder_(std::move(sample_folder)),
      session_(std::move(session)),
      acts_(card::act::process::ACTS()),
      launch_(protocol::jobs::detail::launch_detached) {}

std::shared_ptr<ReelDomain> ReelDomain::from_environment() {
    // With TESSAL_SAMPLE_REEL unset or rejected, the domain has no sample folder.
    auto folder = sample_folder_from(std::getenv("TESSAL_SAMPLE_REEL"));
    return std::shared_ptr<ReelDomain>(new ReelDomain(ReelSession::from_environment(), std::move(folder)));
}

// A domain built this way has no sample folder, and start_sample dereferences that folder, so it
// must not be called on it.
std::shared_ptr<ReelDomain> ReelDomain::over(ReelSession session) {
    return std::shared_ptr<ReelDomain>(new ReelDomain(std::move(session), std::nullopt));
}

std::uint32_t ReelDomain::draw_number() {
    // Example: with the counter at 4294967295, fetch_add returns it, +1 wraps to 0, and the second
    // fetch_add yields 1.
    std::uint32_t number = counter_.fetch_add(1) + 1;
    // After the counter wraps, 0 is passed over by advancing once more, so
    // that two jobs in a row never share a number.
    if (number == 0) number = counter_.fetch_add(1) + 1;
    return number;
}

import::ImportStart ReelDomain::start(const import::ImportPaths& files,
                                      std::optional<std::filesystem::path> sources_folder) {
    // The paths are kept as strings for the card-act lookup, and each also becomes a path entry to
    // read.
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& f : files) paths.push_back(f.str());
    Inputs inputs;
    for (const auto& p : paths) inputs.entries.emplace_back(std::filesystem::path(p));
    inputs.sources_folder = std::move(sources_folder);
    return admit(paths, static_cast<std::uint32_t>(files.size()), std::move(inputs));
}

import::ImportStart ReelDomain::start_sample() {
    Inputs inputs;
    // The sample job appends to the current reel and never makes new reels. Its total is the
    // number of sample recipes.
    inputs.sample_folder = *sample_folder_;
    inputs.allow_new_reels = false;
    inputs.mark_history = true;
    return admit({sample_folder_->string()}, static_cast<std::uint32_t>(sample::recipes.size()), std::move(inputs));
}

import::ImportStart ReelDomain::admit(const std::vector<std::string>& paths, std::uint32_t total, Inputs inputs) {
    std::lock_guard slot(slot_lock_);
    // slot_lock_ is held for the whole admission, so two starts cannot both see a free slot.
    if (slot_ && running(*slot_)) return import::import_start::Busy{slot_->number};

    // The lease lives in a shared box so the worker, or this function if the launch fails, can
    // release it.
    inputs.lease = std::make_shared<std::optional<card::act::Lease>>();
    auto act = acts_->for_sources(paths);
    // A card in use by another act refuses the start. A lease, when granted, is held for the job's
    // whole run.
    if (std::holds_alternative<card::act::Busy>(act)) return import::import_start::CardBusy{};
    if (auto* lease = std::get_if<card::act::Lease>(&act)) inputs.lease->emplace(std::move(*lease));

    // The number is drawn before the session check, so a RecoveryPending answer still uses up a
    // number.
    const std::uint32_t number = draw_number();
    auto cell = std::make_shared<JobCell>();
    {
        std::lock_guard session(session_lock_);
        if (session_.waiting) return import::import_start::RecoveryPending{};
        // The job reads into its own clone of the registry. The session number is kept so finish
        // can detect a session that was replaced meanwhile.
        inputs.registry = session_.registry.clone();
        inputs.session = session_.number;
        // History is marked only if the current reel was empty when the job started.
        inputs.mark_history = inputs.mark_history && session_.arrangement.current().splices().empty();
    }

    // The box is copied out because `inputs` is moved into the worker below.
    LeaseBox lease = inputs.lease;
    // The worker holds a shared_ptr to the domain so the domain stays alive while it runs.
    auto body = [self = shared_from_this(), cell, inputs = std::move(inputs)]() mutable {
        self->begin_read(cell, std::move(inputs));
    };
    if (!launch_("reel-import", std::move(body))) {
        // The job never ran: it is over before anything was read.
        settle(*cell, phase::Cancelled{});
        lease->reset();
    }
    // The new job takes the slot even if its launch failed, so job_state reports it as Cancelled.
    // The previous job becomes Unknown.
    slot_ = Job{cell, number, total};
    return import::import_start::Started{number, total};
}

void ReelDomain::begin_read(const std::shared_ptr<JobCell>& cell, Inputs inputs) {
    // `reading` tells an exception while reading, which settles here, apart from one during
    // finish.
    bool reading = true;
    try {
        if (inputs.sample_folder) {
            // The sample files are made before the reading; a cancel meanwhile
            // is seen by the reading before its first file.
            const auto made = sample::provide_all(*inputs.sample_folder, sample_hook_);
            inputs.entries = sample::entries(*inputs.sample_folder, made);
        }
        // A card reel is copied through read_card_copy. Everything else, the sample included, goes
        // through read_files.
        auto read = inputs.card_reel
                        ? import::read_card_copy::read(inputs.registry, *inputs.card_reel, inputs.sources_folder,
                                                       cell->done, [&cell] { return cell->cancel.load(); })
                        : import::read_files(inputs.registry, inputs.entries, cell->done, cell->cancel,
                                             inputs.sources_folder, before_entry_);
        bool commit = false;
        {
            std::lock_guard lock(cell->phase_lock);
            // The decision is made under the same lock cancel uses. A cancel that landed after the
            // reading ended still stops the commit, and once Committing, cancel is refused.
            commit = read && !cell->cancel.load();
            cell->phase = commit ? Phase(phase::Committing{}) : Phase(phase::Cancelled{});
        }
        reading = false;
        if (commit) finish(cell, std::move(*read), inputs);
    } catch (...) {
        // A worker that ends abnormally while reading adds nothing.
        if (reading) settle(*cell, phase::Cancelled{});
    }
    // Whatever happened, the phase is final before the card act is released.
    {
        // A phase still Reading or Committing here is closed as Cancelled, so no path leaves the
        // job looking alive.
        std::lock_guard lock(cell->phase_lock);
        if (std::holds_alternative<phase::Reading>(cell->phase) ||
            std::holds_alternative<phase::Committing>(cell->phase))
            cell->phase = phase::Cancelled{};
    }
    // The card lease is released last, after the phase is final.
    inputs.lease->reset();
}

void ReelDomain::finish(const std::shared_ptr<JobCell>& cell, import::ReadResult read, Inputs& inputs) {
    // The session stays locked through the whole commit, so no other session change runs between
    // the checks and commit_import.
    std::lock_guard session(session_lock_);
    // A session replaced since the start makes the job's registry clone meaningless, so the job
    // ends without committing.
    if (session_.number != inputs.session) {
        settle(*cell, phase::Cancelled{});
        return;
    }
    // A card reel is opened only onto the revision it was asked at.
    bool keep_current = false;
    if (inputs.expected) {
        // keep_current holds unless starter_check is set and the session still has its pristine
        // starter reel.
        keep_current = !(inputs.starter_check && session_.pristine_starter());
        // If the editor moved off the expected revision, the result shrinks to one editor_changed
        // row with nothing made, so commit_import returns it unchanged.
        if (*inputs.expected != session_.at()) {
            read.rows = {import::ImportRow{false, inputs.card_reel->row_name,
                                           import::import_outcome::Refused{import::ImportProblem::editor_changed}}};
            read.made.clear();
        }
    }
    // These snapshots let the catch below tell whether the failed commit changed anything.
    const wire::RevisionRef before_at = session_.at();
    const std::size_t before_reels = session_.shelf.reels.size();
    auto before_registry = session_.registry.clone();
    const import::ImportRows read_rows = read.rows;
    try {
        const bool was_empty = session_.arrangement.current().splices().empty();
        auto rows = session_.commit_import(std::move(read.rows), std::move(read.made), std::move(inputs.registry),
                                           inputs.allow_new_reels, keep_current);
        // History starts at the import only when the import is what filled an empty reel.
        if (inputs.mark_history && was_empty && !session_.arrangement.current().splices().empty())
            session_.start_history_here();
        settle(*cell, phase::Finished{std::move(rows), session_.summary()});
    } catch (...) {
        // Inside the commit: when nothing was added the registry goes back to
        // what it was, and every file is refused.
        if (session_.at() == before_at && session_.shelf.reels.size() == before_reels) {
            session_.registry = std::move(before_registry);
            try {
                session_.rebind_sources();
            } catch (...) {
            }
        }
        wire::ReelSummary summary;
        try {
            // If the summary itself throws, a summary holding only the current revision is
            // reported.
            summary = session_.summary();
        } catch (...) {
            summary.at = session_.at();
        }
        settle(*cell, phase::Finished{all_other(read_rows), std::move(summary)});
    }
}

bool ReelDomain::importing() const {
    std::lock_guard slot(slot_lock_);
    return slot_busy();
}

// The caller must already hold slot_lock_.
bool ReelDomain::slot_busy() const { return slot_ && running(*slot_); }

import::JobState ReelDomain::job_state(std::uint32_t number) const {
    std::lock_guard slot(slot_lock_);
    // A number that is not the slot's job, including every job the slot has moved past, is
    // Unknown.
    if (!slot_ || slot_->number != number) return import::job_state::Unknown{};
    std::lock_guard lock(slot_->cell->phase_lock);
    return std::visit(Overload{
                          [&](const phase::Reading&) -> import::JobState {
                              return import::job_state::Running{slot_->cell->done.load(), slot_->total};
                          },
                          [&](const phase::Committing&) -> import::JobState {
                              // Committing is reported as Running with the reading's count, since
                              // the wire has no separate commit state.
                              return import::job_state::Running{slot_->cell->done.load(), slot_->total};
                          },
                          [](const phase::Finished& f) -> import::JobState {
                              return import::job_state::Finished{f.summary, f.rows};
                          },
                          [](const phase::Cancelled&) -> import::JobState { return import::job_state::Cancelled{}; },
                      },
                      slot_->cell->phase);
}

bool ReelDomain::cancel(std::uint32_t number) {
    std::lock_guard slot(slot_lock_);
    if (!slot_ || slot_->number != number) return false;
    std::lock_guard lock(slot_->cell->phase_lock);
    // Only a job still reading can be cancelled. During the commit or after it, cancel answers
    // false and the flag is left alone.
    if (!std::holds_alternative<phase::Reading>(slot_->cell->phase)) return false;
    // The flag is polled by the reading before each entry and by card copies, and checked once
    // more when the phase is decided.
    slot_->cell->cancel.store(true);
    return true;
}

}  // namespace tessal_host::protocol::reel::jobs
