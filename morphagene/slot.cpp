#include "morphagene/slot.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::slot {

namespace {

constexpr std::string_view codes = "123456789abcdefghijklmnopqrstuvw";

// Decodes one UTF-8 scalar value that must fill `bytes` exactly; none when the
// bytes are not exactly one well-formed character.
std::optional<char32_t> single_scalar(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    std::size_t len = 0;
    char32_t value = 0;
    if (b0 < 0x80) {
        len = 1;
        value = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (bytes.size() != len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((len == 3 && value < 0x800) || (len == 4 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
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

char Slot::code() const { return codes[number_ - 1]; }

std::string Slot::file_name() const { return fmt::format("mg{}.wav", code()); }

std::string Slot::text() const { return fmt::format("slot {}", number_); }

std::string Slot::debug_text() const { return fmt::format("Slot({})", number_); }

}  // namespace tessal_morphagene::slot
