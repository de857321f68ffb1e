#pragma once
// The bodies of the five write jobs, each run on its write job thread while
// it holds the card act of kind write: prepare (snapshot, render, compile and
// hold a plan), publish, resume, eject and pending; with the steps they share
// and the two checks the requests make before a job starts.
#include "card/journal/store.hpp"
#include "card/publish/engine.hpp"
#include "card/snapshot/capture.hpp"
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/jobs.hpp"
#include "host/protocol/write/held.hpp"
#include "host/protocol/write/world.hpp"
#include "reel/plan.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::write::jobs {

using held::WriteDomain;
using tessal_card::plan::types::WritePlan;
using tessal_card::volume::probe::Volume;
using tessal_store::snapshots::Sha256;
using wire_jobs::WriteState;
using Counter = protocol::jobs::Counter;

// What the prepare job is given.
struct Order {
    Volume card;
    std::string volume_key;
    tessal_store::snapshots::SnapshotStore store;
    world::Folders folders;
    binding::OneSlot one_slot;
    tessal_reel::plan::SharedPlan render_plan;
    std::shared_ptr<const audition::stage::SourceFactory> sources;
    reel::wire::RevisionRef revision;
};

// "s{session}-r{reel}-v{revision}-{16 hex digits}.wav".
std::string render_name(const reel::wire::RevisionRef& revision, const tessal_reel::RenderPlan& plan);

// Snapshots the card, renders the revision, compiles the plan and holds it;
// `planned` with its review, or `refused`.
WriteState prepare_reading(WriteDomain& domain, Order& order, Counter& counter);

struct Snapshotted {
    tessal_card::snapshot::capture::Receipt receipt;
    tessal_store::snapshots::Manifest manifest;
};
// The card read whole into the store and its manifest loaded; the settings
// memory learns its options.txt. Or why not, in the musician's words.
std::expected<Snapshotted, text::Detail> snapshot(std::string_view mount_path, std::string_view label,
                                                 const tessal_store::snapshots::SnapshotStore& store);

WriteState publish(WriteDomain& domain, const world::Folders& folders, const held::Held& plan, Counter& counter);
WriteState resume(WriteDomain& domain, const world::Folders& folders, const WritePlan& plan, Counter& counter);
WriteState eject(WriteDomain& domain, const world::Folders& folders, const WritePlan& plan);
WriteState pending(WriteDomain& domain, const world::Folders& folders, const Volume& card,
                   const wire_jobs::PendingSelection& selection);

// After a run read every file back: the read-only remount, the snapshot, and
// the state `written`.
WriteState finish(WriteDomain& domain, const WritePlan& plan, const tessal_card::publish::engine::WriteReceipt& receipt,
                  const Volume& card, const tessal_card::journal::store::JournalStore& journals);
// How many `._` files the run removed. A resumed run's list also names the
// earlier temporaries it removed, which are no `._` files.
std::uint32_t sidecars_removed(const std::vector<std::string>& removed);
// A run that ended without a receipt: `stopped` when the card may hold part
// of it, otherwise a refusal.
WriteState not_written(const tessal_card::publish::engine::PublishError& error, const WritePlan& plan,
                       const Sha256& id, const Volume& card, const tessal_card::journal::store::JournalStore& journals);

// The reel slots the plan would replace without agreement; none when none.
std::optional<std::vector<std::uint8_t>> unconsented(const WritePlan& plan);
// Why the card cannot be written; none when it can.
std::optional<text::Detail> not_writable(const Volume& card);

}  // namespace tessal_host::protocol::write::jobs
