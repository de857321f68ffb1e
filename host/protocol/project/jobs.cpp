// What every project job shares: the start, the source check, the reels a
// model gives the reel session, and the install of an opened project.
#include "host/protocol/project/jobs.hpp"

#include "host/protocol/card/act.hpp"
#include "host/protocol/project/held.hpp"
#include "reel/overload.hpp"
#include "render/profile.hpp"

#include <string>
#include <vector>

namespace tessal_host::protocol::project {

using tessal_reel::Overload;

// Refusals are tested in order: a running job answers Busy with that job's number, then
// `refuse_threads` answers `stopped`. Otherwise the work is wrapped so `before_job` runs on the
// job's thread just before it. A hook that throws aborts the work, and the registry then records
// the `fallback()` outcome.
wire::JobStart domain::ProjectDomain::start(std::uint32_t total, Jobs::Work work) {
    if (auto running = jobs_.running()) return wire::start::Refused{wire::reason::Busy{*running}};
    if (refuse_threads) {
        { Jobs::Work dropped = std::move(work); }
        return wire::start::Refused{wire::Code::stopped};
    }
    // The hook is captured by value when the job starts, so later changes to `before_job` do not
    // reach a job already started.
    auto hooked = [hook = before_job, work = std::move(work)](protocol::jobs::Counter& counter,
                                                               const std::atomic<bool>& cancel) mutable {
        if (hook) hook();
        return work(counter, cancel);
    };
    auto started = jobs_.start(total, std::move(hooked), jobs::fallback());
    if (started) return wire::start::Started{*started};
    // The registry can still refuse Busy when another job started after the check above; if that
    // job has ended again by now, the number reported is 0.
    if (started.error() == protocol::jobs::StartRefusal::Busy)
        return wire::start::Refused{wire::reason::Busy{jobs_.running().value_or(0)}};
    return wire::start::Refused{wire::Code::stopped};
}

namespace jobs {

namespace projects = tessal_store::projects;
using tessal_reel::Arrangement;
using tessal_reel::ReelRevision;
using tessal_store::sources::FileVerdict;
using tessal_store::sources::ModuleFormat;
using tessal_store::sources::RegistryError;
using wire::sources::SourceCheck;

namespace {

using domain::quiet;

// A missing or unreadable file, or an unknown source, counts as unavailable; any other registry
// error counts as changed.
SourceCheck class_of(const RegistryError& error) {
    if (std::holds_alternative<RegistryError::UnknownSource>(error.value)) return SourceCheck::unavailable;
    if (const auto* file = std::get_if<RegistryError::File>(&error.value)) {
        if (file->verdict.kind == FileVerdict::Kind::NoSuchSource) return SourceCheck::unavailable;
        if (file->verdict.kind == FileVerdict::Kind::Unreadable) return SourceCheck::unavailable;
    }
    return SourceCheck::changed;
}

// The pointers point into the model's reels and stay valid only while the model is not modified or
// destroyed.
std::vector<const ReelRevision*> revisions_of(const Project& model) {
    std::vector<const ReelRevision*> out;
    for (const auto& reel : model.reels()) out.push_back(&reel.revision());
    return out;
}

}  // namespace

wire::JobOutcome fallback() { return wire::outcome::Refused{wire::Code::stopped}; }

// Spans without a source and versions that no registered source owns are skipped. An owner with no
// current version counts as older. The set keeps each owner once however many spans name it.
std::set<SourceId> older_in(const std::vector<const ReelRevision*>& revisions, const SourceRegistry& registry) {
    std::set<SourceId> out;
    for (const ReelRevision* revision : revisions) {
        for (const auto& splice : revision->splices()) {
            for (const auto& span : splice.spans) {
                const auto* source = span.source();
                if (source == nullptr) continue;
                const auto owner = registry.owner(source->version().id);
                if (!owner) continue;
                const auto current = registry.current_version(*owner);
                if (!current || current->id != source->version().id) out.insert(*owner);
            }
        }
    }
    return out;
}

// The counter's total is the source count. Sources with neither a resolved nor a plain locator
// contribute no path to the card act. A Busy act stops the check with `card_busy` before any
// source is reassessed. `act` is a local, so its result stays alive until the check returns.
std::expected<Checked, Stopped> check(const Project& model, Counter& counter, const Cancel& cancel) {
    const auto ids = model.sources().source_ids(0, model.sources().source_count());
    counter.total(wire::capped(ids.size()));

    std::vector<std::string> paths;
    for (SourceId id : ids) {
        if (auto resolved = model.sources().resolved_locator(id))
            paths.push_back(resolved->string());
        else if (auto locator = model.sources().locator(id))
            paths.push_back(*locator);
    }
    auto act = card::act::process::ACTS()->for_sources(paths);
    if (std::holds_alternative<card::act::Busy>(act)) return std::unexpected(Stopped{wire::Code::card_busy});

    const auto older = older_in(revisions_of(model), model.sources());
    // Reassessment runs on a clone of the registry, so the model's own sources are never changed
    // by the check.
    Checked out{model.sources().clone(), {}, {}};
    std::uint64_t done = 0;
    for (SourceId id : ids) {
        // Cancellation is read before each source and yields a `Stopped` without a reason.
        if (cancel.load()) return std::unexpected(Stopped{});
        auto reassessed = out.sources.reassess(id, ModuleFormat::reel());
        // A failed reassessment outranks an older version: a source that is both unavailable and
        // older reports unavailable.
        SourceCheck verdict = SourceCheck::unchanged;
        if (!reassessed)
            verdict = class_of(reassessed.error());
        else if (older.contains(id))
            verdict = SourceCheck::newer_version;
        out.checks.emplace(id, verdict);
        counter.reach(wire::capped(++done));
    }
    out.counts = domain::counts(out.checks, ids.size());
    return out;
}

// A model with no reels is rebuilt with one empty reel, whose id is the model's next reel and
// whose revision is 1, and the next reel moves one on. For example, next reel 5 gives reel 5 and
// next 6. Card sets carry over to the rebuilt model.
std::expected<reel::shelf::Reels, wire::Reason> reels_of(Project& model) {
    const wire::Reason inconsistent = wire::Code::inconsistent;
    const auto profile = tessal_render::profile::mg204_target();
    if (model.reels().empty()) {
        const std::uint64_t id = model.next_reel();
        // Id 0 is refused, and so is the largest value, because adding one to it would wrap to 0.
        if (id == 0 || id == ~std::uint64_t{0}) return std::unexpected(inconsistent);
        auto revision = ReelRevision::make(tessal_reel::ReelId::issued(id), tessal_reel::RevisionId::issued(1), {});
        if (!revision) return std::unexpected(inconsistent);
        auto arrangement = Arrangement::make(std::move(*revision), profile);
        if (!arrangement) return std::unexpected(inconsistent);
        auto reel = projects::ProjectReel::from_arrangement(*arrangement);
        if (!reel) return std::unexpected(inconsistent);
        auto rebuilt = Project::from_parts(model.id(), model.sources().clone(), {std::move(*reel)}, id + 1);
        if (!rebuilt) return std::unexpected(inconsistent);
        auto with_sets = std::move(*rebuilt).with_card_sets(model.card_sets());
        if (!with_sets) return std::unexpected(inconsistent);
        model = std::move(*with_sets);
    }
    reel::shelf::Reels out;
    for (const auto& reel : model.reels()) {
        // The saved splice and revision watermarks are passed on, so identifiers issued after the
        // open continue past those already used.
        auto arrangement =
            Arrangement::with_watermarks(reel.revision(), reel.next_splice(), reel.next_revision(), profile);
        if (!arrangement) return std::unexpected(inconsistent);
        std::optional<std::string> name;
        if (auto found = model.reel_names().find(reel.id()); found != model.reel_names().end())
            name = found->second.text();
        out.reels.emplace_back(std::move(*arrangement), std::move(name));
    }
    out.next = model.next_reel();
    return out;
}

// The counter's commit is the point of no return: a cancel before it closes the session and yields
// no outcome. After it, each failure closes the session and yields `refused`, so the session is
// either installed as the held document or closed.
std::optional<wire::JobOutcome> install(ProjectDomain& domain, projects::ProjectSession session, Project model,
                                        Checked checked, const Report& report, Counter& counter,
                                        const Cancel& cancel) {
    const auto close = [](projects::ProjectSession s) { (void)std::move(s).close(false, quiet); };
    if (!counter.commit(cancel)) {
        close(std::move(session));
        return std::nullopt;
    }
    auto reels = reels_of(model);
    if (!reels) {
        close(std::move(session));
        return wire::outcome::Refused{std::move(reels).error()};
    }
    const text::Label name = held::project_name(session.folder());
    return domain.with_now([&](domain::Now& now) -> wire::JobOutcome {
        std::optional<domain::Mark> mark;
        auto refused = replaceable(domain, now, [&](domain::ReelSession& s) {
            // The previous document is let go and `now` holds `Kept` before the reel session is
            // replaced. Both happen only after `replaceable` has passed its checks.
            domain::let_go(std::exchange(now, domain::Kept{}));
            s.replace(reel::session::fresh_session_number(), std::move(checked.sources), std::move(*reels));
            // The mark is taken with 0 edits, since the freshly installed session has no edits of
            // its own.
            mark = domain::Mark::of(s, 0);
        });
        if (refused) {
            close(std::move(session));
            return wire::outcome::Refused{std::move(*refused)};
        }
        // A recovered open puts the mark in the second mark slot and keeps the report's revision.
        // A plain open puts the mark in the first slot and uses revision 0.
        domain::Held held{std::move(session),
                          name,
                          model.card_sets(),
                          report.recovered ? std::nullopt : mark,
                          report.recovered ? mark : std::nullopt,
                          std::nullopt,
                          report.saved,
                          model.id(),
                          report.recovered ? report.revision : 0,
                          0,
                          std::move(checked.checks),
                          {},
                          0,
                          0};
        now = std::move(held);
        return wire::outcome::Opened{wire::Opened{name, wire::capped(report.revision), wire::capped(report.saved),
                                                  report.recovered, report.previous, checked.counts,
                                                  wire::capped(report.removed_partials), report.autosave, false}};
    });
}

void settle_waiting(ProjectDomain& domain, bool untitled) {
    // For the untitled reel, a true `start_up` means its recovery is on offer again, so `waiting`
    // stays set.
    if (untitled && domain.start_up()) return;
    domain.reel().with_session([](domain::ReelSession& s) { s.waiting = false; });
}

}  // namespace jobs
}  // namespace tessal_host::protocol::project
