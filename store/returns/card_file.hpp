#pragma once
// What a path on a card is: one of the module's reel slot files, its
// settings file, or anything else; and which paths are the bookkeeping that
// macOS leaves on every card it mounts. Paths are relative to the card's
// root, with "/" between folders.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tessal_store::returns::card_file {

// A reel slot, 1 to 32.
class Slot {
public:
    static std::optional<Slot> of(std::uint8_t number) {
        if (number < 1 || number > 32) return std::nullopt;
        return Slot(number);
    }
    std::uint8_t number() const { return number_; }
    auto operator<=>(const Slot&) const = default;

private:
    explicit Slot(std::uint8_t number) : number_(number) {}
    std::uint8_t number_;
};

// The slot characters, in slot order: slot 1 is "1", slot 10 is "a".
inline constexpr std::string_view slot_characters = "123456789abcdefghijklmnopqrstuvw";

struct Settings {
    bool operator==(const Settings&) const = default;
};
struct Other {
    bool operator==(const Other&) const = default;
};

struct CardFile {
    std::variant<Slot, Settings, Other> kind;

    // "mg1.wav" to "mgw.wav" in any ASCII case is a slot file, "options.txt"
    // in any ASCII case the settings file, anything else (files in folders
    // too) another file.
    static CardFile of(std::string_view path);
    bool operator==(const CardFile&) const = default;
};

// "._" files anywhere, and the root folders .Trashes, .fseventsd and
// .Spotlight-V100 (any ASCII case) with everything in them.
bool is_macos_bookkeeping(std::string_view path);

}  // namespace tessal_store::returns::card_file
