#pragma once
// A card set's name, exactly as the musician gave it: 1 to 48 UTF-16 units,
// no control character, no white space at either end.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessal_store::card_sets::name {

// Why a name is not valid; the first test that fails, in this order.
enum class NameRefusal : std::uint8_t { Empty, TooLong, ControlCharacter, EdgeSpace };

// The sentence the musician reads: "A card set needs a name."
std::string text(NameRefusal refusal);

inline constexpr std::size_t max_utf16_units = 48;

class CardSetName {
public:
    // The text must be UTF-8; a malformed sequence counts as a control
    // character, so such a text never becomes a name.
    static std::expected<CardSetName, NameRefusal> make(std::string_view text);

    const std::string& text() const { return text_; }
    bool operator==(const CardSetName&) const = default;

private:
    explicit CardSetName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace tessal_store::card_sets::name

namespace tessal_store::card_sets {
using name::CardSetName;
using name::NameRefusal;
}  // namespace tessal_store::card_sets
