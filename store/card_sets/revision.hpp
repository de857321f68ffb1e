#pragma once
// One numbered revision of a card set: which reel sits in which slot, how
// much recording room each slot keeps, and optionally the module settings
// the card should carry. Valid by construction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morphagene/settings/issue.hpp"
#include "morphagene/settings/profile.hpp"
#include "morphagene/slot.hpp"
#include "platform/sha256.hpp"
#include "reel/ids.hpp"

namespace tessal_store::card_sets::revision {

using tessal_morphagene::settings::profile::SettingsProfile;
using tessal_morphagene::slot::Slot;
using tessal_reel::ReelId;

// The most frames a reel file holds, and so the largest reservation.
inline constexpr std::uint32_t max_reel_frames = 8'388'608;
// The one settings-profile schema a revision takes.
inline constexpr std::uint32_t supported_profile_schema = 1;

// A revision number: never 0.
class Revision {
public:
    static std::optional<Revision> make(std::uint64_t number) {
        if (number == 0) return std::nullopt;
        return Revision(number);
    }
    std::uint64_t get() const { return number_; }
    std::string text() const { return std::to_string(number_); }
    auto operator<=>(const Revision&) const = default;

private:
    explicit Revision(std::uint64_t number) : number_(number) {}
    std::uint64_t number_;
};

struct Assignment {
    Slot slot;
    ReelId reel;
    std::uint32_t reserve_frames = 0;  // recording room kept free, in frames
    bool operator==(const Assignment&) const = default;
};

namespace refusal {
struct ProfileSchema { std::uint32_t schema; bool operator==(const ProfileSchema&) const = default; };
struct ProfileFirmware { std::string firmware; bool operator==(const ProfileFirmware&) const = default; };
struct ProfileEntries {
    std::vector<tessal_morphagene::settings::issue::Issue> issues;
    bool operator==(const ProfileEntries&) const = default;
};
struct SlotTwice { Slot slot; bool operator==(const SlotTwice&) const = default; };
struct ReelTwice { ReelId reel; bool operator==(const ReelTwice&) const = default; };
struct ReservationTooLarge {
    std::uint32_t frames;
    Slot slot;
    bool operator==(const ReservationTooLarge&) const = default;
};
}  // namespace refusal

// Why `CardSetRevision::make` refused.
struct ModelRefusal {
    using ProfileSchema = refusal::ProfileSchema;
    using ProfileFirmware = refusal::ProfileFirmware;
    using ProfileEntries = refusal::ProfileEntries;
    using SlotTwice = refusal::SlotTwice;
    using ReelTwice = refusal::ReelTwice;
    using ReservationTooLarge = refusal::ReservationTooLarge;

    std::variant<ProfileSchema, ProfileFirmware, ProfileEntries, SlotTwice, ReelTwice, ReservationTooLarge> value;

    bool operator==(const ModelRefusal&) const = default;
    // A short lower-case phrase: "reel 7 is in two slots".
    std::string text() const;
};

class CardSetRevision {
public:
    // Sorts the assignments by slot (stable) and checks, first failure
    // deciding: a slot twice; walking in slot order, a reel seen before, then
    // a reservation over a reel's frames; then the profile's schema,
    // firmware and entries. A valid profile's entries are sorted by key.
    static std::expected<CardSetRevision, ModelRefusal> make(Revision revision, std::vector<Assignment> assignments,
                                                             std::optional<SettingsProfile> settings);

    Revision revision() const { return revision_; }
    const std::vector<Assignment>& assignments() const { return assignments_; }
    const std::optional<SettingsProfile>& settings() const { return settings_; }

    // The assignment at the slot, if any.
    const Assignment* at(Slot slot) const;
    // Whether the two say the same apart from their numbers.
    bool same_content(const CardSetRevision& other) const {
        return assignments_ == other.assignments_ && settings_ == other.settings_;
    }

    // SHA-256 of "tessal.card-set.revision.v1", a zero byte and the revision's
    // canonical JSON object; binds plans, writes and exports to this revision.
    tessal_platform::Sha256Bytes digest() const;

    bool operator==(const CardSetRevision&) const = default;

private:
    CardSetRevision(Revision revision, std::vector<Assignment> assignments, std::optional<SettingsProfile> settings)
        : revision_(revision), assignments_(std::move(assignments)), settings_(std::move(settings)) {}
    Revision revision_;
    std::vector<Assignment> assignments_;
    std::optional<SettingsProfile> settings_;
};

}  // namespace tessal_store::card_sets::revision

namespace tessal_store::card_sets {
using revision::Assignment;
using revision::CardSetRevision;
using revision::ModelRefusal;
using revision::Revision;
}  // namespace tessal_store::card_sets
