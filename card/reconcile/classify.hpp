#pragma once
// The rules that judge what a card holds of a plan, from the plan, its
// journal's facts and one look at the card's root. Reads nothing itself and
// cannot fail.
#include "card/journal/facts.hpp"
#include "card/plan/types.hpp"
#include "card/reconcile/outcome.hpp"
#include "card/reconcile/view.hpp"

namespace tessal_card::reconcile::classify {

outcome::Reconciliation classify(const plan::types::WritePlan& plan, const journal::facts::Facts& facts,
                                 const view::View& view);

}  // namespace tessal_card::reconcile::classify
