/*
 * Validates and builds card-set revisions, phrases their refusals, finds assignments by slot and
 * hashes a revision. make sorts first, so duplicate slots sit next to each other and the reel and
 * reservation checks run in slot order; a settings profile is checked against the MG204 catalog
 * only after the assignments pass. digest hashes a fixed tag with a trailing zero byte, followed
 * by the JSON text that json::revision produces.
 */
#include "store/card_sets/revision.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "morphagene/settings/catalog.hpp"
#include "store/card_sets/json.hpp"

namespace tessal_store::card_sets::revision {

std::string ModelRefusal::text() const {
    struct Text {
        std::string operator()(const ProfileSchema& r) const {
            return fmt::format("the settings profile is schema {}, not {}", r.schema, supported_profile_schema);
        }
        std::string operator()(const ProfileFirmware& r) const {
            return fmt::format("the settings profile is for {}, not MG204", r.firmware);
        }
        std::string operator()(const ProfileEntries& r) const {
            return fmt::format("the settings profile has {} invalid entries", r.issues.size());
        }
        std::string operator()(const SlotTwice& r) const { return fmt::format("{} is assigned twice", r.slot.text()); }
        std::string operator()(const ReelTwice& r) const { return fmt::format("reel {} is in two slots", r.reel.text()); }
        std::string operator()(const ReservationTooLarge& r) const {
            return fmt::format("{}'s reservation of {} frames is more than a reel holds", r.slot.text(), r.frames);
        }
    };
    return std::visit(Text{}, value);
}

std::expected<CardSetRevision, ModelRefusal> CardSetRevision::make(Revision revision,
                                                                   std::vector<Assignment> assignments,
                                                                   std::optional<SettingsProfile> settings) {
    // A stable sort keeps two assignments to one slot in their input order; equal slots then lie
    // next to each other, so one pass finds every duplicate.
    std::stable_sort(assignments.begin(), assignments.end(),
                     [](const Assignment& a, const Assignment& b) { return a.slot < b.slot; });
    for (std::size_t i = 1; i < assignments.size(); ++i)
        if (assignments[i].slot == assignments[i - 1].slot)
            return std::unexpected(ModelRefusal{ModelRefusal::SlotTwice{assignments[i].slot}});
    std::set<ReelId> seen;
    for (const Assignment& a : assignments) {
        // insert reports false for a reel already seen, so the first repeat in slot order is the
        // one named, and it is named before that assignment's reservation is checked.
        if (!seen.insert(a.reel).second) return std::unexpected(ModelRefusal{ModelRefusal::ReelTwice{a.reel}});
        if (a.reserve_frames > max_reel_frames)
            return std::unexpected(ModelRefusal{ModelRefusal::ReservationTooLarge{a.reserve_frames, a.slot}});
    }
    if (settings) {
        const auto& firmware = tessal_morphagene::settings::catalog::MG204;
        if (settings->schema != supported_profile_schema)
            return std::unexpected(ModelRefusal{ModelRefusal::ProfileSchema{settings->schema}});
        if (settings->firmware != firmware.name)
            return std::unexpected(ModelRefusal{ModelRefusal::ProfileFirmware{settings->firmware}});
        auto issues = tessal_morphagene::settings::profile::check_entries(settings->entries, firmware);
        if (!issues.empty()) return std::unexpected(ModelRefusal{ModelRefusal::ProfileEntries{std::move(issues)}});
        // Sorting by key makes profiles with the same entries compare equal and print the same
        // JSON, whatever order the entries came in.
        std::stable_sort(settings->entries.begin(), settings->entries.end(),
                         [](const auto& a, const auto& b) { return a.key < b.key; });
    }
    return CardSetRevision(revision, std::move(assignments), std::move(settings));
}

// A linear scan; after make each slot appears at most once, so the first match is the only one.
const Assignment* CardSetRevision::at(Slot slot) const {
    for (const Assignment& a : assignments_)
        if (a.slot == slot) return &a;
    return nullptr;
}

tessal_platform::Sha256Bytes CardSetRevision::digest() const {
    tessal_platform::Sha256Hasher hasher;
    // The 28 bytes are the 27-character tag plus its zero; a string_view built from the literal
    // alone would stop before the zero.
    hasher.update(std::string_view("tessal.card-set.revision.v1\0", 28));
    hasher.update(json::revision(*this));
    return hasher.finish();
}

}  // namespace tessal_store::card_sets::revision
