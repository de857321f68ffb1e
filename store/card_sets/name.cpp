/*
 * Validates card-set names. make decodes the UTF-8 text scalar by scalar and counts UTF-16 units
 * as it goes. It then applies the length, malformation, control and edge white-space tests in turn
 * and returns the first refusal. text gives the sentence for each refusal.
 */
#include "store/card_sets/name.hpp"

#include <vector>

#include "platform/utf8.hpp"

namespace tessal_store::card_sets::name {
namespace {

// Covers the C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space characters.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string text(NameRefusal refusal) {
    switch (refusal) {
        case NameRefusal::Empty: return "A card set needs a name.";
        case NameRefusal::TooLong: return "A card set's name is at most 48 characters.";
        case NameRefusal::ControlCharacter: return "A card set's name cannot hold control characters.";
        case NameRefusal::EdgeSpace: return "A card set's name cannot start or end with a space.";
    }
    return {};
}

std::expected<CardSetName, NameRefusal> CardSetName::make(std::string_view text) {
    if (text.empty()) return std::unexpected(NameRefusal::Empty);
    std::vector<char32_t> chars;
    bool malformed = false;
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        if (!tessal_platform::utf8::next_scalar(text, pos, c)) {
            malformed = true;
            // An undecodable byte is skipped alone and counted as one unit, so a long malformed
            // text still reports TooLong first.
            ++pos;
            ++units;
            continue;
        }
        // Scalars from U+10000 up take a surrogate pair, so 24 of them already make 48 units.
        units += c >= 0x10000 ? 2 : 1;
        chars.push_back(c);
    }
    if (units > max_utf16_units) return std::unexpected(NameRefusal::TooLong);
    if (malformed) return std::unexpected(NameRefusal::ControlCharacter);
    for (char32_t c : chars)
        if (is_control(c)) return std::unexpected(NameRefusal::ControlCharacter);
    // chars is never empty here, because a non-empty text either decodes at least one scalar or
    // was malformed and returned above. A tab fails the control test before it reaches this one.
    if (is_white_space(chars.front()) || is_white_space(chars.back())) return std::unexpected(NameRefusal::EdgeSpace);
    return CardSetName(std::string(text));
}

}  // namespace tessal_store::card_sets::name
