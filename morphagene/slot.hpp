#pragma once
// The module's 32 reel slots: each has a one-character code and a fixed file
// name in the card's root folder ("mg1.wav" … "mg9.wav", "mga.wav" … "mgw.wav").
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_morphagene::slot {

class Slot {
public:
    static constexpr std::uint8_t first = 1;
    static constexpr std::uint8_t last = 32;

    // The slot of a number already known to lie in 1 to 32; none otherwise.
    static std::optional<Slot> from_number(std::uint32_t number);
    // The slot whose code is this character (ASCII capitals fold to small
    // letters); none for every other character, "0" and x to z included.
    static std::optional<Slot> from_code(char32_t code);
    // The slot whose file this name is, in any mix of ASCII case.
    static std::optional<Slot> of_file_name(std::string_view name);

    std::uint8_t number() const { return number_; }
    char code() const;
    std::string file_name() const;
    // "slot 10": the number, never the code.
    std::string text() const;
    // "Slot(10)".
    std::string debug() const;

    friend constexpr auto operator<=>(Slot, Slot) = default;

private:
    explicit constexpr Slot(std::uint8_t number) : number_(number) {}
    std::uint8_t number_;
};

}  // namespace tessal_morphagene::slot
