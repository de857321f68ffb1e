#pragma once
// Gaps in a card's slots. On its next mount the module renumbers the reels
// of a card so that they fill slots 1, 2, 3… in order; a gap below the
// highest occupied slot means that the reels above it will move.
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "morphagene/slot.hpp"

namespace tessal_store::card_sets::plan::contiguity {

using tessal_morphagene::slot::Slot;

struct Gap {
    std::vector<Slot> missing;                  // empty slots below the highest occupied one, ascending
    std::vector<std::pair<Slot, Slot>> moves;   // (from, to), ascending by from
    bool operator==(const Gap&) const = default;
};

// None when no slot is occupied or none is missing below the highest.
std::optional<Gap> gap(const std::set<Slot>& occupied);

}  // namespace tessal_store::card_sets::plan::contiguity
