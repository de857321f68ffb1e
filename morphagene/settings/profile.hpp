#pragma once
// A settings profile: a musician's choice of module settings kept apart from
// any file, read strictly from its JSON form, and the checks of its entries
// against a firmware's catalog.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morphagene/options/profile.hpp"
#include "morphagene/settings/issue.hpp"

namespace tessal_morphagene::settings::profile {

using options::profile::FirmwareProfile;
using options::profile::KeySpec;

inline constexpr std::uint32_t kSchema = 1;
inline constexpr std::size_t kJsonLimit = 16'384;

struct ProfileEntry {
    std::string key;
    std::string value;
    bool operator==(const ProfileEntry&) const = default;
};

struct ProfileError {
    enum class Kind : std::uint8_t { Invalid = 0, TooLarge = 1, NewerSchema = 2, WrongFirmware = 3, Entries = 4 };
    Kind kind = Kind::Invalid;
    std::uint32_t found = 0;             // NewerSchema
    std::vector<issue::Issue> issues;    // Entries

    std::string text() const;
    bool operator==(const ProfileError&) const = default;
};

struct SettingsProfile {
    // Schema 1, holding the name and the entries as given; not judged here.
    SettingsProfile(std::string firmware, std::vector<ProfileEntry> entries);

    // Reads the object form {"schema","firmware","settings"} or the array
    // form [schema, firmware, settings]; entries are {"key","value"} objects
    // or [key, value] arrays. Never gives a profile whose entries are faulty.
    static std::expected<SettingsProfile, ProfileError> from_json(std::string_view text,
                                                                  const FirmwareProfile& firmware);

    std::uint32_t schema = kSchema;
    std::string firmware;
    std::vector<ProfileEntry> entries;

    bool operator==(const SettingsProfile&) const = default;
};

// The entry's own problem, judged against the firmware's keys: unknown key,
// a key an earlier entry already set, a malformed or out-of-range value.
std::optional<issue::EntryIssue> entry_issue(std::span<const ProfileEntry> entries, std::size_t index,
                                             std::span<const KeySpec> keys);

// One Entry issue per faulty entry, in entry order; empty when all are good.
std::vector<issue::Issue> check_entries(std::span<const ProfileEntry> entries,
                                        const FirmwareProfile& firmware);

}  // namespace tessal_morphagene::settings::profile
