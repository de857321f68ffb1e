/*
 * Compares two stored snapshots and remembers the most recent comparison. `compared` loads both
 * manifests from their hex ids and builds a context from the slot files of other cards and from
 * attribution's record of what was written into the later snapshot. When the ids, the context and
 * the partial flag all match the kept entry, it returns that entry. Otherwise it runs the
 * comparison and replaces the entry. The single entry lives in a process-wide object and is read
 * and written under its mutex.
 */
#include "host/protocol/returns/last.hpp"

#include "host/protocol/returns/store.hpp"
#include "host/protocol/write/attribution.hpp"
#include "store/returns/card_file.hpp"
#include "store/returns/compare.hpp"

#include <algorithm>
#include <variant>

namespace tessal_host::protocol::returns {

namespace change = tessal_store::returns::change;
using tessal_store::snapshots::Manifest;
using tessal_store::snapshots::Sha256;

last::Last& last::LAST() {
    static auto* kept = new Last();
    return *kept;
}

namespace {

// An id that is not valid hex and a manifest that will not load both give nothing, and the caller
// reports each as unknown_snapshot.
std::optional<Manifest> load(const tessal_store::snapshots::SnapshotStore& store, std::string_view id) {
    auto digest = Sha256::from_hex(id);
    if (!digest) return std::nullopt;
    auto manifest = store.load(*digest);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

// The slot files of the newest readable snapshot of each other card.
std::vector<change::ElsewhereReel> elsewhere(const store::Listing& listing, const Manifest& before) {
    // Seeding with the earlier snapshot's own card key leaves that card out. For every other key,
    // only the first snapshot in the listing's order contributes, and only its file entries
    // classified as slots.
    std::vector<std::string> seen{store::card_key(before).str()};
    std::vector<change::ElsewhereReel> out;
    for (const auto& [id, manifest] : listing.snapshots) {
        auto key = store::card_key(manifest).str();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        for (const auto& entry : manifest.entries) {
            const auto* file = std::get_if<tessal_store::snapshots::manifest::entry::File>(&entry);
            if (!file) continue;
            const auto kind = tessal_store::returns::card_file::CardFile::of(file->path);
            if (!std::holds_alternative<tessal_store::returns::card_file::Slot>(kind.kind)) continue;
            out.push_back(change::ElsewhereReel{manifest.volume.label, file->path, file->sha256});
        }
    }
    return out;
}

}  // namespace

std::expected<Compared, NotCompared> compared(const tessal_store::snapshots::SnapshotStore& store,
                                              std::string_view before, std::string_view after) {
    auto earlier = load(store, before);
    if (!earlier) return std::unexpected(NotCompared::unknown_snapshot);
    auto later = load(store, after);
    if (!later) return std::unexpected(NotCompared::unknown_snapshot);

    change::Context context;
    // Without a listing, the other cards count as partial and no elsewhere reels are given.
    bool other_cards_partial = true;
    if (auto listing = store::listing(store)) {
        // The other cards are partial whenever the listing skipped snapshots that were newer or
        // unreadable.
        other_cards_partial = listing->newer > 0 || listing->unreadable > 0;
        context.elsewhere = elsewhere(*listing, *earlier);
    }
    if (auto wrote = write::attribution::tessal_wrote_in(*later)) context.written = std::move(wrote->written);

    auto& kept = last::LAST();
    // The lock is held through the comparison itself, so concurrent calls run one at a time and
    // the kept entry is never half written.
    std::lock_guard lock(kept.mutex);
    // The context takes part in the match, so a change in other cards' reels or in the written
    // files forces a fresh comparison.
    if (kept.entry && kept.entry->before == before && kept.entry->after == after && kept.entry->context == context &&
        kept.entry->compared.other_cards_partial == other_cards_partial)
        return kept.entry->compared;

    auto changes = tessal_store::returns::compare::compare(*earlier, store.blobs, *later, store.blobs, context);
    // A failed comparison is reported as different_cards.
    if (!changes) return std::unexpected(NotCompared::different_cards);
    Compared made{std::move(changes->rows), changes->bookkeeping, changes->before_partial, changes->after_partial,
                  other_cards_partial};
    kept.entry = last::Entry{std::string(before), std::string(after), std::move(context), made};
    return made;
}

}  // namespace tessal_host::protocol::returns
