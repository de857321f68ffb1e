#pragma once
// What a firmware reads from options.txt: its keys with their kinds and
// limits, display order, groups, defaults and built-in profiles; the value of
// one setting with its canonical text, and the rules every check of a value
// follows.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "morphagene/options/ratio.hpp"

namespace tessal_morphagene::options::profile {

enum class ValueKind : std::uint8_t { Choice = 0, Chord = 1 };

enum class Group : std::uint8_t { Playback = 0, Recording = 1, OrganizeAndCv = 2, MorphChord = 3 };

struct KeySpec {
    std::string_view key;
    ValueKind kind = ValueKind::Choice;
    std::uint8_t max = 0;  // the largest digit of a choice; 0 for a chord
};

struct CatalogEntry {
    std::string_view key;
    std::string_view default_text;  // canonical text of the default value
    Group group = Group::Playback;
};

struct BuiltinSetting {
    std::string_view key;
    std::string_view value;
};

struct Builtin {
    std::string_view id;
    std::span<const BuiltinSetting> entries;
};

struct FirmwareProfile {
    std::string_view name;
    std::span<const KeySpec> keys;        // catalog order
    std::span<const Group> groups;        // display order
    std::span<const CatalogEntry> entries;  // display order
    std::span<const Builtin> builtins;

    // The key spelled byte for byte as given, or null.
    const KeySpec* key(std::string_view name) const;
    bool has_entry(std::string_view key) const;
};

struct Choice {
    std::uint8_t digit = 0;
    bool operator==(const Choice&) const = default;
};

struct SettingValue {
    std::variant<Choice, ratio::ChordRatio> value;

    std::string to_text() const;
    bool operator==(const SettingValue&) const = default;
};

inline constexpr std::string_view kSingleDigitReason = "expected a single digit";
inline constexpr std::string_view kChoiceZerosReason = "leading zeros and -0 are not canonical";

// Why a value text was not accepted: with a reason it is invalid, without one
// it is well formed but out of the key's range.
struct ValueProblem {
    std::optional<std::string_view> reason;

    bool out_of_range() const { return !reason.has_value(); }
    bool operator==(const ValueProblem&) const = default;
};

std::expected<SettingValue, ValueProblem> check_value(const KeySpec& spec, std::string_view text);

// The range a refusal names: "0 to 2", or the chord range.
std::string allowed_text(const KeySpec& spec);

}  // namespace tessal_morphagene::options::profile
