// `project.collect`: the document as it stands, copied with every source
// file into a new portable project folder. The document does not change.
#include "host/protocol/card/act.hpp"
#include "host/protocol/project/held.hpp"
#include "host/protocol/project/jobs.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/reasons.hpp"
#include "host/protocol/project/sources.hpp"
#include "store/projects/collect.hpp"

#include <memory>

namespace tessal_host::protocol::project::jobs {

namespace projects = tessal_store::projects;
using domain::Held;
using domain::Kept;
using domain::Now;

namespace {

// Everything a collect job needs once it leaves the request: a copy of the project, where to put
// it, and the card-act lease when one was granted.
struct Collect {
    Project model;
    fs::path destination;
    std::optional<card::act::Lease> lease;
};

// Progress and cancellation flow through the Collecting hook, which counts against `counter` and
// watches `cancel` while the store copies the files.
End collect_job(Collect givens, Counter& counter, const Cancel& cancel) {
    sources::Collecting hook(counter, cancel);
    auto collected = projects::collect::collect(givens.model, givens.destination, hook);
    // The lease is released as soon as copying ends, whether it succeeded or failed, before the
    // outcome is built.
    givens.lease.reset();
    if (!collected) {
        // A failure counts as cancelled only when the hook stopped and cancel was set; any other
        // failure is a refusal with the store's reason.
        if (hook.stopped() && cancel.load()) return protocol::jobs::Cancelled{};
        return wire::outcome::Refused{reasons::reason(collected.error(), givens.model.sources())};
    }
    return wire::outcome::Collected{held::project_name(collected->folder), wire::capped(hook.files()),
                                    collected->parent_synced};
}

}  // namespace

// A refused destination is rejected before the document lock is taken; the document is then copied
// under with_now, and the job runs on that copy.
wire::JobStart collect(ProjectDomain& domain, const fs::path& destination) {
    if (auto place = refused_place(domain.options().untitled, destination.native()))
        return wire::start::Refused{*place};
    auto built = domain.with_now([&](Now& now) -> std::expected<Project, wire::Reason> {
        // While recovery is pending there is no document to collect.
        if (std::holds_alternative<domain::Pending>(now)) return std::unexpected(wire::Code::recovery_pending);
        std::expected<held::Working, wire::Reason> working = std::unexpected(wire::Code::inconsistent);
        if (const auto* held = std::get_if<Held>(&now)) {
            working = held::working_as(*held, held->id, domain.reel());
        } else {
            // With no held project, the reel's snapshot becomes a project under a freshly
            // generated id.
            auto copied = held::snapshot(domain.reel(), 0);
            if (!copied) return std::unexpected(std::move(copied).error());
            working = std::move(*copied).project(domain::ProjectId::generate(), {});
        }
        if (!working) return std::unexpected(std::move(working).error());
        return std::move(working->first);
    });
    if (!built) return wire::start::Refused{std::move(built).error()};

    // Judged where each file really lies, so that a relative locator reaching
    // a card through a link is read under a card act.
    std::vector<std::string> paths;
    const auto& registry = built->sources();
    // A resolved locator is preferred over the raw one; a source with neither adds no path for the
    // card-act check.
    for (SourceId id : registry.source_ids(0, registry.source_count())) {
        if (auto resolved = registry.resolved_locator(id))
            paths.push_back(resolved->string());
        else if (auto locator = registry.locator(id))
            paths.push_back(*locator);
    }
    auto act = card::act::process::ACTS()->for_sources(paths);
    // A busy card refuses the whole collection before any job starts.
    if (std::holds_alternative<card::act::Busy>(act)) return wire::start::Refused{wire::Code::card_busy};

    const auto total = wire::capped(registry.source_count());
    // The givens are shared so the lambda can be copied, but the job moves out of them, so it must
    // run only once.
    auto givens = std::make_shared<Collect>(Collect{std::move(*built), destination, std::nullopt});
    if (auto* lease = std::get_if<card::act::Lease>(&act)) givens->lease = std::move(*lease);
    return domain.start(total, [givens](Counter& counter, const Cancel& cancel) -> End {
        return collect_job(std::move(*givens), counter, cancel);
    });
}

}  // namespace tessal_host::protocol::project::jobs
