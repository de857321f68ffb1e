/*
 * Reads and writes the card_sets member: an object whose only member is items, each a card set
 * with a hex id, a name, revision numbers, slot assignments and an optional settings profile. read
 * walks the items in file order. Each item is checked member by member and then rebuilt through
 * CardSetRevision::make and CardSet::restore, so the first failure in file order is the refusal.
 * revision is the shared rule for a positive number in a named member, used for both revisions and
 * for an assignment's reel.
 */
#include "store/projects/manifest/sets.hpp"

#include "morphagene/settings/catalog.hpp"
#include "store/card_sets/json.hpp"
#include "store/json.hpp"

namespace tessal_store::projects::manifest::sets {
namespace {

using decode::Path;
using decode::Read;
using decode::Value;
using tessal_morphagene::settings::profile::ProfileError;
using tessal_morphagene::settings::profile::SettingsProfile;
using tessal_morphagene::slot::Slot;

Read<card_sets::Assignment> read_assignment(const Value& value, const Path& at) {
    MANIFEST_TRY(f, decode::members<3>(value, at, {"slot", "reel", "reserve_frames"}));
    const Path slot_at(at, "slot");
    MANIFEST_TRY(number, decode::unsigned_int(*f[0], slot_at));
    // Numbers from 256 up are refused as too large before Slot::from_number sees them; below that,
    // it decides, e.g. 40 gives "a slot is 1 to 32".
    if (number >= 256) return decode::invalid(slot_at, "too large");
    const auto slot = Slot::from_number(static_cast<std::uint32_t>(number));
    if (!slot) return decode::invalid(slot_at, "a slot is 1 to 32");
    // The reel is read by name through revision, so it is looked up again in value and zero is
    // refused.
    MANIFEST_TRY(reel, revision(value, at, "reel"));
    const Path reserve_at(at, "reserve_frames");
    // The reservation must fit in 32 bits and then stay within max_reel_frames.
    MANIFEST_TRY(reserve, decode::narrow32(*f[2], reserve_at));
    if (reserve > card_sets::revision::max_reel_frames)
        return decode::model(reserve_at, card_sets::ModelRefusal{card_sets::ModelRefusal::ReservationTooLarge{reserve, *slot}});
    return card_sets::Assignment{*slot, tessal_reel::ReelId::issued(reel), reserve};
}

std::string profile_message(const ProfileError& error) {
    switch (error.kind) {
        case ProfileError::Kind::Invalid: return "not a settings profile";
        case ProfileError::Kind::TooLarge: return "a settings profile is at most 16 KiB";
        case ProfileError::Kind::NewerSchema:
            return "a settings profile of schema " + std::to_string(error.found) + " is newer than this build reads";
        case ProfileError::Kind::WrongFirmware: return "the profile is not for MG204";
        case ProfileError::Kind::Entries:
            return std::to_string(error.issues.size()) + " settings are not valid for MG204";
    }
    // Reached only for a kind the switch does not list.
    return "not a settings profile";
}

// Any value but null is written out again and read as a profile, through
// the same bounded reader as the file.
Read<std::optional<SettingsProfile>> read_settings(const Value& value, const Path& at) {
    if (value.is_null()) return std::nullopt;
    // Compact text with no indentation; the replace handler keeps invalid UTF-8 in a string from
    // stopping the dump.
    const std::string text = value.dump(-1, ' ', false, Value::error_handler_t::replace);
    auto profile = SettingsProfile::from_json(text, tessal_morphagene::settings::catalog::MG204);
    if (!profile) return decode::invalid(at, profile_message(profile.error()));
    return std::move(*profile);
}

Read<card_sets::CardSet> read_item(const Value& value, const Path& at) {
    MANIFEST_TRY(f, decode::members<6>(value, at, {"id", "name", "revision", "next_revision", "assignments", "settings"}));
    const Path id_at(at, "id");
    MANIFEST_TRY(id_text, decode::text(*f[0], id_at));
    const auto id = card_sets::CardSetId::from_hex(id_text);
    // from_hex decides the id; the message names 32 lowercase hexadecimal digits.
    if (!id) return decode::invalid(id_at, "not 32 lowercase hexadecimal digits");
    const Path name_at(at, "name");
    MANIFEST_TRY(name_text, decode::text(*f[1], name_at));
    auto name = card_sets::CardSetName::make(name_text);
    // The name's own error text becomes the message.
    if (!name) return decode::invalid(name_at, card_sets::name::text(name.error()));
    MANIFEST_TRY(number, revision(value, at, "revision"));
    // Both numbers must be positive; whether next is above the revision is left to restore.
    MANIFEST_TRY(next, revision(value, at, "next_revision"));
    MANIFEST_TRY(items, decode::list(*f[4], Path(at, "assignments")));
    std::vector<card_sets::Assignment> assignments;
    for (std::size_t j = 0; j < items->size(); ++j) {
        MANIFEST_TRY(a, read_assignment((*items)[j], Path(at, "assignments", j)));
        assignments.push_back(a);
    }
    MANIFEST_TRY(settings, read_settings(*f[5], Path(at, "settings")));
    auto made = card_sets::CardSetRevision::make(*card_sets::Revision::make(number), std::move(assignments),
                                                 std::move(settings));
    if (!made) return decode::model(at, made.error());
    auto set = card_sets::CardSet::restore(*id, std::move(*name), std::move(*made), next);
    // Any restore failure is reported at P.next_revision.
    if (!set) return decode::invalid(Path(at, "next_revision"), "not above the revision");
    return std::move(*set);
}

}  // namespace

Read<std::uint64_t> revision(const Value& value, const Path& item, std::string_view name) {
    // A missing member is reported at the item's path, and a bad or zero value at item.name.
    const Path at(item, name);
    MANIFEST_TRY(field, decode::member(value, item, name));
    MANIFEST_TRY(n, decode::unsigned_int(*field, at));
    if (n == 0) return decode::invalid(at, "zero");
    return n;
}

Read<std::vector<card_sets::CardSet>> read(const Value& value) {
    const Path at("card_sets");
    // The root path is card_sets, so item errors read as card_sets.items[i] and below.
    MANIFEST_TRY(f, decode::members<1>(value, at, {"items"}));
    MANIFEST_TRY(items, decode::list(*f[0], Path(at, "items")));
    std::vector<card_sets::CardSet> out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        // The first item that fails ends the read, and the sets read before it are dropped.
        MANIFEST_TRY(set, read_item((*items)[i], Path(at, "items", i)));
        out.push_back(std::move(set));
    }
    return out;
}

std::string write(const std::vector<card_sets::CardSet>& sets) {
    namespace w = tessal_store::json;
    auto item = [](const card_sets::CardSet& set) {
        return w::object({{"id", w::string(set.id().to_hex())},
                          {"name", w::string(set.name().text())},
                          {"revision", w::number(set.revision().revision().get())},
                          {"next_revision", w::number(set.next())},
                          {"assignments", card_sets::json::assignments(set.revision())},
                          {"settings", card_sets::json::settings(set.revision())}});
    };
    // The member names match those that read_item requires.
    return w::object({{"items", w::array(sets, item)}});
}

}  // namespace tessal_store::projects::manifest::sets
