/*
 * Routes each write operation to a handler that checks the request against the reel session, the
 * card volume and the held plans. The handler then either answers at once or hands a job closure
 * to `WriteDomain::start`. Handlers that start jobs move what the job needs (folders, card, plan)
 * into a `shared_ptr` that the closure captures, so that data outlives the handler. Only a stale
 * revision or an invalid operation leaves as `std::unexpected`. Other failures are ordinary
 * results that carry a `WriteRefusal`.
 */
#include "host/protocol/write/dispatch.hpp"

#include "host/protocol/reel/domain.hpp"
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/returns/store.hpp"
#include "host/protocol/write/held.hpp"
#include "host/protocol/write/jobs.hpp"
#include "host/protocol/write/pending.hpp"
#include "reel/overload.hpp"

#include <memory>

namespace tessal_host::protocol::write {

namespace refusal = wire::write_refusal;
using held::DOMAIN;
using tessal_morphagene::slot::Slot;
using tessal_reel::Overload;
using wire::WriteStep;

namespace {

// Builds the same `Refused` shape that `domain.start` returns, so a handler answers in one form
// whether it refuses before or after trying to start a job.
wire::WriteStarted refused(wire::WriteRefusal reason) { return wire::write_started::Refused{std::move(reason)}; }

// Yields nullopt for a number that is not a slot; every handler turns that into `refusal::Slot`.
std::optional<Slot> slot_of(std::uint8_t number) { return Slot::from_number(number); }

// Whether `at` is the reel session's current revision.
bool current(const reel::wire::RevisionRef& at) {
    // The comparison runs inside `with_session`, so it sees the session as the session itself
    // exposes it.
    return reel::REEL()->with_session([&](reel::ReelSession& session) { return session.at() == at; });
}

using Outcome = std::expected<OperationResult, Refusal>;

// Checks run in a fixed order: slot, binding, reel session, folders, returns store, card,
// writability. Only when all pass does it build an `Order` and start a `reading_card` job with a
// progress total of 3. A revision mismatch is the only outcome here sent as a protocol-level
// refusal.
Outcome prepare(const op::Prepare& request) {
    const auto slot = slot_of(request.slot);
    if (!slot) return result::Prepare{refused(refusal::Slot{})};
    held::WriteDomain& domain = DOMAIN();
    // The binding uses the domain's `one_slot_set` id, which is generated once when the domain is
    // constructed.
    binding::OneSlot one_slot{binding::profile(request.settings), domain.one_slot_set(), request.reel.reel, *slot};
    if (auto bound = binding::bind(one_slot); !bound)
        return result::Prepare{refused(refusal::Settings{text::Detail::lossy(bound.error())})};

    // Holds copies of the staged plan and source factory taken from the session, so they stay
    // usable after `with_session` returns.
    struct Staged {
        tessal_reel::plan::SharedPlan plan;
        std::shared_ptr<const audition::stage::SourceFactory> sources;
    };
    // The three-way variant lets the session lambda report a protocol refusal, a write refusal or
    // success as one return value.
    std::variant<Refusal, wire::WriteRefusal, Staged> staged = reel::REEL()->with_session(
        [&](reel::ReelSession& session) -> std::variant<Refusal, wire::WriteRefusal, Staged> {
            if (session.at() != request.reel) return Refusal{StaleRevision{}};
            // With nothing staged, the audition state tells an empty reel apart from one that went
            // over its limit.
            if (!session.staged) {
                if (std::holds_alternative<reel::wire::audition_state::Empty>(session.audition))
                    return wire::WriteRefusal{refusal::ReelEmpty{}};
                return wire::WriteRefusal{refusal::ReelOverLimit{}};
            }
            return Staged{session.staged->first, session.staged->second};
        });
    // A stale revision is the one case that becomes `std::unexpected`; the next line turns a write
    // refusal into an ordinary refused result.
    if (auto* r = std::get_if<Refusal>(&staged)) return std::unexpected(*r);
    if (auto* r = std::get_if<wire::WriteRefusal>(&staged)) return result::Prepare{refused(std::move(*r))};

    auto folders = world::folders();
    if (!folders) return result::Prepare{refused(refusal::NoFolder{})};
    auto store = returns::store::open();
    // A returns store that fails to open is reported with the same `NoFolder` refusal as missing
    // folders.
    if (!store) return result::Prepare{refused(refusal::NoFolder{})};
    auto card = world::by_key(request.volume.str());
    if (!card) return result::Prepare{refused(refusal::NoCard{})};
    if (auto why = jobs::not_writable(*card)) return result::Prepare{refused(refusal::NotWritable{std::move(*why)})};

    auto& s = std::get<Staged>(staged);
    // The order is shared so the job closure owns it for as long as the job runs. The domain is
    // captured by reference because `DOMAIN` returns an object that is never deleted.
    auto order = std::make_shared<jobs::Order>(jobs::Order{std::move(*card), request.volume.str(), std::move(*store),
                                                           std::move(*folders), std::move(one_slot), std::move(s.plan),
                                                           std::move(s.sources), request.reel});
    return result::Prepare{domain.start(
        [&domain, order](protocol::jobs::Counter& counter) { return jobs::prepare_reading(domain, *order, counter); },
        WriteStep::reading_card, 3)};
}

// The unknown-plan check comes before the count check, so a bad count on an unknown plan still
// answers `UnknownPlan`. `start` is passed to `page_of` unchecked.
Outcome lines(const op::Lines& request) {
    auto plan = DOMAIN().find(request.plan.str());
    if (!plan) return result::Lines{wire::lines_page::UnknownPlan{}};
    if (request.count < 1 || request.count > wire::lines_page::Page::most_lines)
        return std::unexpected(Refusal{InvalidOperation{text::Detail::lossy("count must be 1 to 128")}});
    return result::Lines{wire::page_of(plan->plan, request.start, request.count)};
}

// Slot numbers are collected into a set, so duplicates collapse; one invalid number refuses the
// whole request. The plan is recompiled from the held plan's own `one_slot` and inputs with the
// new consent set. Keeping it replaces any held plan that has the same id.
Outcome agree(const op::Agree& request) {
    held::WriteDomain& domain = DOMAIN();
    auto plan = domain.find(request.plan.str());
    if (!plan) return result::Agree{wire::agreed::Refused{refusal::UnknownPlan{}}};
    std::set<Slot> agreed;
    for (auto number : request.slots.items) {
        auto slot = slot_of(number);
        if (!slot) return result::Agree{wire::agreed::Refused{refusal::Slot{}}};
        agreed.insert(*slot);
    }
    auto compiled = plan->inputs->compile(plan->one_slot, agreed);
    if (!compiled) return result::Agree{wire::agreed::Refused{std::move(compiled.error())}};
    auto kept = domain.keep(held::Held{std::move(compiled->first), plan->one_slot, plan->inputs, compiled->second});
    return result::Agree{wire::agreed::Planned{kept->review()}};
}

// Checks run in a fixed order: held plan, reel revision, slot, binding, consent, folders. The
// job's progress total is the plan's target count passed through `wire::cap32`.
Outcome publish(const op::Publish& request) {
    held::WriteDomain& domain = DOMAIN();
    auto plan = domain.find(request.plan.str());
    if (!plan) return result::Publish{refused(refusal::UnknownPlan{})};
    // These two checks differ. If the session has moved to a newer revision than the request
    // names, the request is stale. If the request names the current revision but the plan was
    // compiled from an older one, the answer is `ReelChanged`.
    if (!current(request.reel)) return std::unexpected(Refusal{StaleRevision{}});
    if (request.reel != plan->inputs->revision) return result::Publish{refused(refusal::ReelChanged{})};
    const auto slot = slot_of(request.slot);
    if (!slot) return result::Publish{refused(refusal::Slot{})};
    const binding::OneSlot one_slot{binding::profile(request.settings), domain.one_slot_set(), request.reel.reel,
                                    *slot};
    // The settings in the publish request must bind to the card set recorded in the plan, not to
    // whatever `prepare` used.
    if (!binding::binds(one_slot, plan->plan.card_set)) return result::Publish{refused(refusal::Binding{})};
    if (auto slots = jobs::unconsented(plan->plan))
        return result::Publish{refused(refusal::Unconsented{wire::Slots{std::move(*slots)}})};
    auto folders = world::folders();
    if (!folders) return result::Publish{refused(refusal::NoFolder{})};
    // Folders are moved into a `shared_ptr` so the copied closure shares one instance with the
    // running job.
    auto shared_folders = std::make_shared<world::Folders>(std::move(*folders));
    return result::Publish{domain.start(
        [&domain, shared_folders, plan](protocol::jobs::Counter& counter) {
            return jobs::publish(domain, *shared_folders, *plan, counter);
        },
        WriteStep::writing, wire::cap32(plan->plan.targets.size()))};
}

// `plan_of` reads the plan from its journal file, not the held list, so eject works on plans that
// are no longer held. The job reports a progress total of 1.
Outcome eject(const op::Eject& request) {
    held::WriteDomain& domain = DOMAIN();
    auto folders = world::folders();
    if (!folders) return result::Eject{refused(refusal::NoFolder{})};
    auto plan = domain.plan_of(request.plan.str(), *folders);
    if (!plan) return result::Eject{refused(refusal::UnknownPlan{})};
    auto shared = std::make_shared<std::pair<world::Folders, held::WritePlan>>(std::move(*folders), std::move(*plan));
    return result::Eject{domain.start(
        [&domain, shared](protocol::jobs::Counter&) { return jobs::eject(domain, shared->first, shared->second); },
        WriteStep::ejecting, 1)};
}

// Finds the plan through the journal like eject does, and reports progress over the plan's target
// count.
Outcome resume(const op::Resume& request) {
    held::WriteDomain& domain = DOMAIN();
    auto folders = world::folders();
    if (!folders) return result::Resume{refused(refusal::NoFolder{})};
    auto plan = domain.plan_of(request.plan.str(), *folders);
    if (!plan) return result::Resume{refused(refusal::UnknownPlan{})};
    // The total must be read here, before the next line moves the plan into the shared pair.
    const std::uint32_t total = wire::cap32(plan->targets.size());
    auto shared = std::make_shared<std::pair<world::Folders, held::WritePlan>>(std::move(*folders), std::move(*plan));
    return result::Resume{domain.start(
        [&domain, shared](protocol::jobs::Counter& counter) {
            return jobs::resume(domain, shared->first, shared->second, counter);
        },
        WriteStep::reconciling, total)};
}

// Finds the card's unfinished journal entries. If none are selected for a plan, it answers `None`
// with the unreadable count and starts no job. Otherwise it starts one reconciling job over the
// selection.
Outcome pending_writes(const op::Pending& request) {
    namespace start = wire_jobs::pending_start;
    held::WriteDomain& domain = DOMAIN();
    auto folders = world::folders();
    if (!folders) return result::Pending{start::Refused{refusal::NoFolder{}}};
    auto card = world::by_key(request.volume.str());
    if (!card) return result::Pending{start::Refused{refusal::NoCard{}}};
    auto journals = folders->journals.of_card(card->uuid);
    if (!journals)
        return result::Pending{start::Refused{refusal::Failed{world::words(journals.error().text(), "", "")}}};
    const auto entries = pending::unfinished(folders->journals, *card, *journals);
    // The selection is passed the number of journals that could not be read, and `None` reports it
    // back.
    auto selection = pending::selection(entries, journals->unreadable.size());
    if (selection.plans.empty()) return result::Pending{start::None{selection.unreadable}};

    struct Data {
        world::Folders folders;
        world::Volume card;
        wire_jobs::PendingSelection selection;
    };
    auto data = std::make_shared<Data>(Data{std::move(*folders), std::move(*card), std::move(selection)});
    auto started = domain.start(
        [&domain, data](protocol::jobs::Counter&) {
            return jobs::pending(domain, data->folders, data->card, data->selection);
        },
        WriteStep::reconciling, 1);
    // `domain.start` answers with `WriteStarted`, but this operation has its own `pending_start`
    // result type, so both alternatives are translated.
    if (auto* s = std::get_if<wire::write_started::Started>(&started)) return result::Pending{start::Started{s->job}};
    return result::Pending{start::Refused{std::get<wire::write_started::Refused>(started).reason}};
}

}  // namespace

// `op::Job` is answered inline from `state_of` with no checks; an unknown job number yields the
// `Unknown` state.
std::expected<OperationResult, Refusal> dispatch(Operation operation) {
    return std::visit(Overload{
                          [](const op::Prepare& r) { return prepare(r); },
                          [](const op::Job& r) -> Outcome { return result::Job{DOMAIN().state_of(r.job)}; },
                          [](const op::Lines& r) { return lines(r); },
                          [](const op::Agree& r) { return agree(r); },
                          [](const op::Publish& r) { return publish(r); },
                          [](const op::Eject& r) { return eject(r); },
                          [](const op::Pending& r) { return pending_writes(r); },
                          [](const op::Resume& r) { return resume(r); },
                      },
                      operation);
}

}  // namespace tessal_host::protocol::write
