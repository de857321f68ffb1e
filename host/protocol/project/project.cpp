/*
 * Answers each decoded project operation and builds the project's status snapshot. run visits the
 * Operation variant and hands each alternative to its own function. Saving, new and state are
 * answered at once, and the folder and source operations go through jobs:: and return what those
 * calls give. job and cancel query domain.jobs(), and the reel list and reel changes go to
 * reel_list. state, import and open_copy work inside domain.with_now, so each reads the one
 * current Now (Kept, Held or Pending) and chooses its answer by which of the three it holds.
 */
#include "host/protocol/project/project.hpp"

#include "host/protocol/project/jobs.hpp"
#include "host/protocol/project/reel_list.hpp"
#include "host/protocol/project/sources.hpp"
#include "host/protocol/project/untitled.hpp"
#include "reel/overload.hpp"
#include "store/volumes.hpp"

namespace tessal_host::protocol::project {

using tessal_reel::Overload;
using Answer = std::expected<OperationResult, Refusal>;

// The operations served in saving.cpp.
result::Save save(ProjectDomain& domain);
result::SaveAs save_as(ProjectDomain& domain, const op::SaveAs& request);
result::New start_new(ProjectDomain& domain, wire::Keep keep);

namespace {

// wire::capped saturates rather than wraps, as the reason tests show: a revision of 4294967296
// goes out as 4294967295, and smaller ones pass unchanged.
std::uint32_t revision_sent(std::uint64_t revision) { return wire::capped(revision); }

// Maps the three document states to their wire forms. Kept becomes Untitled carrying only the
// unsaved flag, Held becomes a Project with its name and revisions, and Pending becomes a Recovery
// with the saved and autosaved revisions and its untitled flag.
wire::Document document_of(const domain::Now& now, bool unsaved) {
    return std::visit(Overload{
                          [&](const domain::Kept&) -> wire::Document { return wire::document::Untitled{unsaved}; },
                          [&](const domain::Held& h) -> wire::Document {
                              // An autosave is reported only when it is ahead of the save: saved 5
                              // with autosaved 7 sends 7, while saved 7 with autosaved 7, or with
                              // autosaved 3, sends 0.
                              const std::uint64_t newer =
                                  h.autosaved_revision > h.saved_revision ? h.autosaved_revision : 0;
                              return wire::document::Project{h.name, unsaved, revision_sent(h.saved_revision),
                                                             revision_sent(newer)};
                          },
                          [&](const domain::Pending& p) -> wire::Document {
                              return wire::document::Recovery{p.name, revision_sent(p.recovery.saved.revision),
                                                              revision_sent(p.recovery.autosave_revision),
                                                              p.untitled};
                          },
                      },
                      now);
}

// A failure outranks any revision, and a revision of 0 sends None rather than Autosaved with 0.
wire::Autosave autosave_of(const std::optional<wire::Reason>& failure, std::uint64_t autosaved_revision) {
    if (failure) return wire::autosave::Failed{*failure};
    if (autosaved_revision != 0) return wire::autosave::Autosaved{revision_sent(autosaved_revision)};
    return wire::autosave::None{};
}

// Unsaved and the source count come from one with_session call, so both describe the same session.
// The status starts with empty counts, autosave None, job 0 and exporting false, and a Pending
// document keeps the first two of these.
result::State state(ProjectDomain& domain) {
    return domain.with_now([&](domain::Now& now) {
        const auto [unsaved, sources] = domain.reel().with_session([&](const domain::ReelSession& s) {
            return std::pair{domain::unsaved_in(now, s), s.registry.source_count()};
        });
        wire::ProjectStatus status{document_of(now, unsaved), {}, wire::autosave::None{}, 0, false};
        if (auto* held = std::get_if<domain::Held>(&now)) {
            status.sources = domain::counts(held->checks, sources);
            status.autosave = autosave_of(held->failure, held->autosaved_revision);
        } else if (auto* kept = std::get_if<domain::Kept>(&now)) {
            // Kept counts sources only when it has checks; otherwise the empty counts stay. Its
            // failure comes from failing_now, not from a field of the Kept state.
            if (!kept->checks.empty()) status.sources = domain::counts(kept->checks, sources);
            status.autosave = autosave_of(domain.failing_now(*kept), kept->autosaved_revision);
        }
        // 0 is sent when no job is running.
        status.job = domain.jobs().running().value_or(0);
        status.exporting = domain.exporting();
        return result::State{std::move(status)};
    });
}

// A number the job table does not know answers Unknown rather than a refusal. Otherwise each of
// the three job states maps to its wire form, with Running carrying done and total.
wire::JobState job_state(ProjectDomain& domain, std::uint32_t number) {
    auto found = domain.jobs().status(number);
    if (!found) return wire::state::Unknown{};
    return std::visit(Overload{
                          [](const protocol::jobs::Running& r) -> wire::JobState { return wire::state::Running{r.done, r.total}; },
                          [](const protocol::jobs::Finished<wire::JobOutcome>& f) -> wire::JobState {
                              return wire::state::Finished{f.outcome};
                          },
                          [](const protocol::jobs::Cancelled&) -> wire::JobState { return wire::state::Cancelled{}; },
                      },
                      *found);
}

}  // namespace

// The volumes test runs first, so a place that reaches the volumes and also lies in the untitled
// folder is reported as outside_data_volume. With no untitled folder, only the volumes can refuse.
std::optional<wire::Reason> refused_place(const std::optional<std::filesystem::path>& untitled,
                                          std::string_view place) {
    if (tessal_store::volumes::path_reaches_volumes(place)) return wire::Code::outside_data_volume;
    if (untitled && untitled::lies_in(untitled->native(), place)) return wire::Code::profile_folder;
    return std::nullopt;
}

Answer run(ProjectDomain& domain, Operation operation) {
    return std::visit(
        Overload{
            [&](op::State&) -> Answer { return state(domain); },
            [&](op::Save&) -> Answer { return save(domain); },
            [&](op::SaveAs& o) -> Answer { return save_as(domain, o); },
            [&](op::New& o) -> Answer { return start_new(domain, o.keep); },
            [&](op::Sources& o) -> Answer {
                // The reader accepts any u32 count, so the page bound is enforced here: 0 and
                // anything above max_page are refused as invalid_operation, with a fixed text that
                // names 128.
                if (o.count == 0 || o.count > wire::sources::max_page)
                    return std::unexpected(Refusal{InvalidOperation{text::Detail::lossy("count must be 1 to 128")}});
                return sources::page(domain, o.start, o.count);
            },
            [&](op::Job& o) -> Answer { return result::Job{job_state(domain, o.job)}; },
            [&](op::Cancel& o) -> Answer { return result::Cancel{domain.jobs().cancel(o.job)}; },
            [&](op::Open& o) -> Answer { return result::Open{jobs::open(domain, o.folder.str())}; },
            [&](op::Recover& o) -> Answer { return result::Recover{jobs::recover(domain, o.choice)}; },
            [&](op::Collect& o) -> Answer { return result::Collect{jobs::collect(domain, o.destination.str())}; },
            [&](op::Search& o) -> Answer { return result::Search{jobs::search(domain, o.folder.str())}; },
            [&](op::Relink& o) -> Answer {
                return result::Relink{jobs::change_source(domain, o.source, jobs::Change::relink)};
            },
            [&](op::Accept& o) -> Answer {
                return result::Accept{jobs::change_source(domain, o.source, jobs::Change::accept)};
            },
            [&](op::Reels&) -> Answer { return reel_list::list(domain); },
            [&](op::Reel& o) -> Answer { return reel_list::change(domain, o.change); },
        },
        operation);
}

// Runs on the process-wide domain that DOMAIN() returns.
Answer run(Operation operation) { return run(*DOMAIN(), std::move(operation)); }

reel::result::Import import(ProjectDomain& domain, const reel::op::Import& request) {
    return domain.with_now([&](domain::Now& now) {
        std::optional<std::filesystem::path> folder;
        // Only a held project gives copied audio a home, its folder's `sources` subfolder; Kept
        // and Pending pass no folder.
        if (auto* held = std::get_if<domain::Held>(&now)) folder = held->session.folder() / "sources";
        return reel::result::Import{domain.reel().start(request.files, std::move(folder))};
    });
}

std::expected<reel::import::ImportStart, Refusal> open_copy(ProjectDomain& domain,
                                                            reel::import::read_card_copy::CardReel reel,
                                                            const reel::wire::RevisionRef& at) {
    return domain.with_now([&](domain::Now& now) {
        std::optional<std::filesystem::path> folder;
        if (auto* held = std::get_if<domain::Held>(&now)) folder = held->session.folder() / "sources";
        const auto* kept = std::get_if<domain::Kept>(&now);
        // True only for Kept without a session; a Held or Pending document passes false.
        const bool untitled = kept != nullptr && !kept->session;
        return domain.reel().start_card_copy(std::move(reel), std::move(folder), untitled, at);
    });
}

}  // namespace tessal_host::protocol::project
