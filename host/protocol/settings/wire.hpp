#pragma once
// The value types a settings draft is made of, as the wire carries them in
// both directions: the twelve keys of the module's `options.txt`, a value
// text, a chord ratio in canonical text and a chord's direction, and one
// entry of a profile. Each has its strict reader, its writer and the schema
// the contract publishes for it.
#include "host/protocol/common/read.hpp"
#include "host/schema.hpp"
#include "morphagene/options/ratio.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_host::protocol::settings::wire {

using tessal_platform::json::Writer;
using schema::Generator;
using schema::Json;
template <class T>
using Read = common::read::Read<T>;
using Value = common::read::Value;

// One of the twelve keys of firmware MG204, numbered 0 to 11 in catalog order.
class SettingKey {
public:
    static constexpr std::size_t count = 12;
    static constexpr std::array<std::string_view, count> names = {
        "vsop", "inop", "pmin", "omod", "gnsm", "rsop", "pmod", "ckop", "cvop", "mcr1", "mcr2", "mcr3",
    };

    // The key whose four-letter name is exactly `name` (letter case counts).
    static std::optional<SettingKey> from_name(std::string_view name);
    // The key of number `n`, 0 to 11.
    static constexpr SettingKey at(std::size_t n) { return SettingKey(static_cast<std::uint8_t>(n)); }

    std::uint8_t number() const { return number_; }
    std::string_view name() const { return names[number_]; }
    auto operator<=>(const SettingKey&) const = default;

private:
    constexpr explicit SettingKey(std::uint8_t n) : number_(n) {}
    std::uint8_t number_;
};

// Which way a chord note plays: the sign of its ratio.
enum class Direction : std::uint8_t { forward = 0, reverse = 1 };
std::string_view name(Direction d);

// A chord ratio: a signed count of hundred-thousandths, magnitude 6,250 to
// 1,600,000, negative for a note that plays in reverse.
using Ratio = tessal_morphagene::options::ratio::ChordRatio;

// A value as the musician or the engine writes it: 0 to 32 bytes of printable
// ASCII. Whether it suits its key is the settings engine's judgement.
class ValueText {
public:
    static constexpr std::size_t most_bytes = 32;
    static bool valid(std::string_view text);
    static std::optional<ValueText> make(std::string text);
    const std::string& str() const { return text_; }
    bool operator==(const ValueText&) const = default;

private:
    explicit ValueText(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// One key and a value text, as a profile names it.
struct ProfileEntry {
    SettingKey key;
    ValueText value;
    bool operator==(const ProfileEntry&) const = default;
};

// Readers: a JSON string naming the key or direction exactly; a string the
// chord-ratio parser takes; a string of at most 32 printable ASCII bytes; an
// object of exactly `key` and `value`.
Read<SettingKey> read_setting_key(const Value& v);
Read<Direction> read_direction(const Value& v);
Read<Ratio> read_ratio(const Value& v);
Read<ValueText> read_value_text(const Value& v);
Read<ProfileEntry> read_profile_entry(const Value& v);

// The canonical text of a ratio: "-" when negative, the whole part without
// leading zeros, a point and exactly five decimals.
std::string ratio_text(Ratio r);

// Writers of the bare values.
void write(Writer& w, SettingKey key);
void write(Writer& w, Direction d);
void write_ratio(Writer& w, Ratio r);
void write(Writer& w, const ProfileEntry& entry);

// Member writers shared with the domains that carry settings drafts.
void member_key(Writer& w, SettingKey key);
void member_ratio(Writer& w, std::string_view name, Ratio r);

// The `$ref` of each definition, registering it on first use.
Json setting_key_schema(Generator& gen);
Json direction_schema(Generator& gen);
Json ratio_schema(Generator& gen);
Json value_text_schema(Generator& gen);
Json profile_entry_schema(Generator& gen);

}  // namespace tessal_host::protocol::settings::wire
