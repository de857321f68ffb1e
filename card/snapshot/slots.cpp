// The slot files of a card's root, and the one a client named.
#include "card/snapshot/editable.hpp"

#include <algorithm>

namespace tessal_card::snapshot::editable {

namespace card_file = tessal_store::returns::card_file;
using inventory::ItemKind;

// Lists the slot files of the root, sorted by slot. The walk uses the card limits. Walk items
// whose display name does not parse as a Slot are ignored. A slot-named item of any kind other
// than File or DuplicateName is skipped. A walk failure, or any DuplicateName among the slot-named
// items, fails the whole listing as Unavailable rather than returning a partial one.
std::expected<std::vector<SlotFile>, EditableFailure> slots(const inventory::Root& root) {
    auto listed = inventory::walk::walk_inventory(root, inventory::CARD_LIMITS, false);
    if (!listed) return std::unexpected(EditableFailure::Unavailable);
    std::vector<SlotFile> found;
    for (auto& item : listed->items) {
        const auto file = card_file::CardFile::of(item.display);
        const auto* slot = std::get_if<Slot>(&file.kind);
        if (slot == nullptr) continue;
        // Two names the card could confuse: neither can be told for sure.
        if (item.kind == ItemKind::DuplicateName) return std::unexpected(EditableFailure::Unavailable);
        if (item.kind == ItemKind::File) found.push_back(SlotFile{*slot, std::move(item)});
    }
    // Stable, so files with equal slots keep the order the walk gave them.
    std::stable_sort(found.begin(), found.end(), [](const SlotFile& a, const SlotFile& b) { return a.slot < b.slot; });
    return found;
}

// Lists the slots afresh on each call. It returns the item matching the observed reel, moved out
// of that fresh listing. Listing failures pass through unchanged.
std::expected<inventory::Item, EditableFailure> selected(const inventory::Root& root, const ObservedReel& reel) {
    auto listed = slots(root);
    if (!listed) return std::unexpected(listed.error());
    for (auto& file : *listed)
        if (file.slot == reel.slot && file.item.display == reel.name) return std::move(file.item);
    return std::unexpected(EditableFailure::Changed);
}

}  // namespace tessal_card::snapshot::editable
