#pragma once
// The project jobs: opening a folder with every source checked by content,
// taking up or setting aside a recovery, searching a folder for missing
// sources, relinking or accepting one source, and collecting the document
// into a new folder. Each start tests its refusals in order and answers at
// once; the work runs on its own thread and leaves a `JobOutcome`.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/reel/shelf.hpp"
#include "store/projects/model.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>

namespace tessal_host::protocol::project::jobs {

namespace fs = std::filesystem;
using Counter = protocol::jobs::Counter;
using Cancel = std::atomic<bool>;
using End = protocol::jobs::WorkEnd<wire::JobOutcome>;
using domain::ProjectDomain;
using tessal_store::projects::Project;
using tessal_store::sources::SourceId;
using tessal_store::sources::SourceRegistry;

// What a completed source check yields: the registry as reassessed, how
// each source checked, and the counts.
struct Checked {
    SourceRegistry sources;
    domain::Checks checks;
    wire::sources::SourceCounts counts;
};
// A check that stopped: no reason when the cancel flag stopped it.
using Stopped = std::optional<wire::Reason>;

// What the registry records for a job whose work aborted: `refused` `stopped`.
wire::JobOutcome fallback();

// Checks every source of the model by content under a read card act.
std::expected<Checked, Stopped> check(const Project& model, Counter& counter, const Cancel& cancel);

// The sources some span of these revisions names with a version other than
// the source's current one.
std::set<SourceId> older_in(const std::vector<const tessal_reel::ReelRevision*>& revisions,
                            const SourceRegistry& registry);

// The model's reels as the reel session takes them; a model without a reel
// gets one empty reel first. `inconsistent` when a reel cannot be rebuilt.
std::expected<reel::shelf::Reels, wire::Reason> reels_of(Project& model);

// Whether the document may be replaced (called with the domain lock held):
// on success `f` runs with the reel session locked and none is returned.
template <class F>
std::optional<wire::Reason> replaceable(ProjectDomain& domain, domain::Now& now, F&& f) {
    if (std::holds_alternative<domain::Pending>(now)) return wire::Code::recovery_pending;
    if (domain.reel().importing()) return wire::Code::importing;
    return domain.reel().with_session([&](domain::ReelSession& s) -> std::optional<wire::Reason> {
        if (domain::unsaved_in(now, s)) return wire::Code::unsaved_work;
        std::forward<F>(f)(s);
        return std::nullopt;
    });
}

// What an open found, as install reports it.
struct Report {
    std::uint64_t revision = 0;
    std::uint64_t saved = 0;
    bool recovered = false;
    std::uint64_t removed_partials = 0;
    wire::Previous previous = wire::Previous::closed;
    wire::AutosaveFound autosave = wire::AutosaveFound::none;
};

// Shows an opened project as the document: `opened`, `refused`, or none when
// the job was cancelled before it committed. The session is installed or
// closed.
std::optional<wire::JobOutcome> install(ProjectDomain& domain, tessal_store::projects::ProjectSession session,
                                        Project model, Checked checked, const Report& report, Counter& counter,
                                        const Cancel& cancel);

// The starts; each answers at once.
wire::JobStart open(ProjectDomain& domain, const fs::path& folder);
wire::JobStart recover(ProjectDomain& domain, wire::Choice choice);
wire::JobStart search(ProjectDomain& domain, const fs::path& folder);
wire::JobStart collect(ProjectDomain& domain, const fs::path& destination);
enum class Change : std::uint8_t { relink, accept };
wire::JobStart change_source(ProjectDomain& domain, std::uint32_t source, Change kind);

// After a recovery was dropped without an install: a project's `waiting`
// is cleared; the untitled reel's recovery is offered again when its folder
// still holds a newer autosave, else `waiting` is cleared.
void settle_waiting(ProjectDomain& domain, bool untitled);

}  // namespace tessal_host::protocol::project::jobs
