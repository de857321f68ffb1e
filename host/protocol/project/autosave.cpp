// Autosave: the held project into its folder's autosave.json, the untitled
// reel into the one folder the client named for it, only when the document
// differs from what was last saved and autosaved; a failed attempt is kept
// for `project.state` and makes the thread skip a growing number of ticks.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/project/held.hpp"
#include "host/protocol/project/reasons.hpp"
#include "reel/overload.hpp"

#include <algorithm>

namespace tessal_host::protocol::project::domain {

namespace projects = tessal_store::projects;
using tessal_reel::Overload;

namespace {

// After a failure: one more in a row, and 2^min(failures, 6) - 1 ticks to skip.
template <class Record>
void failed(Record& record, wire::Reason reason) {
    record.failure = std::move(reason);
    if (record.failures != 0xFFFF'FFFFu) ++record.failures;
    record.skip = (1u << std::min<std::uint32_t>(record.failures, 6)) - 1;
}

template <class Record>
void succeeded(Record& record, Mark mark, std::uint64_t revision) {
    record.autosaved = std::move(mark);
    record.autosaved_revision = revision;
    record.failure.reset();
    record.failures = 0;
    record.skip = 0;
}

// The next revision written to autosave.json; the store's refusal as a reason.
std::expected<std::uint64_t, wire::Reason> write_autosave(ProjectSession& session, const projects::Project& project) {
    auto revision = session.next(project);
    if (!revision) return std::unexpected(reasons::reason(revision.error(), project.sources()));
    auto written = session.write(projects::ProjectFile::Autosave, project, *revision, quiet);
    if (!written) return std::unexpected(reasons::reason(written.error(), project.sources()));
    return written->revision;
}

}  // namespace

void ProjectDomain::autosave_now() {
    std::lock_guard lock(lock_);
    (void)autosave_locked();
}

std::optional<wire::Reason> ProjectDomain::failing_now(const Kept& kept) const {
    if (!kept.failure || kept.session || !options_.untitled) return kept.failure;
    if (auto elsewhere = projects::lock::held_elsewhere(*options_.untitled)) return reasons::reason(*elsewhere, {});
    return kept.failure;
}

std::optional<wire::Reason> ProjectDomain::autosave_locked() {
    if (auto* held = std::get_if<Held>(&now_)) {
        auto working = held::working_as(*held, held->id, *reel_);
        if (!working) return std::move(working).error();
        auto& [project, mark] = *working;
        if ((held->saved && *held->saved == mark) || (held->autosaved && *held->autosaved == mark)) return std::nullopt;
        auto written = write_autosave(held->session, project);
        if (!written) {
            failed(*held, written.error());
            return std::move(written).error();
        }
        succeeded(*held, std::move(mark), *written);
        return std::nullopt;
    }

    auto* kept = std::get_if<Kept>(&now_);
    if (kept == nullptr || !options_.untitled) return std::nullopt;
    // Another host started on the same folder holds it: this untitled reel
    // cannot be kept there, and nothing of the other's is touched.
    if (!kept->session)
        if (auto elsewhere = projects::lock::held_elsewhere(*options_.untitled)) {
            failed(*kept, reasons::reason(*elsewhere, {}));
            return std::nullopt;
        }
    if (!reel_->with_session([](const ReelSession& s) { return holds_work(s); })) {
        Kept::remove(std::exchange(*kept, Kept{}));
        return std::nullopt;
    }
    auto copied = held::snapshot(*reel_, 0);
    if (!copied) return std::nullopt;
    if (kept->autosaved && *kept->autosaved == copied->mark) return std::nullopt;
    if (!kept->session) {
        auto empty = projects::Project::from_parts(ProjectId::generate(), {}, {}, 1);
        if (!empty) return std::nullopt;  // an empty project always passes
        auto created = ProjectSession::create_by(*options_.untitled, *empty, quiet);
        if (!created) {
            failed(*kept, reasons::reason(created.error(), copied->sources));
            return std::nullopt;
        }
        kept->session.emplace(std::move(created->session));
    }
    auto working = std::move(*copied).project(kept->session->project(), {});
    if (!working) {
        failed(*kept, std::move(working).error());
        return std::nullopt;
    }
    auto& [project, mark] = *working;
    auto written = write_autosave(*kept->session, project);
    if (!written)
        failed(*kept, std::move(written).error());
    else
        succeeded(*kept, std::move(mark), *written);
    return std::nullopt;
}

}  // namespace tessal_host::protocol::project::domain
