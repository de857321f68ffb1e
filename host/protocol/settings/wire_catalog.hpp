#pragma once
// What the settings editor may show: the groups, each key with its kind and
// limits, and the profiles that ship with the host.
#include "host/protocol/settings/wire.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::settings::wire {

// A plain-language group of settings, in display order.
enum class GroupId : std::uint8_t { playback = 0, recording = 1, organize_and_cv = 2, morph_chord = 3 };

// The kind of value a key holds, with its limits (tag `kind`).
namespace key_kind {
struct Choice {
    std::uint8_t max = 0;
    std::uint8_t default_digit = 0;
    bool operator==(const Choice&) const = default;
};
struct Chord {
    std::uint32_t min_hundred_thousandths = 0;
    std::uint32_t max_hundred_thousandths = 0;
    std::int32_t max_semitones = 0;
    Ratio default_ratio;
    bool operator==(const Chord&) const = default;
};
}  // namespace key_kind
using KeyKind = std::variant<key_kind::Choice, key_kind::Chord>;

struct KeyInfo {
    SettingKey key;
    GroupId group = GroupId::playback;
    KeyKind kind;
    bool operator==(const KeyInfo&) const = default;
};

enum class BuiltinId : std::uint8_t { firmware_defaults = 0 };

struct BuiltinInfo {
    BuiltinId id = BuiltinId::firmware_defaults;
    std::vector<ProfileEntry> entries;  // at most 16
    bool operator==(const BuiltinInfo&) const = default;
};

std::string_view name(GroupId g);
std::string_view name(BuiltinId b);

void write(Writer& w, GroupId g);
void write(Writer& w, const KeyInfo& k);
void write(Writer& w, const BuiltinInfo& b);

Json group_id_schema(Generator& gen);
Json key_info_schema(Generator& gen);
Json key_kind_schema(Generator& gen);
Json builtin_info_schema(Generator& gen);
Json builtin_id_schema(Generator& gen);

}  // namespace tessal_host::protocol::settings::wire
