/*
 * Maps the 32 slot numbers to one-character codes and "mg<code>.wav" file names through the codes
 * string, where position i holds the code of slot i+1. from_code folds ASCII capitals only.
 * of_file_name folds the whole name's ASCII case, strips "mg" and ".wav", and requires exactly one
 * well-formed UTF-8 character between them.
 */
#include "morphagene/slot.hpp"

#include "platform/utf8.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::slot {

namespace {

// Codes: '1' to '9' are slots 1 to 9, 'a' is slot 10 and 'w' is slot 32.
constexpr std::string_view codes = "123456789abcdefghijklmnopqrstuvw";

// The one character that fills `bytes` exactly; none when the bytes are not
// exactly one well-formed character.
std::optional<char32_t> single_scalar(std::string_view bytes) {
    std::size_t pos = 0;
    char32_t value = 0;
    // Decoding must succeed and consume every byte, so "10" or a lone lead byte gives no code.
    if (bytes.empty() || !tessal_platform::utf8::next_scalar(bytes, pos, value) || pos != bytes.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Slot> Slot::from_number(std::uint32_t number) {
    if (number < first || number > last) return std::nullopt;
    return Slot(static_cast<std::uint8_t>(number));
}

std::optional<Slot> Slot::from_code(char32_t code) {
    if (code >= U'A' && code <= U'Z') code = code - U'A' + U'a';
    // The non-ASCII check comes before narrowing to char; otherwise U+0161 would narrow to 0x61
    // and be read as 'a'.
    if (code > 0x7F) return std::nullopt;
    const auto at = codes.find(static_cast<char>(code));
    if (at == std::string_view::npos) return std::nullopt;
    return Slot(static_cast<std::uint8_t>(at + 1));
}

std::optional<Slot> Slot::of_file_name(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view rest = folded;
    if (!rest.starts_with("mg")) return std::nullopt;
    rest.remove_prefix(2);
    if (!rest.ends_with(".wav")) return std::nullopt;
    rest.remove_suffix(4);
    const auto code = single_scalar(rest);
    if (!code) return std::nullopt;
    return from_code(*code);
}

// number_ is always 1 to 32, because the only constructors used are guarded by from_number and
// from_code.
char Slot::code() const { return codes[number_ - 1]; }

std::string Slot::file_name() const { return fmt::format("mg{}.wav", code()); }

std::string Slot::text() const { return fmt::format("slot {}", number_); }

std::string Slot::debug() const { return fmt::format("Slot({})", number_); }

}  // namespace tessal_morphagene::slot
