/*
 * Holds the constant catalog for one firmware profile: twelve key specs with their value kind and
 * limit, four display groups, twelve catalog entries giving each key a default text and group, and
 * a single built-in setting list named firmware_defaults. The profile object at the end ties these
 * arrays together under its name, and every value is fixed at compile time.
 */
#pragma once
// The catalog of firmware MG204: the twelve keys it reads from options.txt,
// how they are shown and grouped, their defaults and the one built-in
// profile. Constant data, shared by every thread without a lock.
#include <array>

#include "morphagene/options/profile.hpp"

namespace tessal_morphagene::settings::catalog {

using options::profile::Builtin;
using options::profile::BuiltinSetting;
using options::profile::CatalogEntry;
using options::profile::FirmwareProfile;
using options::profile::Group;
using options::profile::KeySpec;
using options::profile::ValueKind;

// For Choice keys the number is the highest allowed index, so vsop takes 0, 1 or 2; Chord keys
// carry 0 here and take a ratio instead.
inline constexpr std::array<KeySpec, 12> kMg204Keys{{
    {"vsop", ValueKind::Choice, 2},
    {"inop", ValueKind::Choice, 1},
    {"pmin", ValueKind::Choice, 1},
    {"omod", ValueKind::Choice, 1},
    {"gnsm", ValueKind::Choice, 1},
    {"rsop", ValueKind::Choice, 1},
    {"pmod", ValueKind::Choice, 2},
    {"ckop", ValueKind::Choice, 2},
    {"cvop", ValueKind::Choice, 1},
    {"mcr1", ValueKind::Chord, 0},
    {"mcr2", ValueKind::Chord, 0},
    {"mcr3", ValueKind::Chord, 0},
}};

inline constexpr std::array<Group, 4> kMg204Groups{
    Group::Playback, Group::Recording, Group::OrganizeAndCv, Group::MorphChord};

// Listed in display order, group by group, which differs from the key order above.
inline constexpr std::array<CatalogEntry, 12> kMg204Entries{{
    {"vsop", "0", Group::Playback},
    {"pmod", "0", Group::Playback},
    {"ckop", "0", Group::Playback},
    {"gnsm", "0", Group::Playback},
    {"inop", "0", Group::Recording},
    {"rsop", "0", Group::Recording},
    {"omod", "0", Group::OrganizeAndCv},
    {"pmin", "0", Group::OrganizeAndCv},
    {"cvop", "0", Group::OrganizeAndCv},
    {"mcr1", "2.00000", Group::MorphChord},
    {"mcr2", "1.50000", Group::MorphChord},
    {"mcr3", "1.33333", Group::MorphChord},
}};

// Matches the defaults in kMg204Entries key for key; nothing here links the two tables, so a
// default changed in one must be changed in the other.
inline constexpr std::array<BuiltinSetting, 12> kFirmwareDefaults{{
    {"vsop", "0"},
    {"pmod", "0"},
    {"ckop", "0"},
    {"gnsm", "0"},
    {"inop", "0"},
    {"rsop", "0"},
    {"omod", "0"},
    {"pmin", "0"},
    {"cvop", "0"},
    {"mcr1", "2.00000"},
    {"mcr2", "1.50000"},
    {"mcr3", "1.33333"},
}};

inline constexpr std::array<Builtin, 1> kMg204Builtins{{
    {"firmware_defaults", kFirmwareDefaults},
}};

inline constexpr FirmwareProfile MG204{
    "MG204", kMg204Keys, kMg204Groups, kMg204Entries, kMg204Builtins,
};

}  // namespace tessal_morphagene::settings::catalog
