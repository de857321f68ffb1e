// Repairing sources of the open project: `project.search` looks in a folder
// for the exact bytes of sources that did not check unchanged; `project.relink`
// points a source at the first file found; `project.accept` takes what the
// source's file holds now as its current version.
#include "host/protocol/card/act.hpp"
#include "host/protocol/project/jobs.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/reasons.hpp"
#include "store/projects/relink.hpp"

#include <memory>

namespace tessal_host::protocol::project::jobs {

namespace projects = tessal_store::projects;
using domain::Held;
using domain::Now;
using tessal_store::sources::ModuleFormat;
using tessal_store::sources::RegistryError;
using tessal_store::sources::RegistryRecords;
using wire::sources::SourceCheck;

namespace {

// Maps the store's optional search bound onto the wire's bound. A missing bound means the search
// ran to its end and becomes `none`; for example `Bound::Files` becomes `files`. The return after
// the switch covers a value that none of the four cases names.
wire::SearchBound bound_of(const std::optional<projects::relink::Bound>& bound) {
    if (!bound) return wire::SearchBound::none;
    switch (*bound) {
    case projects::relink::Bound::Depth: return wire::SearchBound::depth;
    case projects::relink::Bound::Files: return wire::SearchBound::files;
    case projects::relink::Bound::Bytes: return wire::SearchBound::bytes;
    case projects::relink::Bound::OtherVolume: return wire::SearchBound::other_volume;
    }
    return wire::SearchBound::none;
}

// What a search job carries: the ids still to find, a clone of the session's registry so the job
// reads sources without touching the live one, and the reel session number taken at request time,
// which the job compares before it stores anything.
struct Search {
    std::vector<SourceId> wanted;
    fs::path folder;
    SourceRegistry registry;
    std::uint32_t session = 0;
};

// Runs off the request path. It searches the folder by content, groups the candidates per source,
// and keeps them in the held project's `found` map only if a project is still held and the reel
// session is still the one the search started from. If either has changed, the result is dropped
// and the job ends `overtaken`.
End search_job(ProjectDomain& domain, const Search& givens) {
    // The empty braces pass default-constructed search options. The store's refusal is turned into
    // a wire reason against the same cloned registry.
    auto searched = projects::relink::find_by_content(givens.registry, givens.wanted, givens.folder, {});
    if (!searched) return wire::outcome::Refused{reasons::reason(searched.error(), givens.registry)};
    domain::Found groups;
    // Keeps each source's paths in the order `find_by_content` gave them. For example, candidates
    // for sources 2, 2 and 5 make two groups: source 2 with two paths and source 5 with one.
    for (const auto& candidate : searched->candidates) groups[candidate.source].push_back(candidate.path);

    const bool kept = domain.with_now([&](Now& now) {
        auto* held = std::get_if<Held>(&now);
        if (held == nullptr) return false;
        const auto number = domain.reel().with_session([](const domain::ReelSession& s) { return s.number; });
        if (number != givens.session) return false;
        // Every wanted id is cleared first. A source that was searched for but matched nothing
        // this time therefore loses any paths from an earlier search, and only sources with new
        // candidates are written back.
        for (SourceId id : givens.wanted) held->found.erase(id);
        for (auto& [id, paths] : groups) held->found[id] = paths;
        return true;
    });
    if (!kept) return wire::outcome::Refused{wire::Code::overtaken};
    // Sources is the number of groups, so it counts sources with at least one candidate;
    // candidates counts every match. With the example above this is 2 sources and 3 candidates.
    // Each count goes through `wire::capped`.
    return wire::outcome::Found{wire::capped(groups.size()), wire::capped(searched->candidates.size()),
                                wire::capped(searched->files_seen), bound_of(searched->bound)};
}

// What a relink or accept job takes with it.
struct Repair {
    // A clone of the session's registry; the job changes it and, if nothing has overtaken it,
    // moves it into the session.
    SourceRegistry registry;
    // The session registry's records as they were when the request was accepted. The commit
    // compares them with the live records to notice any change made in between.
    RegistryRecords records;
    fs::path path;
    SourceId source = SourceId::issued(1);
    // The source number exactly as asked, echoed back in the outcome.
    std::uint32_t asked = 0;
    Change kind = Change::relink;
    // The reel session number at request time.
    std::uint32_t session = 0;
    std::optional<domain::ProjectId> project;
    // Held only while the job works on the registry. It is reset before the commit.
    std::optional<card::act::Lease> lease;
};

// The path a source's current version is read from: its resolved locator,
// so that a relative locator is judged where it really leads.
std::string read_path(const SourceRegistry& registry, SourceId source) {
    // A locator that cannot be resolved falls back to the raw locator. A source with neither
    // yields an empty path.
    if (auto resolved = registry.resolved_locator(source)) return resolved->string();
    return registry.locator(source).value_or(std::string());
}

// Applies a relink or an accept to the cloned registry outside the domain's state. It then commits
// only if the same project is held, no import holds the slot, the session number matches, and the
// session's records equal those taken at request time. On commit the source is marked checked and
// its found paths are dropped.
End repair_job(ProjectDomain& domain, Repair givens) {
    bool already_known = false;
    if (givens.kind == Change::relink) {
        // A `false` from `relink` refuses the job with `not_the_same`; the session is left as it
        // was.
        if (!givens.registry.relink(givens.source, givens.path))
            return wire::outcome::Refused{wire::Code::not_the_same};
    } else {
        auto accepted = givens.registry.accept_change(givens.source, ModuleFormat::reel());
        if (!accepted) {
            // Only `VersionOfAnother` maps to `other_source`; every other accept error becomes
            // `not_acceptable`.
            const bool other = std::holds_alternative<RegistryError::VersionOfAnother>(accepted.error().value);
            return wire::outcome::Refused{other ? wire::Code::other_source : wire::Code::not_acceptable};
        }
        already_known = accepted->already_known;
    }
    // Releases the card lease once the registry work that reads the file is done, so the lease is
    // not held while waiting on the domain's state.
    givens.lease.reset();

    auto refused = domain.with_now([&](Now& now) -> std::optional<wire::Reason> {
        auto* held = std::get_if<Held>(&now);
        // `givens.project` is always set by `change_source` before a job is started. A different
        // project id, or none held, means the request was overtaken.
        if (held == nullptr || !(held->id == *givens.project)) return wire::Code::overtaken;
        return domain.reel().with_slot([&](bool importing) -> std::optional<wire::Reason> {
            if (importing) return wire::Code::importing;
            std::optional<wire::Reason> outcome;
            bool older = false;
            domain.reel().with_session([&](domain::ReelSession& s) {
                // Any change to the session's registry since the request, such as another relink
                // or accept, makes this job `overtaken`. Without this check, the clone built from
                // older records would overwrite that change.
                if (s.number != givens.session || !(s.registry.records() == givens.records)) {
                    outcome = wire::Code::overtaken;
                    return;
                }
                // Collects the current revision of every reel on the shelf. A reel with no
                // arrangement of its own uses the session's arrangement.
                std::vector<const tessal_reel::ReelRevision*> revisions;
                for (const auto& entry : s.shelf.reels)
                    revisions.push_back(entry.arrangement ? &entry.arrangement->current() : &s.arrangement.current());
                // Asks the new registry whether this source is an older version in any of those
                // revisions. The answer decides whether its check becomes `newer_version` or
                // `unchanged`.
                older = older_in(revisions, givens.registry).contains(givens.source);
                // The registry is replaced before `rebind_sources` so that the sources are rebound
                // against the repaired registry; only then is the session committed.
                s.registry = std::move(givens.registry);
                s.rebind_sources();
                s.commit();
            });
            if (outcome) return outcome;
            // Counts the repair as an edit of the held project.
            ++held->edits;
            held->checks[givens.source] = older ? SourceCheck::newer_version : SourceCheck::unchanged;
            // Once repaired, the source no longer offers found candidates.
            held->found.erase(givens.source);
            return std::nullopt;
        });
    });
    if (refused) return wire::outcome::Refused{std::move(*refused)};
    if (givens.kind == Change::relink) return wire::outcome::Relinked{givens.asked};
    return wire::outcome::Accepted{givens.asked, already_known};
}

}  // namespace

// Refuses, in order: a place refused by `refused_place`, a folder on a card, and having nothing
// open. It then snapshots the registry and session number, and picks as wanted every source whose
// check is absent or is neither `unchanged` nor `newer_version`. For example, with three sources
// and checks {1: unchanged, 2: changed}, sources 2 and 3 are wanted.
wire::JobStart search(ProjectDomain& domain, const fs::path& folder) {
    if (auto place = refused_place(domain.options().untitled, folder.native())) return wire::start::Refused{*place};
    // A search never reads a card.
    if (card::act::lies_on_card(folder.native())) return wire::start::Refused{wire::Code::outside_data_volume};
    Search givens;
    givens.folder = folder;
    auto refused = domain.with_now([&](Now& now) -> std::optional<wire::Reason> {
        const auto* held = std::get_if<Held>(&now);
        if (held == nullptr) return wire::Code::nothing_open;
        domain.reel().with_session([&](const domain::ReelSession& s) {
            givens.registry = s.registry.clone();
            givens.session = s.number;
        });
        // Lists every source, from position 0 through the registry's count.
        for (SourceId id : givens.registry.source_ids(0, givens.registry.source_count())) {
            const auto check = held->checks.find(id);
            if (check == held->checks.end() || (check->second != SourceCheck::unchanged &&
                                                check->second != SourceCheck::newer_version))
                givens.wanted.push_back(id);
        }
        return std::nullopt;
    });
    if (refused) return wire::start::Refused{std::move(*refused)};
    auto shared = std::make_shared<Search>(std::move(givens));
    // The closure holds shared pointers to the givens and to the domain, so both outlive this
    // call. Search starts with a progress total of 0, repair with 1.
    return domain.start(0, [handle = domain.shared_from_this(), shared](Counter&, const Cancel&) -> End {
        return search_job(*handle, *shared);
    });
}

// Validates a relink or accept at request time, while the domain's state is in hand. A project
// must be open, no import may be running, and the source must be known. Relink then takes the
// first found path, and accept takes the path `read_path` gives. The registry clone, records,
// session number and project id are captured together, so `repair_job` can tell whether anything
// moved on.
wire::JobStart change_source(ProjectDomain& domain, std::uint32_t source, Change kind) {
    Repair givens;
    givens.kind = kind;
    givens.asked = source;
    auto refused = domain.with_now([&](Now& now) -> std::optional<wire::Reason> {
        const auto* held = std::get_if<Held>(&now);
        if (held == nullptr) return wire::Code::nothing_open;
        if (domain.reel().importing()) return wire::Code::importing;
        return domain.reel().with_session([&](const domain::ReelSession& s) -> std::optional<wire::Reason> {
            const auto id = SourceId::make(source);
            // An id that `SourceId::make` rejects, or that the registry holds no entry for, is
            // `unknown_source`.
            if (!id || s.registry.entry(*id) == nullptr) return wire::Code::unknown_source;
            givens.source = *id;
            if (kind == Change::relink) {
                const auto found = held->found.find(*id);
                // A relink needs at least one candidate from an earlier search. An empty candidate
                // list is refused just like a missing one.
                if (found == held->found.end() || found->second.empty()) return wire::Code::nothing_found;
                givens.path = found->second.front();
            } else {
                givens.path = read_path(s.registry, *id);
            }
            givens.registry = s.registry.clone();
            givens.records = s.registry.records();
            givens.session = s.number;
            givens.project = held->id;
            return std::nullopt;
        });
    });
    if (refused) return wire::start::Refused{std::move(*refused)};
    // Asks the card layer about the chosen path. `Busy` refuses at once. A `Lease` travels with
    // the job until `repair_job` resets it. Any other answer starts the job with no lease.
    auto act = card::act::process::ACTS()->for_sources(givens.path.native());
    if (std::holds_alternative<card::act::Busy>(act)) return wire::start::Refused{wire::Code::card_busy};
    if (auto* lease = std::get_if<card::act::Lease>(&act)) givens.lease = std::move(*lease);
    auto shared = std::make_shared<Repair>(std::move(givens));
    return domain.start(1, [handle = domain.shared_from_this(), shared](Counter&, const Cancel&) -> End {
        // Moves out of the shared givens, so the job consumes them when it runs.
        return repair_job(*handle, std::move(*shared));
    });
}

}  // namespace tessal_host::protocol::project::jobs
