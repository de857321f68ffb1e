/*
 * Gives each Outcome its words and builds the reconciliation of a journal that could not be
 * trusted: no targets or temporaries, one Damaged finding, outcome AttentionNeeded.
 */
#include "card/reconcile/outcome.hpp"

#include <array>

namespace tessal_card::reconcile::outcome {

std::string_view words(Outcome outcome) {
    static constexpr std::array<std::string_view, 5> all = {"verified", "safe to continue", "partial",
                                                            "changed destination", "attention needed"};
    // Indexes by the enumerator's value, so the array must list the words in the enum's declared
    // order, Verified through AttentionNeeded.
    return all[static_cast<std::size_t>(outcome)];
}

Reconciliation Reconciliation::damaged(std::string message) {
    Reconciliation out;
    out.findings.emplace_back(finding::Damaged{std::move(message)});
    out.outcome = Outcome::AttentionNeeded;
    return out;
}

}  // namespace tessal_card::reconcile::outcome
