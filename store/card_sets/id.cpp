/*
 * Makes card-set identities. generate passes a fixed domain string and one process-wide atomic
 * counter to identity::generate, and from_hex wraps the bytes identity::from_hex accepts.
 */
#include "store/card_sets/id.hpp"

#include <atomic>

namespace tessal_store::card_sets::id {

CardSetId CardSetId::generate() {
    static std::atomic<std::uint64_t> counter{0};
    return CardSetId(identity::generate("tessal.card-set-id", counter));
}

std::optional<CardSetId> CardSetId::from_hex(std::string_view text) {
    auto bytes = identity::from_hex(text);
    if (!bytes) return std::nullopt;
    return CardSetId(*bytes);
}

}  // namespace tessal_store::card_sets::id
