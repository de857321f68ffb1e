/*
 * Keeps the project document beside the reel session and runs its lifecycle. `Mark::of` records
 * each reel's id, current revision and name, plus an edit count and the reel session number, so
 * two marks compare equal only while the document is unchanged; `holds_work` and `unsaved_in`
 * build on it. The document itself is `now_`, a `Kept`/`Held`/`Pending` variant guarded by
 * `lock_`; the reel session is locked inside that lock, never the other way round here. `make`
 * starts a detached thread that calls `tick` each interval, `start_up` may swap an empty untitled
 * reel for a recovery on offer, and `shut_down` autosaves once more before closing whatever record
 * was held.
 */
#include "host/protocol/project/domain.hpp"

#include "host/protocol/cardset/world.hpp"
#include "host/protocol/project/reasons.hpp"
#include "host/protocol/reel/domain.hpp"
#include "platform/threads.hpp"
#include "reel/overload.hpp"
#include "store/volumes.hpp"

#include <cstdlib>
#include <thread>

#include <sys/stat.h>

namespace tessal_host::protocol::project::domain {

namespace projects = tessal_store::projects;
using tessal_reel::Overload;

namespace {

// The autosave thread: it keeps the domain alive only during a tick.
void autosave_loop(std::weak_ptr<ProjectDomain> weak, std::chrono::milliseconds interval) {
    // Sleeps before each tick, so the first autosave comes one full interval after `make`; the
    // strong reference lives only for one tick, so the loop ends at the first wake after the last
    // owner lets the domain go.
    for (;;) {
        std::this_thread::sleep_for(interval);
        auto domain = weak.lock();
        if (!domain) return;
        domain->tick();
    }
}

// Empty means no reels, no card sets and no sources; `start_up` uses it to choose between removing
// a folder and only closing it.
bool empty_project(const projects::Project& p) {
    return p.reels().empty() && p.card_sets().empty() && p.sources().source_count() == 0;
}

}  // namespace

Mark Mark::of(const ReelSession& s, std::uint64_t edits) {
    Mark mark;
    mark.reels.reserve(s.shelf.reels.size());
    for (const auto& entry : s.shelf.reels) {
        // A shelf entry without an arrangement of its own is read from the session's arrangement,
        // the reel under edit.
        const auto& arrangement = entry.arrangement ? *entry.arrangement : s.arrangement;
        // The current revision moves with every edit that makes a new revision, so an edit, a
        // rename, a reordering or a different reel count all change the mark.
        mark.reels.push_back({entry.id.get(), arrangement.current().revision().get(), entry.name});
    }
    mark.edits = edits;
    // Replacing the reel session gives a new number, so a mark taken before never equals one taken
    // after, even over the same reels.
    mark.session = s.number;
    return mark;
}

bool Kept::remove(Kept kept) {
    // A `Kept` that never autosaved has no session and nothing on disk, so there is nothing to
    // refuse.
    if (!kept.session) return false;
    // `remove` yields an error on refusal, so `has_value()` is exactly the "refused, folder left
    // as it was" case.
    return !std::move(*kept.session).remove(quiet).has_value();
}

void Pending::close(Pending pending) { (void)std::move(pending.recovery.session).close(false, quiet); }

void let_go(Now record) {
    std::visit(Overload{
                   [](Kept& k) { Kept::remove(std::move(k)); },
                   [](Held& h) { (void)std::move(h.session).close(false, quiet); },
                   [](Pending& p) { Pending::close(std::move(p)); },
               },
               record);
}

bool holds_work(const ReelSession& s) {
    // More than one reel, or any removed reel, counts as work whatever the reels contain.
    if (s.shelf.reels.size() > 1 || !s.shelf.removed.empty()) return true;
    if (!s.shelf.reels.empty() && s.shelf.reels.front().name) return true;
    for (const auto& entry : s.shelf.reels) {
        const auto& arrangement = entry.arrangement ? *entry.arrangement : s.arrangement;
        // Undo steps count, so a reel whose splices were all removed still holds work until
        // nothing is left to undo.
        if (!arrangement.current().splices().empty() || arrangement.undo_count() > 0) return true;
    }
    return false;
}

bool unsaved_in(const Now& now, const ReelSession& s) {
    // Untitled work is unsaved whenever it exists; a held project is unsaved unless a saved mark
    // exists and equals the current mark at its edit count; a recovery on offer never reports
    // unsaved work.
    return std::visit(Overload{
                          [&](const Kept&) { return holds_work(s); },
                          [&](const Held& h) { return !(h.saved && *h.saved == Mark::of(s, h.edits)); },
                          [](const Pending&) { return false; },
                      },
                      now);
}

wire::sources::SourceCounts counts(const Checks& checks, std::uint64_t sources) {
    wire::sources::SourceCounts out;
    out.sources = wire::capped(sources);
    // Saturating increment: a count already at 4294967295 stays there instead of wrapping to 0.
    const auto add = [](std::uint32_t& n) { n = n == 0xFFFF'FFFFu ? n : n + 1; };
    for (const auto& [source, check] : checks) {
        switch (check) {
        case SourceCheck::unchanged: add(out.unchanged); break;
        // A newer version counts both as unchanged and as newer, so one check of each of the five
        // kinds over 5 sources gives 5, 2, 1, 1, 1.
        case SourceCheck::newer_version:
            add(out.unchanged);
            add(out.newer);
            break;
        case SourceCheck::changed: add(out.changed); break;
        case SourceCheck::unavailable: add(out.unavailable); break;
        // Unchecked sources appear only in the total.
        case SourceCheck::unchecked: break;
        }
    }
    return out;
}

std::optional<fs::path> untitled_folder_from(const char* value) {
    // An empty string fails the leading '/' test, as does any relative path, so only absolute
    // paths off the volumes pass.
    if (value == nullptr || *value != '/' || tessal_store::volumes::path_reaches_volumes(value)) return std::nullopt;
    return fs::path(value);
}

ProjectDomain::ProjectDomain(Options options, std::shared_ptr<ReelDomain> reel, Exporting exporting)
    : options_(std::move(options)), reel_(std::move(reel)), exporting_(std::move(exporting)) {}

std::shared_ptr<ProjectDomain> ProjectDomain::make(Options options, std::shared_ptr<ReelDomain> reel,
                                                   Exporting exporting) {
    const auto interval = options.autosave;
    // The constructor is private, so the domain is built with `new` here rather than through
    // `make_shared`.
    std::shared_ptr<ProjectDomain> domain(new ProjectDomain(std::move(options), std::move(reel), std::move(exporting)));
    // Without the thread the domain works all the same, without autosave.
    (void)tessal_platform::start_detached(
        "tessal-project-autosave",
        [weak = std::weak_ptr<ProjectDomain>(domain), interval] { autosave_loop(weak, interval); });
    return domain;
}

const std::shared_ptr<ProjectDomain>& DOMAIN() {
    // Never destroyed: job threads and the autosave thread may outlive main.
    static const auto* domain = new std::shared_ptr<ProjectDomain>([] {
        Options options;
        options.untitled = untitled_folder_from(std::getenv("TESSAL_UNTITLED_REEL"));
        const auto& reel = reel::REEL();
        // The exporting callback asks the reel export registry and the card set job registry, and
        // takes no lock of this domain.
        return ProjectDomain::make(std::move(options), reel, [reel] {
            return reel->exports().registry.running().has_value() ||
                   cardset::world::jobs::JOBS().registry.running().has_value();
        });
    }());
    return *domain;
}

bool ProjectDomain::tick() {
    {
        std::lock_guard lock(lock_);
        // A recovery on offer always skips; otherwise a nonzero `skip` is spent one tick at a
        // time, so a backoff of n skips n ticks.
        const bool skipped = std::visit(Overload{
                                            [](Pending&) { return true; },
                                            [](auto& record) {
                                                if (record.skip == 0) return false;
                                                --record.skip;
                                                return true;
                                            },
                                        },
                                        now_);
        // The lock is released before `autosave_now`, which takes `lock_` itself; `std::mutex` is
        // not recursive, so holding it there would deadlock.
        if (skipped) return false;
    }
    autosave_now();
    return true;
}

bool ProjectDomain::start_up() {
    if (!options_.untitled) return false;
    const fs::path& folder = *options_.untitled;
    struct stat st {};
    // A missing folder means there is nothing kept from an earlier run; nothing is created.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    auto opened = ProjectSession::open_judged(folder, quiet);
    if (!opened) {
        // Another host holds the folder: the musician learns at once, through
        // the autosave state, that this host's untitled reel cannot be kept.
        if (opened.error().is<projects::ProjectError::OpenElsewhere>()) {
            std::lock_guard lock(lock_);
            // The failure is recorded only while the document is still the untitled reel; other
            // open errors are dropped silently.
            if (auto* kept = std::get_if<Kept>(&now_)) kept->failure = reasons::reason(opened.error(), {});
        }
        return false;
    }

    // A folder opened ready needs no recovery: it is removed only when no newer autosave exists
    // and its saved project is empty, otherwise closed and left on disk.
    if (auto* ready = std::get_if<projects::Ready>(&(*opened)->value)) {
        const bool nothing_newer = std::holds_alternative<projects::open::finding::NoAutosave>(ready->report.autosave) ||
                                   std::holds_alternative<projects::open::finding::Superseded>(ready->report.autosave);
        auto session = std::move(ready->project.session);
        if (nothing_newer && empty_project(ready->project.saved.project))
            (void)std::move(session).remove(quiet);
        else
            (void)std::move(session).close(false, quiet);
        return false;
    }

    auto& recovery = std::get<PendingRecovery>((*opened)->value);
    const auto previous =
        recovery.report.lock_record.empty ? wire::Previous::closed : wire::Previous::ended_unexpectedly;
    const bool saved_empty = empty_project(recovery.saved.project);
    Pending pending{std::move(recovery), *text::Label::make(std::string()), folder, previous, true};
    // A recovery is offered only over an empty saved project; a folder with saved content is
    // closed untouched.
    if (!saved_empty) {
        Pending::close(std::move(pending));
        return false;
    }

    bool offered = false;
    {
        std::lock_guard lock(lock_);
        // Read under the domain lock before the reel session is locked, keeping the lock order
        // domain then reel.
        const bool importing = reel_->importing();
        reel_->with_session([&](ReelSession& s) {
            auto* kept = std::get_if<Kept>(&now_);
            // The offer replaces the live reel, so it needs the untitled reel with no folder
            // session of its own, no work in the reel and no import running.
            if (kept == nullptr || kept->session || holds_work(s) || importing) return;
            // A fresh number and empty shelf invalidate every mark taken before, and `waiting`
            // holds the reel while the choice is open.
            s.replace(reel::session::fresh_session_number(), {}, reel::shelf::Reels::empty());
            s.waiting = true;
            now_ = std::move(pending);
            offered = true;
        });
    }
    // Declined offers close the recovery's session outside the domain lock, leaving its files.
    if (!offered) Pending::close(std::move(pending));
    return offered;
}

void ProjectDomain::shut_down() {
    std::lock_guard lock(lock_);
    (void)autosave_locked();
    // `now_` is reset before the old record is closed, so the domain never holds a closed session.
    Now old = std::exchange(now_, Kept{});
    std::visit(Overload{
                   [](Kept& kept) {
                       // The untitled reel's session is closed here, not removed.
                       if (kept.session) (void)std::move(*kept.session).close(false, quiet);
                   },
                   [](Held& held) { (void)std::move(held.session).close(false, quiet); },
                   [](Pending& pending) { Pending::close(std::move(pending)); },
               },
               old);
}

}  // namespace tessal_host::protocol::project::domain
