#pragma once
// The stable identity of a card set: 16 bytes, ordered byte by byte, shown
// as 32 lowercase hexadecimal digits.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_order.hpp"
#include "store/identity.hpp"

namespace tessal_store::card_sets::id {

class CardSetId {
public:
    explicit constexpr CardSetId(const identity::Bytes16& bytes) : bytes_(bytes) {}

    // A new identity, unique within and across processes.
    static CardSetId generate();
    // The identity spelled by exactly 32 lowercase hexadecimal digits.
    static std::optional<CardSetId> from_hex(std::string_view text);

    const identity::Bytes16& bytes() const { return bytes_; }
    // 32 lowercase hexadecimal digits; also the display text.
    std::string to_hex() const { return identity::to_hex(bytes_); }
    std::string text() const { return to_hex(); }
    // CardSetId(00ff…)
    std::string debug() const { return "CardSetId(" + to_hex() + ")"; }

    bool operator==(const CardSetId&) const = default;
    std::strong_ordering operator<=>(const CardSetId& other) const {
        return tessal_platform::compare_bytes(bytes_, other.bytes_);
    }

private:
    identity::Bytes16 bytes_;
};

}  // namespace tessal_store::card_sets::id

namespace tessal_store::card_sets {
using id::CardSetId;
}  // namespace tessal_store::card_sets
