/*
 * Turns plain numbers into the store's slot, reel, revision, profile and card-set values for
 * tests. Each builder dereferences its factory's result without checking it, so callers pass only
 * valid inputs. card_set restores a set from Placed entries through revision_of and assignments,
 * and slots_of reads back the slot numbers of its current revision.
 */
#pragma once
// Short builders for card-set tests.
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "store/card_sets/set.hpp"

namespace tessal_store::card_sets::testing {

using tessal_morphagene::settings::profile::ProfileEntry;
using tessal_morphagene::settings::profile::SettingsProfile;
using tessal_morphagene::slot::Slot;
using tessal_reel::ReelId;

inline Slot slot(std::uint32_t n) { return *Slot::from_number(n); }
inline ReelId reel(std::uint64_t n) { return ReelId::issued(n); }
inline Revision rev(std::uint64_t n) { return *Revision::make(n); }

// One reel placed in a slot by number; the reservation defaults to 0 frames.
struct Placed {
    std::uint32_t slot;
    std::uint64_t reel;
    std::uint32_t reserve = 0;
};

inline std::vector<Assignment> assignments(std::initializer_list<Placed> placed) {
    std::vector<Assignment> out;
    for (const Placed& p : placed) out.push_back(Assignment{slot(p.slot), reel(p.reel), p.reserve});
    return out;
}

// The firmware defaults to "MG204"; the set tests pass "MG205" to get the firmware-mismatch
// refusal.
inline SettingsProfile profile(std::vector<ProfileEntry> entries, std::string firmware = "MG204") {
    return SettingsProfile(std::move(firmware), std::move(entries));
}

inline CardSetRevision revision_of(std::uint64_t number, std::initializer_list<Placed> placed,
                                std::optional<SettingsProfile> settings = std::nullopt) {
    return *CardSetRevision::make(rev(number), assignments(placed), std::move(settings));
}

// The defaults, revision 1 and next 2, keep next above the revision as restore requires.
inline CardSet card_set(std::initializer_list<Placed> placed, std::uint64_t number = 1, std::uint64_t next = 2,
                        std::string name = "Live set") {
    return *CardSet::restore(CardSetId({}), *CardSetName::make(name), revision_of(number, placed), next);
}

// Slot numbers of the current revision, in order.
inline std::vector<std::uint32_t> slots_of(const CardSet& set) {
    std::vector<std::uint32_t> out;
    for (const Assignment& a : set.revision().assignments()) out.push_back(a.slot.number());
    return out;
}

}  // namespace tessal_store::card_sets::testing
