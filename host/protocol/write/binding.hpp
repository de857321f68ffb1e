#pragma once
// A write of one reel to one slot, bound to a card-set revision of its own:
// revision 1 of the process's one-slot set, holding that one assignment and
// the settings the write gives the card. A changed slot, reel or settings
// draft makes another binding.
#include "card/plan/types.hpp"
#include "host/protocol/settings/profile.hpp"
#include "morphagene/settings/profile.hpp"
#include "morphagene/slot.hpp"
#include "store/card_sets/id.hpp"
#include "store/card_sets/revision.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tessal_host::protocol::write::binding {

using tessal_morphagene::settings::profile::SettingsProfile;
using tessal_morphagene::slot::Slot;
using tessal_store::card_sets::CardSetId;

struct OneSlot {
    std::optional<SettingsProfile> settings;
    CardSetId set;
    std::uint32_t reel = 0;
    Slot slot = *Slot::from_number(1);
};

// Both halves: the card-set model's revision and the plan's binding record.
struct Bound {
    tessal_store::card_sets::CardSetRevision revision;
    tessal_card::plan::types::CardSetRevision record;
};

// The binding, or the model's words for why there is none.
std::expected<Bound, std::string> bind(const OneSlot& one_slot);
// Whether `one_slot` makes exactly this binding record.
bool binds(const OneSlot& one_slot, const tessal_card::plan::types::CardSetRevision& record);

// The draft as a profile of the module's firmware; none for an empty draft.
std::optional<SettingsProfile> profile(const settings::Profile& draft);

}  // namespace tessal_host::protocol::write::binding
