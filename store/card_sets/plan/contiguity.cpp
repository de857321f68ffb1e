/*
 * Finds the empty slots below the highest occupied one and, for each occupied slot above a gap,
 * the lower slot it lands in when reels are packed downward in order.
 */
#include "store/card_sets/plan/contiguity.hpp"

namespace tessal_store::card_sets::plan::contiguity {

std::optional<Gap> gap(const std::set<Slot>& occupied) {
    if (occupied.empty()) return std::nullopt;
    const std::uint8_t highest = occupied.rbegin()->number();
    Gap out;
    for (std::uint8_t n = Slot::first; n < highest; ++n) {
        const Slot s = *Slot::from_number(n);
        if (!occupied.contains(s)) out.missing.push_back(s);
    }
    if (out.missing.empty()) return std::nullopt;
    std::size_t below = 0;  // missing slots below the one looked at
    for (const Slot s : occupied) {
        while (below < out.missing.size() && out.missing[below] < s) ++below;
        // A slot drops by the count of missing slots below it: with 1, 2 and 5 occupied, 3 and 4
        // are missing, so 5 moves to 3.
        if (below > 0) out.moves.emplace_back(s, *Slot::from_number(s.number() - below));
    }
    return out;
}

}  // namespace tessal_store::card_sets::plan::contiguity
