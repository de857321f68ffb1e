// `project.save`, `project.save_as` and `project.new`: the three operations
// that write or replace the document, each testing its refusals in order and
// changing nothing until the last has passed.
#include "host/protocol/project/held.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/reasons.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project {

namespace projects = tessal_store::projects;
using domain::Held;
using domain::Kept;
using domain::Now;
using domain::Pending;
using domain::ProjectId;
using domain::ProjectSession;
using tessal_reel::Overload;

namespace {

// One instance shared by every store save, create and close in this file; each call takes it by
// reference.
projects::Unobserved quiet;

// A bare wire::Code converts to a Reason here, so the refusals below pass codes directly.
wire::saved::Refused refused(wire::Reason reason) { return {std::move(reason)}; }

}  // namespace

// Refusals are tested in order: an untitled document (Kept), then pending recovery, then a working
// copy that cannot be built, then a store failure. Held state is only touched after the store save
// has succeeded, so a refused save leaves the document exactly as it was.
result::Save save(ProjectDomain& domain) {
    return domain.with_now([&](Now& now) -> result::Save {
        if (std::holds_alternative<Kept>(now)) return {refused(wire::Code::untitled)};
        if (std::holds_alternative<Pending>(now)) return {refused(wire::Code::recovery_pending)};
        Held& held = std::get<Held>(now);
        // The working copy keeps the held project's own id, so the save writes the same project
        // rather than a new one.
        auto working = held::working_as(held, held.id, domain.reel());
        if (!working) return {refused(std::move(working).error())};
        auto& [project, mark] = *working;
        auto saved = held.session.save(project, quiet);
        // The store error becomes a wire reason worded with the project's sources.
        if (!saved) return {refused(reasons::reason(saved.error(), project.sources()))};
        // From here on, the held state records that it is clean: the saved mark moves to this
        // save, any autosave mark is cleared with its revision set to 0, and the failure counters
        // restart.
        held.card_sets = project.card_sets();
        held.saved = std::move(mark);
        held.autosaved.reset();
        held.saved_revision = saved->revision;
        held.autosaved_revision = 0;
        held.failure.reset();
        held.failures = 0;
        held.skip = 0;
        // The last field is true only when the store reported kept entries for this save.
        return {wire::saved::Saved{held.name, wire::capped(saved->revision), !saved->kept.empty()}};
    });
}

result::SaveAs save_as(ProjectDomain& domain, const op::SaveAs& request) {
    // The folder is judged before the domain lock is taken, so a bad place is refused without
    // looking at the document.
    if (auto place = refused_place(domain.options().untitled, request.folder.str())) return {refused(*place)};
    return domain.with_now([&](Now& now) -> result::SaveAs {
        if (domain.reel().importing()) return {refused(wire::Code::importing)};
        if (std::holds_alternative<Pending>(now)) return {refused(wire::Code::recovery_pending)};

        // A fresh id makes the saved copy a new project rather than a second save of the held one.
        const ProjectId id = ProjectId::generate();
        std::expected<held::Working, wire::Reason> working = std::unexpected(wire::Code::inconsistent);
        if (auto* held = std::get_if<Held>(&now)) {
            working = held::working_as(*held, id, domain.reel());
        } else {
            // An untitled document is snapshotted at 0 and given the new id with no further
            // arguments.
            auto copied = held::snapshot(domain.reel(), 0);
            if (copied) working = std::move(*copied).project(id, {});
            else working = std::unexpected(std::move(copied).error());
        }
        if (!working) return {refused(std::move(working).error())};
        auto& [project, mark] = *working;
        // The new project is created in the requested folder before the old state is dismantled;
        // if creation fails, the current document stays open unchanged.
        auto created = ProjectSession::create_by(request.folder.str(), project, quiet);
        if (!created) return {refused(reasons::reason(created.error(), project.sources()))};

        domain::Checks checks;
        domain::Found found;
        // The old document's checks, and a held one's found lists, move to the new Held; a Kept is
        // removed and a held session is closed with true, its result ignored.
        std::visit(Overload{
                       [&](Kept& kept) {
                           checks = std::move(kept.checks);
                           Kept::remove(std::move(kept));
                       },
                       [&](Held& held) {
                           checks = std::move(held.checks);
                           found = std::move(held.found);
                           (void)std::move(held.session).close(true, quiet);
                       },
                       [](Pending&) {},
                   },
                   now);
        // Read before the Held below is built, since building it moves created->session and mark.
        const std::uint64_t revision = created->saved.revision;
        text::Label name = held::project_name(created->session.folder());
        const std::uint64_t edits = mark.edits;
        // Positional fields follow Held's declaration order, so reordering Held's members changes
        // which value lands where.
        now = Held{std::move(created->session),
                   name,
                   project.card_sets(),
                   std::move(mark),
                   std::nullopt,
                   std::nullopt,
                   revision,
                   id,
                   0,
                   edits,
                   std::move(checks),
                   std::move(found),
                   0,
                   0};
        return {wire::saved::Saved{std::move(name), wire::capped(revision), false}};
    });
}

// Refuses in order: pending recovery, a running job, an import in progress, and, when a held
// project is to keep its autosave, a failed final autosave.
result::New start_new(ProjectDomain& domain, wire::Keep keep) {
    const auto refuse = [](wire::Reason reason) { return result::New{wire::closed::Refused{std::move(reason)}}; };
    return domain.with_now([&](Now& now) -> result::New {
        if (std::holds_alternative<Pending>(now)) return refuse(wire::Code::recovery_pending);
        if (auto job = domain.jobs().running()) return refuse(wire::reason::Busy{*job});
        if (domain.reel().importing()) return refuse(wire::Code::importing);
        // A held project's last edits go to its autosave before it closes
        // keeping that autosave; if they cannot, nothing closes.
        if (std::holds_alternative<Held>(now) && keep == wire::Keep::keep_autosave) {
            if (auto failed = domain.autosave_locked()) return refuse(std::move(*failed));
        }

        bool autosave_left = false;
        // The reel session is held while the document is swapped, so the old state's removal and
        // the fresh empty reel happen as one step.
        domain.reel().with_session([&](domain::ReelSession& s) {
            // Now becomes an empty Kept before the old state is disposed of, so nothing observes a
            // half-closed project.
            Now old = std::exchange(now, Kept{});
            std::visit(Overload{
                           [&](Kept& kept) { autosave_left = Kept::remove(std::move(kept)); },
                           [&](Held& held) {
                               const bool set_aside = keep == wire::Keep::discard_autosave;
                               // Closing discards the autosave when asked to; autosave_left is
                               // true when close returns no value.
                               autosave_left = !std::move(held.session).close(set_aside, quiet).has_value();
                           },
                           [](Pending&) {},
                       },
                       old);
            // The reel restarts with a fresh session number and no reels, whatever the old
            // document held.
            s.replace(reel::session::fresh_session_number(), {}, reel::shelf::Reels::empty());
        });
        return {wire::closed::Closed{autosave_left}};
    });
}

}  // namespace tessal_host::protocol::project
