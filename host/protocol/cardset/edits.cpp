/*
 * Turns card-set model refusals and name errors into the window's Reason codes, and builds the
 * starting assignments for a filled set.
 */
#include "host/protocol/cardset/edits.hpp"

#include "reel/overload.hpp"

namespace tessal_host::protocol::cardset::edits {

namespace er = tessal_store::card_sets::set::refusal;
using tessal_reel::Overload;
using wire::Code;
using wire::Reason;

std::expected<CardSetName, Reason> name(std::string_view text) {
    auto made = CardSetName::make(text);
    // A name error keeps the model's own text under the invalid code.
    if (!made) return std::unexpected(Reason::with(Code::invalid, tessal_store::card_sets::name::text(made.error())));
    return std::move(*made);
}

std::vector<tessal_store::card_sets::Assignment> fill(const std::vector<tessal_store::projects::ProjectReel>& reels) {
    std::vector<tessal_store::card_sets::Assignment> out;
    // The loop stops at whichever is smaller, the reel count or 32. With 40 reels, slots 1 to 32
    // get reels 1 to 32 and the rest are left out; every assignment reserves 0 frames.
    for (std::uint32_t n = 1; n <= reels.size() && n <= 32; ++n)
        out.push_back({*tessal_morphagene::slot::Slot::from_number(n), reels[n - 1].id(), 0});
    return out;
}

Reason invalid(const ModelRefusal& refusal) { return Reason::with(Code::invalid, refusal.text()); }

Reason refusal(const EditRefusal& refusal) {
    // Slot and reel conflicts map to their own codes, and model refusals keep their text under
    // invalid.
    return std::visit(Overload{
                          [](const er::SlotTaken&) { return Reason::plain(Code::slot_taken); },
                          [](const er::SlotEmpty&) { return Reason::plain(Code::slot_empty); },
                          [](const er::ReelPlaced&) { return Reason::plain(Code::reel_placed); },
                          [](const er::Model& m) { return invalid(m.refusal); },
                          [](const er::RevisionsExhausted&) {
                              return Reason::with(Code::invalid, "This card set has used every revision number.");
                          },
                      },
                      refusal.value);
}

}  // namespace tessal_host::protocol::cardset::edits
