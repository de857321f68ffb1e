/*
 * Turns each kind of inventory error into its lower-case phrase by visiting the variant with one
 * overload per alternative. An Io error becomes its display path, a colon and the system error's
 * text, so an error at the root begins with ": ".
 */
#include "card/inventory/error.hpp"

#include <fmt/format.h>

namespace tessal_card::inventory {

std::string InventoryError::text() const {
    struct Texts {
        std::string operator()(const TooDeep& e) const {
            return fmt::format("{} is nested deeper than {} levels", e.path, e.depth);
        }
        std::string operator()(const TooManyEntries& e) const {
            return fmt::format("the volume holds more than {} files and folders", e.limit);
        }
        std::string operator()(const TooManyBytes& e) const {
            return fmt::format("the volume's files hold more than {} bytes", e.limit);
        }
        std::string operator()(const Io& e) const { return e.path + ": " + e.error.text(); }
    };
    return std::visit(Texts{}, value);
}

}  // namespace tessal_card::inventory
