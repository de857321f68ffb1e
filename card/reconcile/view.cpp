/*
 * Decides which root names reconciliation reads and hashes: any name that maps to a plan target,
 * or any name that begins with the temporaries' prefix in any ASCII case.
 */
#include "card/reconcile/view.hpp"

#include "card/journal/facts.hpp"
#include "card/plan/slot.hpp"

namespace tessal_card::reconcile::view {

bool hashed(std::string_view name) {
    if (plan::slot::Target::of_file_name(name)) return true;
    return name.size() >= temp_prefix.size() &&
           journal::facts::same_ignoring_case(name.substr(0, temp_prefix.size()), temp_prefix);
}

}  // namespace tessal_card::reconcile::view
