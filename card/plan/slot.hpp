#pragma once
// The files of a card's root that a write touches, and the token of one
// publish run.
//
// A `Target` is a reel slot's file ("mg1.wav" .. "mgw.wav") or the module's
// "options.txt". Targets order reels by slot, then the settings file: the
// order in which a plan lists its targets and the engine publishes them.
//
// A `Token` is twelve lowercase hexadecimal digits drawn fresh for every run;
// the run's temporaries on the card carry it in their names.
#include "card/plan/strict.hpp"
#include "morphagene/slot.hpp"
#include "platform/json_writer.hpp"

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tessal_card::plan::slot {

using tessal_morphagene::slot::Slot;

class Target {
public:
    static Target reel(Slot slot) { return Target(slot.number()); }
    static Target settings() { return Target(settings_code); }

    bool is_settings() const { return code_ == settings_code; }
    // The slot of a reel target; none for the settings target.
    std::optional<Slot> slot() const;

    // The name on the card: "options.txt", or "mg" + slot code + ".wav" in
    // lowercase. The display text is the same.
    std::string file_name() const;
    // The target a root file name stands for, in any ASCII case; none for
    // every other name, a name with a folder part included.
    static std::optional<Target> of_file_name(std::string_view name);

    // Reels by slot, then the settings file.
    friend constexpr auto operator<=>(Target, Target) = default;

private:
    static constexpr std::uint8_t settings_code = 33;  // after every slot
    explicit constexpr Target(std::uint8_t code) : code_(code) {}
    std::uint8_t code_;
};

std::ostream& operator<<(std::ostream& out, Target target);

// {"kind":"reel","slot":N} or {"kind":"settings"}.
void write(tessal_platform::json::Writer& out, Target target);
strict::Read<Target> read_target(const strict::Value& value);

class Token {
public:
    // Twelve zeros; a real run's token comes from `from_bytes`.
    Token() { digits_.fill('0'); }
    // Two lowercase digits per byte, in order.
    static Token from_bytes(std::span<const std::uint8_t, 6> bytes);
    // Exactly twelve characters "0"-"9", "a"-"f"; none otherwise.
    static std::optional<Token> parse(std::string_view text);

    std::string_view text() const { return {digits_.data(), digits_.size()}; }
    friend bool operator==(const Token&, const Token&) = default;

private:
    std::array<char, 12> digits_{};
};

inline constexpr std::string_view not_a_token = "a token is twelve lowercase hex digits";

void write(tessal_platform::json::Writer& out, const Token& token);
strict::Read<Token> read_token(const strict::Value& value);

}  // namespace tessal_card::plan::slot

template <>
struct fmt::formatter<tessal_card::plan::slot::Target> : fmt::formatter<std::string_view> {
    // The file name as it is: a caller's width or fill does not apply.
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    auto format(tessal_card::plan::slot::Target target, fmt::format_context& ctx) const {
        auto name = target.file_name();
        return std::copy(name.begin(), name.end(), ctx.out());
    }
};
