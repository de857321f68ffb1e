/*
 * Turns a mount path and a journal identifier into a reconciliation: it reads the plan and records
 * from the journal store, probes the volume, lists and digests the card's root into a view, and
 * hands plan, facts and view to classify. Each failing stage maps to one ReconcileError
 * alternative whose text gives the message, except a damaged journal, which becomes an
 * AttentionNeeded reconciliation rather than an error.
 */
#include "card/reconcile/observe.hpp"

#include "card/journal/facts.hpp"
#include "card/reconcile/classify.hpp"

#include <fmt/format.h>

namespace tessal_card::reconcile::observe {

std::string ReconcileError::text() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // Alternatives not named here fall to the last branch and read as a card-reading
            // failure.
            if constexpr (std::is_same_v<E, error::Volume>)
                return e.error.text();
            else if constexpr (std::is_same_v<E, error::Refused>)
                return e.explanation;
            else if constexpr (std::is_same_v<E, error::Journal>)
                return e.error.text();
            else if constexpr (std::is_same_v<E, error::NeverStarted>)
                return "the plan was never started";
            else
                return fmt::format("reading the card: {}", e.error.text());
        },
        value);
}

std::expected<view::View, publish::medium::MediumError> observe_root(const publish::medium::CardRoot& root,
                                                                     view::CardIdentity card) {
    auto listed = root.list();
    if (!listed) return std::unexpected(listed.error());
    view::View out;
    out.card = std::move(card);
    for (auto& file : *listed) {
        // Sidecars, names starting with "._", are kept apart and never digested.
        if (file.name.starts_with("._")) {
            out.sidecars.push_back(std::move(file.name));
            continue;
        }
        // Names that need no digest keep the listing's size and serial with no hash.
        if (!view::hashed(file.name)) {
            out.seen.push_back({std::move(file.name), file.size, file.serial, std::nullopt});
            continue;
        }
        // Size and serial of hashed files come from the digest, not the listing, so they describe
        // the bytes that were hashed.
        auto digest = root.digest(file.name);
        if (!digest) return std::unexpected(digest.error());
        if (!*digest) continue;  // gone since the listing
        out.seen.push_back({std::move(file.name), (*digest)->bytes, (*digest)->serial, (*digest)->sha256});
    }
    return out;
}

std::expected<outcome::Reconciliation, ReconcileError> assess_with(std::string_view mount_path,
                                                                   const journal::store::JournalStore& store,
                                                                   const tessal_store::snapshots::Sha256& plan_id,
                                                                   const volume::diskutil::DiskInfoFn& disk_info) {
    namespace jerror = journal::store::error;
    // The journal is read before the card is probed, so a missing, unstarted or damaged journal is
    // answered without touching the card.
    auto read = journal::store::read_file(store.path_of(plan_id), plan_id);
    if (!read) {
        const auto& failure = read.error();
        // A damaged journal is a result, not an error: a reconciliation carrying the line number
        // and reason.
        if (const auto* damaged = failure.as<jerror::Damaged>())
            return outcome::Reconciliation::damaged(fmt::format("line {}: {}", damaged->line, damaged->reason));
        if (failure.as<jerror::NeverStarted>()) return std::unexpected(ReconcileError{error::NeverStarted{}});
        // A journal file that does not exist counts the same as one never started.
        if (const auto* io = failure.as<jerror::Io>(); io && io->error.kind == tessal_platform::IoKind::NotFound)
            return std::unexpected(ReconcileError{error::NeverStarted{}});
        return std::unexpected(ReconcileError{error::Journal{failure}});
    }

    auto volume = volume::probe::inspect_with(std::string(mount_path), disk_info, inspection_deadline);
    if (!volume) return std::unexpected(ReconcileError{error::Volume{volume.error()}});
    // A volume the classification refuses stops here with its explanation.
    if (const auto* refusal = std::get_if<volume::classify::Refusal>(&volume->classification.verdict))
        return std::unexpected(ReconcileError{error::Refused{refusal->explanation()}});

    auto root = publish::medium::CardRoot::open(mount_path);
    if (!root) return std::unexpected(ReconcileError{error::Reading{root.error()}});
    auto seen = observe_root(*root, {volume->uuid, volume->media_bytes});
    if (!seen) return std::unexpected(ReconcileError{error::Reading{seen.error()}});
    const auto facts = journal::facts::Facts::of(read->records);
    return classify::classify(read->plan, facts, *seen);
}

std::expected<outcome::Reconciliation, ReconcileError> assess(std::string_view mount_path,
                                                              const journal::store::JournalStore& store,
                                                              const tessal_store::snapshots::Sha256& plan_id) {
    const std::string tool = volume::probe::disk_tool();
    // The disk tool is located once and captured by value for every disk info call.
    return assess_with(mount_path, store, plan_id, [tool](const std::string& path, std::chrono::milliseconds timeout) {
        return volume::diskutil::disk_info_with(tool, path, timeout);
    });
}

}  // namespace tessal_card::reconcile::observe
