/*
 * Carries out the card-set operations on the project the document holds, and turns each refusal
 * into a wire Reason inside the result. create and edit run inside with_now on the project domain,
 * so reaching the project, checking the named set, applying the change and writing it back all
 * happen under the document lock in one call. reach copies the held state into a working Project.
 * Edits change that copy, and keep copies its card sets back into the held state and counts one
 * unsaved edit. named_set applies the stale rule: a request must carry the set's current revision.
 * run sends each operation to its handler and always returns a result.
 */
#include "host/protocol/cardset/domain.hpp"

#include "host/protocol/cardset/edits.hpp"
#include "host/protocol/cardset/state.hpp"
#include "host/protocol/project/held.hpp"
#include "reel/overload.hpp"

#include <limits>

namespace tessal_host::protocol::cardset {

namespace pd = project::domain;
namespace ps = wire::project_state;
namespace cs = tessal_store::card_sets;
using tessal_reel::Overload;
using wire::Code;
using wire::Reason;

namespace {

constexpr std::string_view not_whole = "What the window shows does not make a whole project.";

// Untitled and nothing-open both mean the window has no project to work on. Any other refusal from
// building the working project is reported as a project that is not whole.
Reason reason_of(const project::wire::Reason& refusal) {
    switch (refusal.code()) {
    case project::wire::Code::untitled:
    case project::wire::Code::nothing_open: return Reason::plain(Code::no_project);
    case project::wire::Code::recovery_pending: return Reason::plain(Code::recovery_pending);
    default: return Reason::with(Code::project, not_whole);
    }
}

// The project that the document holds, with the document lock held.
std::expected<Project, Reason> reach(pd::Now& now, pd::ProjectDomain& domain) {
    // A project whose autosave awaits a recovery choice is refused before anything else. Any state
    // other than Held means nothing is open.
    if (std::holds_alternative<pd::Pending>(now)) return std::unexpected(Reason::plain(Code::recovery_pending));
    auto* held = std::get_if<pd::Held>(&now);
    if (held == nullptr) return std::unexpected(Reason::plain(Code::no_project));
    // working_as builds a Project from the held state and the domain's reels. Only the first
    // member of its pair is kept.
    auto working = project::held::working_as(*held, held->id, domain.reel());
    if (!working) return std::unexpected(reason_of(working.error()));
    return std::move(working->first);
}

// The set named by the request, with the stale rule applied.
std::expected<CardSet, Reason> named_set(const Project& project, const wire::SetId& set, std::uint32_t revision) {
    // An id that is not valid hex and an id that matches no set in the project both give
    // unknown_set.
    auto id = cs::CardSetId::from_hex(set.text);
    if (!id) return std::unexpected(Reason::plain(Code::unknown_set));
    for (const auto& candidate : project.card_sets()) {
        if (candidate.id() != *id) continue;
        const std::uint64_t current = candidate.revision().revision().get();
        // Any revision other than the set's current one is stale, and the current revision goes
        // back through hold32 so the window can catch up. Example: the window saw 4 but the set is
        // at 5, so the reply is stale with 5.
        if (current != revision) return std::unexpected(Reason::stale(state::hold32(current)));
        return candidate;
    }
    return std::unexpected(Reason::plain(Code::unknown_set));
}

// Makes the changed project's card sets the document's, as unsaved work.
void keep(pd::Now& now, const Project& project) {
    // Only reached after reach succeeded, so the state is Held and std::get does not throw. The
    // edit counter marks the document as having unsaved work.
    auto& held = std::get<pd::Held>(now);
    held.card_sets = project.card_sets();
    ++held.edits;
}

wire::ProjectState open(world::Context& context) {
    auto project = read(context);
    // A readable project gives its state. Refusals become Absent or Unreadable with a detail the
    // window can show.
    if (project) return state::project_state(*project);
    const auto& reason = project.error();
    switch (reason.code) {
    case Code::no_project: return ps::Absent{};
    // reach produces Code::project only through reason_of, which always attaches the not-whole
    // detail, so the detail is present here.
    case Code::project: return ps::Unreadable{*reason.detail};
    case Code::recovery_pending:
        return ps::Unreadable{text::Detail::lossy("Its autosave waits for a choice in the project notice first.")};
    default: return ps::Unreadable{text::Detail::lossy("The project could not be read.")};
    }
}

wire::Changed create(world::Context& context, const op::Create& request) {
    // The whole creation runs under the document lock, from reaching the project to keeping its
    // card sets.
    auto made = context.project->with_now([&](pd::Now& now) -> std::expected<std::pair<Project, CardSet>, Reason> {
        auto project = reach(now, *context.project);
        if (!project) return std::unexpected(project.error());
        std::vector<cs::Assignment> assignments;
        // With fill, the new set starts with the project's first reels placed in slots. Without
        // it, the set starts empty.
        if (request.fill) assignments = edits::fill(project->reels());
        // A new set starts at revision 1 with no settings profile.
        auto revision = cs::CardSetRevision::make(*cs::Revision::make(1), std::move(assignments), std::nullopt);
        if (!revision) return std::unexpected(edits::invalid(revision.error()));
        const auto id = cs::CardSetId::generate();
        // A bad name refuses the request before anything touches the project, even though an id
        // has already been generated.
        auto name = edits::name(request.name.text);
        if (!name) return std::unexpected(name.error());
        auto set = CardSet::restore(id, std::move(*name), std::move(*revision), 2);
        if (!set) return std::unexpected(Reason::with(Code::invalid, "a new card set could not be made"));
        // The set is added to the working copy and then kept, so the held state changes only when
        // every earlier step succeeded.
        project->put_card_set(*set);
        keep(now, *project);
        return std::pair{std::move(*project), std::move(*set)};
    });
    if (!made) return made.error();
    // The reply carries the whole project state plus the new set's id.
    return wire::changed::Created{state::project_state(made->first), state::set_id(made->second.id())};
}

// Slots are numbered 1 to 32. Every arm checks this first, so slot_of can dereference from_number
// without a failed lookup.
bool in_slots(std::uint8_t slot) { return slot >= 1 && slot <= 32; }
tessal_morphagene::slot::Slot slot_of(std::uint8_t n) { return *tessal_morphagene::slot::Slot::from_number(n); }

// Applies the edit to `set` (or, for `delete`, to the project): whether
// something changed, or why not.
std::expected<bool, Reason> apply(Project& project, CardSet& set, const wire::SetEdit& edit) {
    // A model refusal becomes a window Reason. Otherwise the inner optional holds a value only
    // when the set changed, so an edit that changes nothing reports false.
    const auto changed = [](const cs::set::EditResult& r) -> std::expected<bool, Reason> {
        if (!r) return std::unexpected(edits::refusal(r.error()));
        return r->has_value();
    };
    // Built once and returned by several arms.
    const auto bad_slot = std::unexpected(Reason::plain(Code::bad_slot));
    namespace e = wire::edit;
    return std::visit(
        Overload{
            [&](const e::Assign& a) -> std::expected<bool, Reason> {
                // Reel id 0 is refused outright, and the reel must exist in the project. This
                // check comes before the slot check, so a request with both a bad reel and a bad
                // slot reports unknown_reel.
                if (a.reel == 0 || project.reel(tessal_reel::ReelId::issued(a.reel)) == nullptr)
                    return std::unexpected(Reason::plain(Code::unknown_reel));
                if (!in_slots(a.slot)) return bad_slot;
                return changed(set.assign(slot_of(a.slot), tessal_reel::ReelId::issued(a.reel)));
            },
            [&](const e::Unassign& u) -> std::expected<bool, Reason> {
                if (!in_slots(u.slot)) return bad_slot;
                return changed(set.unassign(slot_of(u.slot)));
            },
            [&](const e::Move& m) -> std::expected<bool, Reason> {
                if (!in_slots(m.from) || !in_slots(m.to)) return bad_slot;
                return changed(set.move_to(slot_of(m.from), slot_of(m.to)));
            },
            [&](const e::Swap& s) -> std::expected<bool, Reason> {
                if (!in_slots(s.a) || !in_slots(s.b)) return bad_slot;
                return changed(set.swap(slot_of(s.a), slot_of(s.b)));
            },
            [&](const e::MakeContiguous&) { return changed(set.make_contiguous()); },
            [&](const e::Reserve& r) -> std::expected<bool, Reason> {
                if (!in_slots(r.slot)) return bad_slot;
                return changed(set.reserve(slot_of(r.slot), r.frames));
            },
            [&](const e::SetSettings& s) {
                // The settings are stored as a profile named MG204, built from the request's
                // entries.
                return changed(set.set_settings(
                    cs::revision::SettingsProfile("MG204", settings::engine_entries(s.profile))));
            },
            [&](const e::ClearSettings&) { return changed(set.set_settings(std::nullopt)); },
            [&](const e::Rename& r) -> std::expected<bool, Reason> {
                auto name = edits::name(r.name.text);
                if (!name) return std::unexpected(name.error());
                // Rename's result is returned as it is, without going through changed. Only a bad
                // name is refused here.
                return set.rename(std::move(*name));
            },
            [&](const e::Delete&) -> std::expected<bool, Reason> {
                // Delete acts on the project rather than on the set, and always counts as a
                // change.
                project.remove_card_set(set.id());
                return true;
            },
        },
        edit);
}

wire::Changed edit(world::Context& context, const op::Edit& request) {
    auto done = context.project->with_now([&](pd::Now& now) -> std::expected<std::pair<Project, bool>, Reason> {
        auto project = reach(now, *context.project);
        if (!project) return std::unexpected(project.error());
        // The set is looked up with the request's revision, so an edit made against an older view
        // is refused as stale before anything is applied.
        auto set = named_set(*project, request.set, request.revision);
        if (!set) return std::unexpected(set.error());
        auto changed = apply(*project, *set, request.edit);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) {
            // A deleted set is not put back. For every other change, the edited copy replaces the
            // stored set.
            if (!std::holds_alternative<wire::edit::Delete>(request.edit)) project->put_card_set(*set);
            // keep runs only on a real change, so an edit that changes nothing leaves the
            // unsaved-edit count alone.
            keep(now, *project);
        }
        return std::pair{std::move(*project), *changed};
    });
    if (!done) return done.error();
    auto state = state::project_state(done->first);
    // Both replies carry the project state. Edited and Unchanged tell the window whether the
    // document moved.
    if (done->second) return wire::changed::Edited{std::move(state)};
    return wire::changed::Unchanged{std::move(state)};
}

}  // namespace

std::expected<Project, Reason> read(world::Context& context) {
    // Holds the lock only long enough to copy the project out.
    return context.project->with_now([&](pd::Now& now) { return reach(now, *context.project); });
}

std::expected<std::pair<Project, CardSet>, Reason> find(world::Context& context, const wire::SetId& set,
                                                        std::uint32_t revision) {
    auto project = read(context);
    if (!project) return std::unexpected(project.error());
    // The stale check is made on the copy, outside the lock.
    auto found = named_set(*project, set, revision);
    if (!found) return std::unexpected(found.error());
    return std::pair{std::move(*project), std::move(*found)};
}

OperationResult run(world::Context& context, Operation operation) {
    // Each operation maps to its own result arm, and any refusal already sits inside that result.
    return std::visit(Overload{
                          [&](const op::Open&) -> OperationResult { return result::Open{open(context)}; },
                          [&](const op::Create& c) -> OperationResult { return result::Create{create(context, c)}; },
                          [&](const op::Edit& e) -> OperationResult { return result::Edit{edit(context, e)}; },
                          [&](const op::Plan& p) -> OperationResult { return result::Plan{plan(context, p)}; },
                          [&](const op::Export& e) -> OperationResult {
                              return result::Export{start_export(context, e)};
                          },
                          [&](const op::ExportStatus& s) -> OperationResult {
                              return result::Progress{progress(context, s.job)};
                          },
                          [&](const op::ExportCancel& c) -> OperationResult {
                              return result::Cancel{cancel(context, c.job)};
                          },
                      },
                      operation);
}

}  // namespace tessal_host::protocol::cardset
