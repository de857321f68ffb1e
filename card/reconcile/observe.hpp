#pragma once
// Reconciliation's entry: reads a plan's journal and one card's root, writes
// neither, and says what the card holds now of the plan.
#include "card/journal/store.hpp"
#include "card/publish/medium.hpp"
#include "card/reconcile/outcome.hpp"
#include "card/reconcile/view.hpp"
#include "card/volume/probe.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_card::reconcile::observe {

namespace error {
struct Volume { volume::probe::VolumeError error; };
struct Refused { std::string explanation; };
struct Journal { journal::store::JournalError error; };
struct NeverStarted {};
struct Reading { publish::medium::MediumError error; };
}  // namespace error

struct ReconcileError {
    std::variant<error::Volume, error::Refused, error::Journal, error::NeverStarted, error::Reading> value;
    std::string text() const;
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

// How long the disk tool may take to describe the card.
inline constexpr std::chrono::seconds inspection_deadline{15};

// The card's root, listed, with the names that matter hashed from the medium.
std::expected<view::View, publish::medium::MediumError> observe_root(const publish::medium::CardRoot& root,
                                                                     view::CardIdentity card);

// The plan's journal read, the card at `mount_path` inspected and observed,
// and the two judged. A damaged journal is judged without the card.
std::expected<outcome::Reconciliation, ReconcileError> assess(std::string_view mount_path,
                                                              const journal::store::JournalStore& store,
                                                              const tessal_store::snapshots::Sha256& plan_id);
// The same, asking `disk_info` about the volume.
std::expected<outcome::Reconciliation, ReconcileError> assess_with(std::string_view mount_path,
                                                                   const journal::store::JournalStore& store,
                                                                   const tessal_store::snapshots::Sha256& plan_id,
                                                                   const volume::diskutil::DiskInfoFn& disk_info);

}  // namespace tessal_card::reconcile::observe
