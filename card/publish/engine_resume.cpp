// Continuing a plan that was started before: the card reconciled with the
// journal, the verdict recorded, the earlier runs' spare temporaries removed,
// and a new run that carries each file through only the steps it lacks.
#include "card/publish/engine.hpp"

#include "card/journal/facts.hpp"
#include "card/reconcile/classify.hpp"
#include "card/reconcile/observe.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessal_card::publish::engine {

namespace {

namespace event = journal::record::event;
using journal::facts::Facts;
using journal::facts::same_ignoring_case;
using reconcile::outcome::Outcome;
using tessal_platform::IoError;
using tessal_platform::IoKind;

// Names are compared ignoring case, as FAT treats them, against the temporaries the journal's
// facts record as owned.
bool owned(const Facts& facts, std::string_view name) {
    return std::any_of(facts.owned.begin(), facts.owned.end(),
                       [&](const auto& temp) { return same_ignoring_case(temp.name, name); });
}

// Removes the spare temporaries and orphaned sidecars of earlier runs, each
// journalled; the names removed, in order.
class Sweep {
public:
    // `highest` is the last recorded run's number; it is used only for the stop point of sweep
    // errors.
    Sweep(const medium::CardRoot& root, Journal& journal, const Facts& facts, std::uint32_t highest)
        : root_(root), journal_(journal), facts_(facts), highest_(highest) {}

    // Only removable temporaries that this plan's journal owns are removed. One that shares its
    // serial with another non-empty file is skipped. The temporary's name is listed, then its
    // sidecar's if one was unlinked.
    std::expected<void, PublishError> temps(const Reconciliation& r) {
        for (const auto& report : r.temps) {
            if (!report.removable || !owned(facts_, report.name)) continue;
            auto shared = shares_clusters(report.name);
            if (!shared) return std::unexpected(shared.error());
            if (*shared) continue;
            auto sidecar = remove(report.name, "._" + report.name);
            if (!sidecar) return std::unexpected(sidecar.error());
            removed_.push_back(report.name);
            if (*sidecar) removed_.push_back("._" + report.name);
        }
        return {};
    }

    std::expected<void, PublishError> orphans(const Reconciliation& r) {
        // Sidecars already removed with their temporary are skipped; any other is removed only
        // when the name after "._" is an owned temporary.
        for (const auto& name : r.sidecars) {
            if (std::find(removed_.begin(), removed_.end(), name) != removed_.end()) continue;
            if (name.size() < 2 || !name.starts_with("._") || !owned(facts_, std::string_view(name).substr(2))) continue;
            auto gone = remove(name, std::nullopt);
            if (!gone) return std::unexpected(gone.error());
            removed_.push_back(name);
        }
        return {};
    }

    // Callable only on an rvalue. resume moves the list out once, into the new run's receipt.
    std::vector<std::string> removed() && { return std::move(removed_); }

private:
    // Every sweep error is an Io error at the RunRecorded point of the highest earlier run, with
    // no target.
    PublishError failed(std::string text) const {
        return PublishError{error::Io{IoError{IoKind::Other, std::move(text)}, StopPoint{highest_, Step::RunRecorded, {}}}};
    }
    PublishError card_failed(const medium::MediumError& e) const {
        // The card error is worded as a reconciliation reading error.
        return failed(reconcile::observe::ReconcileError{reconcile::observe::error::Reading{e}}.text());
    }

    std::expected<bool, PublishError> shares_clusters(const std::string& temp) const {
        auto shared = detail::shares_clusters(root_, temp);
        if (!shared) return std::unexpected(card_failed(shared.error()));
        return *shared;
    }

    // Removes `name` and, when given, its sidecar; whether a file was removed
    // in the record's sense (the sidecar's, or else the name's own).
    std::expected<bool, PublishError> remove(const std::string& name, const std::optional<std::string>& sidecar) {
        // Removing is journalled before anything is unlinked, and Removed only after the flush.
        // When a sidecar is given, its unlink result replaces the name's own: an unlinked
        // temporary with no sidecar gives false.
        if (auto appended = journal_.append(event::Removing{name}); !appended) return std::unexpected(failed(appended.error().text()));
        auto gone = root_.unlink(name);
        if (!gone) return std::unexpected(card_failed(gone.error()));
        bool removed = *gone;
        if (sidecar) {
            auto side = root_.unlink(*sidecar);
            if (!side) return std::unexpected(card_failed(side.error()));
            removed = *side;
        }
        if (auto flushed = root_.flush(); !flushed) return std::unexpected(card_failed(flushed.error()));
        if (auto appended = journal_.append(event::Removed{name, removed}); !appended)
            return std::unexpected(failed(appended.error().text()));
        return removed;
    }

    const medium::CardRoot& root_;
    Journal& journal_;
    const Facts& facts_;
    std::uint32_t highest_;
    std::vector<std::string> removed_;
};

}  // namespace

// This is false when the name is not listed or the file is empty. Otherwise it is true when
// another non-empty file, with a different name ignoring case, has the same serial.
std::expected<bool, medium::MediumError> detail::shares_clusters(const medium::CardRoot& root, std::string_view name) {
    auto listed = root.list();
    if (!listed) return std::unexpected(listed.error());
    const auto own = std::find_if(listed->begin(), listed->end(),
                                  [&](const auto& file) { return same_ignoring_case(file.name, name); });
    if (own == listed->end() || own->size == 0) return false;
    return std::any_of(listed->begin(), listed->end(), [&](const auto& file) {
        return file.size != 0 && file.serial == own->serial && !same_ignoring_case(file.name, name);
    });
}

std::expected<WriteReceipt, PublishError> resume(std::string_view mount_path, const WritePlan& plan,
                                                 const JournalStore& store, Hooks& hooks) {
    // The admission checks of publish come first: volume identity, read-only mounts and the FAT
    // type.
    auto admitted = admit(mount_path, plan, store);
    if (!admitted) return std::unexpected(admitted.error());
    auto id = plan.id();
    if (!id) return std::unexpected(PublishError{error::PlanForm{}});

    namespace jerror = journal::store::error;
    auto reopened = store.reopen(*id);
    // A journal that was never started or has no file means NeverStarted; any other failure is a
    // journal error.
    if (!reopened) {
        const auto& failure = reopened.error();
        const auto* io = failure.as<jerror::Io>();
        if (failure.as<jerror::NeverStarted>() || (io && io->error.kind == IoKind::NotFound))
            return std::unexpected(PublishError{error::NeverStarted{}});
        return std::unexpected(PublishError{error::JournalFailed{failure}});
    }
    auto& journal = reopened->journal;
    // Facts are drawn from all the earlier records: the owned temporaries and the highest run.
    const Facts facts = Facts::of(reopened->read.records);

    auto& root = admitted->root;
    auto view = reconcile::observe::observe_root(root, {admitted->volume.uuid, admitted->volume.media_bytes});
    if (!view) {
        const auto& e = view.error();
        // An errno code, when present, decides the error kind; otherwise the message is kept.
        auto io = e.code != 0 ? IoError::from_errno(e.code) : IoError{IoKind::Other, e.message};
        return std::unexpected(PublishError{error::Io{std::move(io), StopPoint{}}});
    }
    auto reconciliation = reconcile::classify::classify(plan, facts, *view);
    // The verdict is journalled before any refusal, so even a refused resume ends its journal with
    // "reconciled".
    if (auto appended = journal.append(event::Reconciled{std::string(reconcile::outcome::words(reconciliation.outcome))});
        !appended)
        return std::unexpected(PublishError{error::JournalFailed{appended.error()}});
    // These two outcomes refuse before anything on the card is removed or written.
    if (reconciliation.outcome == Outcome::ChangedDestination || reconciliation.outcome == Outcome::AttentionNeeded)
        return std::unexpected(PublishError{error::CannotContinue{std::move(reconciliation)}});

    // The sweep runs before the new run, so its Removing and Removed records lie between
    // "reconciled" and the new "run".
    Sweep sweep(root, journal, facts, facts.highest_run);
    if (auto swept = sweep.temps(reconciliation); !swept) return std::unexpected(swept.error());
    if (auto swept = sweep.orphans(reconciliation); !swept) return std::unexpected(swept.error());

    TargetStates states;
    // The state found for each target decides which steps the new run repeats.
    for (const auto& report : reconciliation.targets) states.emplace_back(report.target, report.state);
    // The new run takes the next number: after a run 1 it is run 2. The sweep's removed names seed
    // its receipt.
    auto run = Run::make(std::move(root), plan, std::move(journal), facts.highest_run + 1, hooks,
                         std::move(sweep).removed());
    if (!run) return std::unexpected(run.error());
    return std::move(*run).go(std::move(states));
}

}  // namespace tessal_card::publish::engine
