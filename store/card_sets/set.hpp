#pragma once
// A card set: its identity, its name and its current revision, with the
// edits that commit new revisions. A change takes the next number, which is
// never used twice; an edit that would change nothing uses no number.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "store/card_sets/id.hpp"
#include "store/card_sets/name.hpp"
#include "store/card_sets/revision.hpp"

namespace tessal_store::card_sets::set {

using revision::ReelId;
using revision::SettingsProfile;
using revision::Slot;

namespace refusal {
struct SlotTaken { Slot slot; ReelId reel; bool operator==(const SlotTaken&) const = default; };
struct SlotEmpty { Slot slot; bool operator==(const SlotEmpty&) const = default; };
struct ReelPlaced { ReelId reel; Slot slot; bool operator==(const ReelPlaced&) const = default; };
struct Model { ModelRefusal refusal; bool operator==(const Model&) const = default; };
struct RevisionsExhausted { bool operator==(const RevisionsExhausted&) const = default; };
}  // namespace refusal

// Why an edit changed nothing.
struct EditRefusal {
    using SlotTaken = refusal::SlotTaken;
    using SlotEmpty = refusal::SlotEmpty;
    using ReelPlaced = refusal::ReelPlaced;
    using Model = refusal::Model;
    using RevisionsExhausted = refusal::RevisionsExhausted;

    std::variant<SlotTaken, SlotEmpty, ReelPlaced, Model, RevisionsExhausted> value;

    bool operator==(const EditRefusal&) const = default;
    // The sentence the musician reads: "slot 3 already holds reel 5."
    std::string text() const;
};

// A committed revision's number, none when the edit changed nothing, or why
// it was refused.
using EditResult = std::expected<std::optional<Revision>, EditRefusal>;

class CardSet {
public:
    // None when `next` is not above the revision's number.
    static std::optional<CardSet> restore(CardSetId id, CardSetName name, CardSetRevision revision,
                                          std::uint64_t next);

    const CardSetId& id() const { return id_; }
    const CardSetName& name() const { return name_; }
    const CardSetRevision& revision() const { return revision_; }
    std::uint64_t next() const { return next_; }

    // Puts a reel in an empty slot, with no reservation.
    EditResult assign(Slot slot, ReelId reel);
    // Empties a slot.
    EditResult unassign(Slot slot);
    // Moves a slot's reel, with its reservation, to an empty slot.
    EditResult move_to(Slot from, Slot to);
    // Exchanges two slots; a reservation travels with its reel.
    EditResult swap(Slot a, Slot b);
    // Renumbers the reels 1 to n in slot order, closing every gap.
    EditResult make_contiguous();
    // Sets a slot's reservation; 0 clears it.
    EditResult reserve(Slot slot, std::uint32_t frames);
    // Names the settings profile, replacing any; none removes it.
    EditResult set_settings(std::optional<SettingsProfile> profile);

    // Whether the name changed; uses no revision number.
    bool rename(CardSetName name);

    bool operator==(const CardSet&) const = default;

private:
    CardSet(CardSetId id, CardSetName name, CardSetRevision revision, std::uint64_t next)
        : id_(id), name_(std::move(name)), revision_(std::move(revision)), next_(next) {}

    // Builds the revision of `next`, and makes it current unless it says what
    // the current one says.
    EditResult commit(std::vector<Assignment> assignments, std::optional<SettingsProfile> settings);
    // The current assignments and profile, for an edit that keeps the profile.
    EditResult commit(std::vector<Assignment> assignments) { return commit(std::move(assignments), revision_.settings()); }

    CardSetId id_;
    CardSetName name_;
    CardSetRevision revision_;
    std::uint64_t next_;
};

}  // namespace tessal_store::card_sets::set

namespace tessal_store::card_sets {
using set::CardSet;
using set::EditRefusal;
using set::EditResult;
}  // namespace tessal_store::card_sets
