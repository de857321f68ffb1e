// `project.open` and `project.recover`: the starts and the two jobs that
// bring a project folder (or the kept untitled reel) into the document.
#include "host/protocol/project/held.hpp"
#include "host/protocol/project/jobs.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/reasons.hpp"
#include "reel/overload.hpp"

#include <memory>

namespace tessal_host::protocol::project::jobs {

namespace projects = tessal_store::projects;
using domain::Kept;
using domain::Now;
using domain::Pending;
using tessal_reel::Overload;

namespace {

using domain::quiet;

// An empty lock record means the last session closed. Any record left behind reads as having ended
// unexpectedly.
wire::Previous previous_of(const projects::OpenReport& report) {
    return report.lock_record.empty ? wire::Previous::closed : wire::Previous::ended_unexpectedly;
}

// Maps each of the store's four autosave findings to its wire word, one to one.
wire::AutosaveFound found_of(const projects::AutosaveFinding& finding) {
    return std::visit(Overload{
                          [](const projects::open::finding::NoAutosave&) { return wire::AutosaveFound::none; },
                          [](const projects::open::finding::Superseded&) { return wire::AutosaveFound::superseded; },
                          [](const projects::open::finding::OtherProject&) { return wire::AutosaveFound::other_project; },
                          [](const projects::open::finding::UnreadableAutosave&) {
                              return wire::AutosaveFound::unreadable;
                          },
                      },
                      finding);
}

// An empty outcome from `install` means the work was cancelled.
End ended(std::optional<wire::JobOutcome> outcome) {
    if (!outcome) return protocol::jobs::Cancelled{};
    return std::move(*outcome);
}

// An empty `Stopped` is a cancel; one holding a reason becomes a refusal with that reason.
End stopped_end(Stopped stopped) {
    if (!stopped) return protocol::jobs::Cancelled{};
    return wire::outcome::Refused{std::move(*stopped)};
}

// A ready project is checked and installed. Anything else is a pending recovery: the reel session
// is replaced with an empty one marked waiting, and the recovery becomes the domain's current
// state until `project.recover` takes it.
End open_job(ProjectDomain& domain, const fs::path& folder, Counter& counter, const Cancel& cancel) {
    auto opened = projects::ProjectSession::open_judged(folder, quiet);
    if (!opened) return wire::outcome::Refused{reasons::reason(opened.error(), SourceRegistry{})};

    if (auto* ready = std::get_if<projects::Ready>(&(*opened)->value)) {
        auto& saved = ready->project.saved;
        auto checked = check(saved.project, counter, cancel);
        if (!checked) {
            (void)std::move(ready->project.session).close(false, quiet);
            return stopped_end(std::move(checked).error());
        }
        // A plain open passes the saved revision in both revision places and false. The recovery
        // paths pass the autosave revision, the saved one, and true.
        const Report report{saved.revision, saved.revision, false, ready->report.partials_removed,
                            previous_of(ready->report), found_of(ready->report.autosave)};
        return ended(install(domain, std::move(ready->project.session), std::move(saved.project),
                             std::move(*checked), report, counter, cancel));
    }

    // Any value other than `Ready` must be a pending recovery; `std::get` throws if it is not.
    auto& recovery = std::get<projects::PendingRecovery>((*opened)->value);
    const auto previous = previous_of(recovery.report);
    // The offer is built before `recovery` is moved into `pending`, since it reads the recovery's
    // revisions.
    const wire::Offered offer{held::project_name(folder), wire::capped(recovery.saved.revision),
                              wire::capped(recovery.autosave_revision), previous};
    Pending pending{std::move(recovery), held::project_name(folder), folder, previous, false};
    auto refused = domain.with_now([&](Now& now) {
        return replaceable(domain, now, [&](domain::ReelSession& s) {
            // The previous state is let go before the session is replaced.
            domain::let_go(std::exchange(now, Kept{}));
            s.replace(reel::session::fresh_session_number(), {}, reel::shelf::Reels::empty());
            // `waiting` stays set until the recovery is settled.
            s.waiting = true;
            now = std::move(pending);
        });
    });
    // When the document may not be replaced, the recovery is closed and never held.
    if (refused) {
        Pending::close(std::move(pending));
        return wire::outcome::Refused{std::move(*refused)};
    }
    return wire::outcome::RecoveryOffered{offer};
}

// The four cases of a recovery; `pending` is consumed.
End recover_job(ProjectDomain& domain, Pending pending, wire::Choice choice, Counter& counter, const Cancel& cancel) {
    // The four cases come from `untitled` and `choice`. Every early return closes `pending`,
    // except after `keep_saved` or `remove` have taken the recovery's session.
    auto& recovery = pending.recovery;
    const auto close = [](Pending p) { Pending::close(std::move(p)); };
    const std::uint64_t partials = recovery.report.partials_removed;

    // Keeping the save of a titled project re-reads its project file. A revision other than the
    // one the recovery saw means it changed on disk since, and the recovery is refused.
    if (!pending.untitled && choice == wire::Choice::keep_saved) {
        auto reread = projects::open::read_project(pending.folder);
        if (!reread) {
            auto reason = reasons::reason(reread.error(), SourceRegistry{});
            close(std::move(pending));
            return wire::outcome::Refused{std::move(reason)};
        }
        if (reread->revision != recovery.saved.revision) {
            close(std::move(pending));
            return wire::outcome::Refused{wire::reason::ChangedOnDisk{wire::ProjectFileName::project}};
        }
        auto checked = check(reread->project, counter, cancel);
        if (!checked) {
            close(std::move(pending));
            return stopped_end(std::move(checked).error());
        }
        // A cancel seen here ends the job before `keep_saved` consumes the recovery.
        if (!counter.commit(cancel)) {
            close(std::move(pending));
            return protocol::jobs::Cancelled{};
        }
        const Report report{reread->revision, reread->revision, false, partials, pending.previous,
                            wire::AutosaveFound::none};
        auto kept = projects::PendingRecovery::keep_saved(std::move(recovery), quiet);
        // The recovery has moved into `keep_saved`, so nothing is left to close on failure.
        if (!kept) return wire::outcome::Refused{reasons::reason(kept.error(), reread->project.sources())};
        return ended(install(domain, std::move(kept->session), std::move(reread->project), std::move(*checked),
                             report, counter, cancel));
    }

    // A titled recovery installs the autosaved project on the recovery's own session and reports
    // that revision as recovered.
    if (!pending.untitled) {
        auto checked = check(recovery.autosaved.project, counter, cancel);
        if (!checked) {
            close(std::move(pending));
            return stopped_end(std::move(checked).error());
        }
        const Report report{recovery.autosave_revision, recovery.saved.revision, true, partials, pending.previous,
                            wire::AutosaveFound::none};
        return ended(install(domain, std::move(recovery.session), std::move(recovery.autosaved.project),
                             std::move(*checked), report, counter, cancel));
    }

    // Keeping the saved state of the untitled reel means discarding its autosave. The session is
    // removed and `waiting` cleared, and `settled` counts `Discarded` as already right.
    if (choice == wire::Choice::keep_saved) {
        if (!counter.commit(cancel)) {
            close(std::move(pending));
            return protocol::jobs::Cancelled{};
        }
        auto removed = std::move(recovery.session).remove(quiet);
        if (!removed) return wire::outcome::Refused{reasons::reason(removed.error(), SourceRegistry{})};
        domain.reel().with_session([](domain::ReelSession& s) { s.waiting = false; });
        return wire::outcome::Discarded{};
    }

    // Recovering the untitled reel replaces the reel session with the autosave's sources and
    // reels, and keeps the recovery's session as the current `Kept` state.
    auto checked = check(recovery.autosaved.project, counter, cancel);
    if (!checked) {
        close(std::move(pending));
        return stopped_end(std::move(checked).error());
    }
    if (!counter.commit(cancel)) {
        close(std::move(pending));
        return protocol::jobs::Cancelled{};
    }
    auto reels = reels_of(recovery.autosaved.project);
    if (!reels) {
        close(std::move(pending));
        return wire::outcome::Refused{std::move(reels).error()};
    }
    const std::uint64_t sources = checked->sources.source_count();
    auto refused = domain.with_now([&](Now& now) {
        return replaceable(domain, now, [&](domain::ReelSession& s) {
            domain::let_go(std::exchange(now, Kept{}));
            s.replace(reel::session::fresh_session_number(), std::move(checked->sources), std::move(*reels));
            Kept kept;
            kept.session = std::move(recovery.session);
            kept.autosaved = domain::Mark::of(s, 0);
            kept.autosaved_revision = recovery.autosave_revision;
            kept.checks = checked->checks;
            now = std::move(kept);
        });
    });
    if (refused) {
        close(std::move(pending));
        return wire::outcome::Refused{std::move(*refused)};
    }
    return wire::outcome::Opened{wire::Opened{reasons::label_of({}), wire::capped(recovery.autosave_revision),
                                              wire::capped(recovery.saved.revision), true, pending.previous,
                                              domain::counts(checked->checks, sources), wire::capped(partials),
                                              wire::AutosaveFound::none, true}};
}

// The outcomes after which the reel session's `waiting` flag is already right.
bool settled(const End& end) {
    // Refusals, cancels and offers leave `waiting` to the caller. Only an opened or discarded
    // outcome has already set it.
    if (const auto* outcome = std::get_if<wire::JobOutcome>(&end))
        return std::holds_alternative<wire::outcome::Opened>(*outcome) ||
               std::holds_alternative<wire::outcome::Discarded>(*outcome);
    return false;
}

// The recovery as a recover job holds it. When it is dropped unused (a
// thread that never ran, work that aborted before taking it up) it is
// closed and `waiting` settled, so edits are not refused with nothing on offer.
struct Offer {
    // The shared pointer keeps the domain alive while the job waits to run.
    Offer(std::shared_ptr<ProjectDomain> d, std::optional<Pending> p, bool u)
        : domain(std::move(d)), pending(std::move(p)), untitled(u) {}
    // Copying is deleted so the recovery can be closed at most once.
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    // A job that ran has already emptied `pending`, so only an unused recovery is closed here.
    ~Offer() {
        if (!pending) return;
        Pending::close(std::move(*pending));
        pending.reset();
        settle_waiting(*domain, untitled);
    }
    std::shared_ptr<ProjectDomain> domain;
    std::optional<Pending> pending;
    bool untitled;
};

}  // namespace

wire::JobStart open(ProjectDomain& domain, const fs::path& folder) {
    // The folder is refused first where `refused_place` objects to it under the untitled option.
    if (auto place = refused_place(domain.options().untitled, folder.native())) return wire::start::Refused{*place};
    auto refused = domain.with_now([&](Now& now) -> std::optional<wire::Reason> {
        // The replaceability test runs with an empty body, only to learn whether a replace would
        // be refused now.
        if (auto reason = replaceable(domain, now, [](domain::ReelSession&) {})) return reason;
        if (const auto* held = std::get_if<domain::Held>(&now)) {
            std::error_code error;
            const fs::path canonical = fs::canonical(folder, error);
            // A folder that cannot be made canonical, for example one that is missing, skips this
            // test and is left for the job to judge.
            if (!error && canonical == held->session.folder()) return wire::Code::already_open;
        }
        return std::nullopt;
    });
    if (refused) return wire::start::Refused{std::move(*refused)};
    // The job holds its own shared handle, so the domain outlives a queued job.
    return domain.start(0, [handle = domain.shared_from_this(), folder](Counter& counter, const Cancel& cancel) {
        return open_job(*handle, folder, counter, cancel);
    });
}

wire::JobStart recover(ProjectDomain& domain, wire::Choice choice) {
    std::optional<Pending> taken;
    // Taking the recovery out and leaving `Kept` means a second recover gets `no_recovery`. While
    // another job runs, the recovery stays where it is.
    auto refused = domain.with_now([&](Now& now) -> std::optional<wire::Reason> {
        if (!std::holds_alternative<Pending>(now)) return wire::Code::no_recovery;
        if (auto running = domain.jobs().running()) return wire::reason::Busy{*running};
        taken = std::move(std::get<Pending>(now));
        now = Kept{};
        return std::nullopt;
    });
    if (refused) return wire::start::Refused{std::move(*refused)};
    const bool untitled = taken->untitled;
    // From here the `Offer` owns the recovery, so it is closed even if the job never runs.
    auto offer = std::make_unique<Offer>(domain.shared_from_this(), std::move(taken), untitled);
    return domain.start(0, [offer = std::move(offer), choice](Counter& counter, const Cancel& cancel) -> End {
        try {
            Pending pending = std::move(*offer->pending);
            // Resetting the optional means the `Offer` destructor will not close the recovery a
            // second time.
            offer->pending.reset();
            End end = recover_job(*offer->domain, std::move(pending), choice, counter, cancel);
            if (!settled(end)) settle_waiting(*offer->domain, offer->untitled);
            return end;
        } catch (...) {
            // The recovery was dropped as the work unwound.
            settle_waiting(*offer->domain, offer->untitled);
            // The exception still propagates after `waiting` is settled.
            throw;
        }
    });
}

}  // namespace tessal_host::protocol::project::jobs
