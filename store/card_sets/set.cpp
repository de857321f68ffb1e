/*
 * Applies edits to a card set's current revision. Each edit checks its own preconditions against
 * the current assignments, builds a whole new assignment list and hands it to commit. commit
 * validates the list through CardSetRevision::make under the next number and only then advances.
 * An edit reports no revision when the result matches the current content, and a refusal leaves
 * the set unchanged.
 */
#include "store/card_sets/set.hpp"

#include <fmt/format.h>

#include <limits>

namespace tessal_store::card_sets::set {
namespace {

// Wraps any refusal variant so each edit can return it directly as the error of an EditResult.
std::unexpected<EditRefusal> refuse(auto variant) { return std::unexpected(EditRefusal{std::move(variant)}); }

}  // namespace

std::string EditRefusal::text() const {
    struct Text {
        std::string operator()(const SlotTaken& r) const {
            return fmt::format("{} already holds reel {}.", r.slot.text(), r.reel.text());
        }
        std::string operator()(const SlotEmpty& r) const { return fmt::format("{} holds no reel.", r.slot.text()); }
        std::string operator()(const ReelPlaced& r) const {
            return fmt::format("Reel {} is already in {}.", r.reel.text(), r.slot.text());
        }
        std::string operator()(const Model& r) const { return r.refusal.text() + "."; }
        std::string operator()(const RevisionsExhausted&) const {
            return "This card set has used every revision number.";
        }
    };
    return std::visit(Text{}, value);
}

std::optional<CardSet> CardSet::restore(CardSetId id, CardSetName name, CardSetRevision revision,
                                        std::uint64_t next) {
    // The next number must be above the current revision's number, so a restored set never
    // reissues a number; a next of 0 is therefore always refused.
    if (next <= revision.revision().get()) return std::nullopt;
    return CardSet(id, std::move(name), std::move(revision), next);
}

EditResult CardSet::commit(std::vector<Assignment> assignments, std::optional<SettingsProfile> settings) {
    // next_ is above the current number, which is at least 1, so Revision::make cannot return none
    // here.
    auto built = CardSetRevision::make(*Revision::make(next_), std::move(assignments), std::move(settings));
    if (!built) return refuse(EditRefusal::Model{std::move(built.error())});
    // Content is compared without the numbers: an edit that lands on the same assignments and
    // profile leaves next_ unused.
    if (built->same_content(revision_)) return std::nullopt;
    // Checked after the no-op test, so a set at the last number still accepts edits that change
    // nothing; incrementing past the maximum would wrap to 0.
    if (next_ == std::numeric_limits<std::uint64_t>::max()) return refuse(EditRefusal::RevisionsExhausted{});
    revision_ = std::move(*built);
    ++next_;
    return revision_.revision();
}

EditResult CardSet::assign(Slot slot, ReelId reel) {
    if (const Assignment* held = revision_.at(slot)) {
        // Assigning a slot the reel it already holds is a no-op, not a refusal.
        if (held->reel == reel) return std::nullopt;
        return refuse(EditRefusal::SlotTaken{slot, held->reel});
    }
    for (const Assignment& a : revision_.assignments())
        if (a.reel == reel) return refuse(EditRefusal::ReelPlaced{reel, a.slot});
    auto list = revision_.assignments();
    list.push_back(Assignment{slot, reel, 0});
    return commit(std::move(list));
}

EditResult CardSet::unassign(Slot slot) {
    if (!revision_.at(slot)) return refuse(EditRefusal::SlotEmpty{slot});
    auto list = revision_.assignments();
    std::erase_if(list, [&](const Assignment& a) { return a.slot == slot; });
    return commit(std::move(list));
}

EditResult CardSet::move_to(Slot from, Slot to) {
    if (!revision_.at(from)) return refuse(EditRefusal::SlotEmpty{from});
    // Checked after the empty test, so moving an empty slot to itself is still refused.
    if (from == to) return std::nullopt;
    if (const Assignment* there = revision_.at(to)) return refuse(EditRefusal::SlotTaken{to, there->reel});
    auto list = revision_.assignments();
    for (Assignment& a : list)
        if (a.slot == from) a.slot = to;
    return commit(std::move(list));
}

EditResult CardSet::swap(Slot a, Slot b) {
    const bool a_held = revision_.at(a) != nullptr;
    const bool b_held = revision_.at(b) != nullptr;
    // When both slots are empty, the refusal names slot a.
    if (!a_held && !b_held) return refuse(EditRefusal::SlotEmpty{a});
    // With one side empty the swap becomes a move, so the reservation stays with its reel.
    if (!a_held) return move_to(b, a);
    if (!b_held) return move_to(a, b);
    auto list = revision_.assignments();
    for (Assignment& x : list) {
        if (x.slot == a)
            x.slot = b;
        else if (x.slot == b)
            x.slot = a;
    }
    return commit(std::move(list));
}

EditResult CardSet::make_contiguous() {
    auto list = revision_.assignments();
    std::uint32_t k = 1;
    // The list is already in slot order from make, so reels keep their relative order: slots 2, 5
    // and 9 become 1, 2 and 3.
    for (Assignment& a : list) a.slot = *Slot::from_number(k++);
    return commit(std::move(list));
}

EditResult CardSet::reserve(Slot slot, std::uint32_t frames) {
    if (!revision_.at(slot)) return refuse(EditRefusal::SlotEmpty{slot});
    // Gives the same model refusal that commit would return from make for this slot and frame
    // count.
    if (frames > revision::max_reel_frames)
        return refuse(EditRefusal::Model{ModelRefusal{ModelRefusal::ReservationTooLarge{frames, slot}}});
    auto list = revision_.assignments();
    for (Assignment& a : list)
        if (a.slot == slot) a.reserve_frames = frames;
    return commit(std::move(list));
}

EditResult CardSet::set_settings(std::optional<SettingsProfile> profile) {
    return commit(revision_.assignments(), std::move(profile));
}

bool CardSet::rename(CardSetName name) {
    // An equal name reports no change; renaming never touches the revision or next_.
    if (name == name_) return false;
    name_ = std::move(name);
    return true;
}

}  // namespace tessal_store::card_sets::set
