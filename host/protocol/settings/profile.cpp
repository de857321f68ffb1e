/*
 * Reads a profile array through the shared list reader with the 16-entry limit and hands it to the
 * engine as plain name and text pairs. It writes the profile either as the bare array or as the
 * `entries` member, and the schema states the same limit.
 */
#include "host/protocol/settings/profile.hpp"

#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::settings {

wire::Read<Profile> read_profile(const wire::Value& v) {
    TESSAL_READ(entries,
                common::read::list<wire::ProfileEntry>(v, Profile::most_entries, "Profile", wire::read_profile_entry));
    return Profile{std::move(entries)};
}

std::vector<tessal_morphagene::settings::profile::ProfileEntry> engine_entries(const Profile& profile) {
    std::vector<tessal_morphagene::settings::profile::ProfileEntry> out;
    out.reserve(profile.entries.size());
    for (const auto& e : profile.entries) out.push_back({std::string(e.key.name()), e.value.str()});
    return out;
}

namespace {
// Shared by `member_entries` and `write`, so both emit each entry with `wire::write` in the
// draft's order.
void write_list(wire::Writer& w, std::span<const wire::ProfileEntry> entries) {
    w.begin_array();
    for (const auto& e : entries) wire::write(w, e);
    w.end_array();
}
}  // namespace

void member_entries(wire::Writer& w, std::span<const wire::ProfileEntry> entries) {
    w.key("entries");
    write_list(w, entries);
}

void write(wire::Writer& w, const Profile& profile) { write_list(w, profile.entries); }

wire::Json profile_schema(wire::Generator& gen) {
    return gen.ref("Profile", [](wire::Generator& g) {
        return common::schema_kit::array(wire::profile_entry_schema(g), Profile::most_entries);
    });
}

}  // namespace tessal_host::protocol::settings
