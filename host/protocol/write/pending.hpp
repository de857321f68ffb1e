#pragma once
// Which writes this host started on a card are still pending, in which order
// they are shown, each one reconciled with what the card holds now (read
// only), and the sentences that tell the musician what was found.
//
// A write is pending when its latest run did not end `written` (unfinished),
// or when it did but no check after a read-only remount was recorded
// (unchecked).
#include "card/journal/store.hpp"
#include "card/reconcile/outcome.hpp"
#include "card/volume/probe.hpp"
#include "host/protocol/write/wire_jobs.hpp"

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessal_host::protocol::write::pending {

using tessal_card::journal::record::Record;
using tessal_card::journal::store::CardJournals;
using tessal_card::journal::store::JournalStore;
using tessal_card::reconcile::outcome::Finding;
using tessal_card::reconcile::outcome::Reconciliation;
using tessal_card::volume::probe::Volume;
using tessal_store::snapshots::Sha256;
using wire_jobs::PendingSelection;
using wire_jobs::PendingWrite;

// None: not pending; otherwise whether the write is unchecked (true) or
// unfinished (false).
std::optional<bool> recovery(std::span<const Record> records);

struct Entry {
    std::optional<timespec> modified;  // of the journal file
    Sha256 plan;
    bool unchecked = false;
};

// The pending writes among the card's journals (those of its UUID, as the
// store gave them), kept to the card's media size: unfinished before
// unchecked, newest first, undated last, then by identifier.
std::vector<Entry> unfinished(const JournalStore& store, const Volume& card, const CardJournals& journals);
// The first eight, the unchecked among them, how many unfinished are left
// out, and the unreadable journals.
PendingSelection selection(std::span<const Entry> entries, std::size_t unreadable);

// One chosen write reconciled with the card; an unchecked write that the
// card no longer holds as written is closed in its journal.
PendingWrite reconcile(const Sha256& plan, const Volume& card, const JournalStore& store, bool unchecked);
// Whether the pending job reports it.
bool shown(const PendingWrite& write);

// A reconciliation on the wire, with its sentences; `unchecked` false.
PendingWrite pending_write(const Sha256& plan, const Reconciliation& reconciliation);
// The sentence of one finding, or none.
std::optional<std::string> words(const Finding& finding);
// Every sentence of a reconciliation, in order (not yet cut to eight).
std::vector<std::string> sentences(const Reconciliation& reconciliation);

}  // namespace tessal_host::protocol::write::pending
