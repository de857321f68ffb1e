#pragma once
// `Profile`, the settings draft: the keys to change and their new values, only
// those, at most 16 entries in the order the client gave them. The `settings`
// domain's preview, the `write` domain's prepare and publish and the card-set
// edit all carry one and read it with `read_profile`.
//
// The reader judges the shape only: each entry names one of the twelve keys
// and a value text of at most 32 printable bytes. Two entries for one key, a
// value that is not canonical or out of range, are the settings engine's
// problems, reported where the profile is used (`engine_entries` hands the
// draft to the engine).
#include "host/protocol/settings/wire.hpp"
#include "morphagene/settings/profile.hpp"

#include <span>
#include <vector>

namespace tessal_host::protocol::settings {

struct Profile {
    static constexpr std::size_t most_entries = 16;
    std::vector<wire::ProfileEntry> entries;
    bool operator==(const Profile&) const = default;
};

// A JSON array of `ProfileEntry` objects, read in order (the first faulty
// entry refuses the whole), then at most 16 of them.
wire::Read<Profile> read_profile(const wire::Value& v);

// The draft as the settings engine takes it: each key's four-letter name and
// its value text, in the draft's order.
std::vector<tessal_morphagene::settings::profile::ProfileEntry> engine_entries(const Profile& profile);

// The `entries` member: the list as an array of `{"key":…,"value":…}`.
void member_entries(wire::Writer& w, std::span<const wire::ProfileEntry> entries);
// The bare array, for a member the caller names.
void write(wire::Writer& w, const Profile& profile);

// The `$ref` of the "Profile" definition (an array of at most 16 entries).
wire::Json profile_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::settings
