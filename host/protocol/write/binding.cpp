/*
 * Binds a one-slot write to revision 1 of its own card set, which holds one assignment of the reel
 * to the slot plus any settings. It also produces the plan's record: the set id in hex, revision 1
 * and the revision digest in hex. binds rebuilds that binding and compares the records. profile
 * turns a non-empty settings draft into a firmware profile.
 */
#include "host/protocol/write/binding.hpp"

#include "platform/sha256.hpp"
#include "reel/ids.hpp"

namespace tessal_host::protocol::write::binding {

std::expected<Bound, std::string> bind(const OneSlot& one_slot) {
    // An invalid reel number stops here with the model's own error text.
    auto reel = tessal_reel::ReelId::make(one_slot.reel);
    if (!reel) return std::unexpected(reel.error().text());
    auto revision = tessal_store::card_sets::CardSetRevision::make(
        *tessal_store::card_sets::Revision::make(1), {{one_slot.slot, *reel, 0}}, one_slot.settings);
    if (!revision) return std::unexpected(revision.error().text());
    tessal_card::plan::types::CardSetRevision record{one_slot.set.to_hex(), 1,
                                                     tessal_platform::to_hex(revision->digest())};
    return Bound{std::move(*revision), std::move(record)};
}

bool binds(const OneSlot& one_slot, const tessal_card::plan::types::CardSetRevision& record) {
    auto bound = bind(one_slot);
    // A slot whose binding fails never binds any record.
    return bound && bound->record == record;
}

std::optional<SettingsProfile> profile(const settings::Profile& draft) {
    // An empty draft gives no profile, so the binding carries no settings.
    if (draft.entries.empty()) return std::nullopt;
    return SettingsProfile("MG204", settings::engine_entries(draft));
}

}  // namespace tessal_host::protocol::write::binding
