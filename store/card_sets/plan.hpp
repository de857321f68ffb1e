#pragma once
// What writing a card-set revision would do to a chosen card: each slot's
// file and clusters, how full the card ends with every reservation used, the
// free room the write needs while it runs, and what stops it or deserves a
// look. A pure computation over what is known of the reels and the card; it
// never fails and reads nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "store/card_sets/plan/contiguity.hpp"
#include "store/card_sets/revision.hpp"

namespace tessal_store::card_sets::plan {

using revision::ReelId;
using revision::Slot;

// Frames and splices of a reel file the writer can write.
inline constexpr std::uint64_t max_frames = 8'388'608;
inline constexpr std::uint64_t max_splices = 300;

namespace fact {
struct Renders {
    std::uint64_t frames = 0;   // output frames at 48 kHz
    std::uint64_t splices = 0;  // 0 for an empty reel
    bool operator==(const Renders&) const = default;
};
struct Refused {
    std::string why;  // in the musician's words
    bool operator==(const Refused&) const = default;
};
}  // namespace fact

// What planning knows of one project reel.
using ReelFact = std::variant<fact::Renders, fact::Refused>;
using ReelFacts = std::map<ReelId, ReelFact>;

// What is known of the card.
struct CardFacts {
    std::optional<std::uint64_t> settings_file_bytes;  // the card's options.txt, when known
    std::uint64_t cluster_bytes = 0;                   // 0: not known
    std::uint64_t capacity_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::map<Slot, std::uint64_t> slot_files;          // sizes of the slot files on the card now
    bool estimated = false;                            // capacity is a nominal size's estimate
};

struct RowFigures {
    std::uint64_t frames = 0;
    std::uint64_t splices = 0;
    std::uint64_t file_bytes = 0;
    std::uint64_t footprint_bytes = 0;  // the file in whole clusters
    std::uint64_t reserve_bytes = 0;    // what the file gains with its reservation used
    std::uint64_t spare_frames = 0;     // of the reel limit, after the reel and its reservation
    bool operator==(const RowFigures&) const = default;
};

struct PlanRow {
    Slot slot;
    ReelId reel;
    std::uint32_t reserve_frames = 0;
    std::optional<RowFigures> planned;  // none when the reel is missing or refused
    bool operator==(const PlanRow&) const = default;
};

namespace problem {
struct Nothing { bool operator==(const Nothing&) const = default; };
struct NoClusterSize { bool operator==(const NoClusterSize&) const = default; };
struct ReelMissing { ReelId reel; Slot slot; bool operator==(const ReelMissing&) const = default; };
struct ReelRefused {
    std::string why;
    ReelId reel;
    Slot slot;
    bool operator==(const ReelRefused&) const = default;
};
struct ReservationTooLarge {
    ReelId reel;
    std::uint64_t frames;
    std::uint32_t reserve_frames;
    Slot slot;
    bool operator==(const ReservationTooLarge&) const = default;
};
struct OverCapacity { std::uint64_t by_bytes; bool operator==(const OverCapacity&) const = default; };
struct NotEnoughRoom {
    std::uint64_t needed_bytes;
    std::uint64_t free_bytes;
    bool operator==(const NotEnoughRoom&) const = default;
};
}  // namespace problem

// What stops an export or a write.
using Problem = std::variant<problem::Nothing, problem::NoClusterSize, problem::ReelMissing, problem::ReelRefused,
                             problem::ReservationTooLarge, problem::OverCapacity, problem::NotEnoughRoom>;

namespace warning {
using Gap = contiguity::Gap;
struct SettingsNotApplied { bool operator==(const SettingsNotApplied&) const = default; };
}  // namespace warning

// What deserves attention without stopping anything.
using Warning = std::variant<warning::Gap, warning::SettingsNotApplied>;

namespace remaining {
struct Left { std::uint64_t bytes; bool operator==(const Left&) const = default; };
struct Short { std::uint64_t bytes; bool operator==(const Short&) const = default; };
}  // namespace remaining
using Remaining = std::variant<remaining::Left, remaining::Short>;

inline constexpr std::string_view outside_writer = "The reel is outside what the writer can write.";

struct Plan {
    std::vector<PlanRow> rows;  // one per assignment, in slot order
    std::uint64_t cluster_bytes = 0;
    std::uint64_t capacity_bytes = 0;
    bool estimated = false;
    std::uint64_t reels_bytes = 0;
    std::uint64_t reserve_bytes = 0;
    std::uint64_t settings_bytes = 0;
    std::uint64_t other_bytes = 0;
    Remaining remaining = remaining::Left{0};
    std::uint64_t peak_bytes = 0;
    std::int64_t change_bytes = 0;
    std::uint64_t required_free_bytes = 0;
    std::uint64_t free_bytes = 0;
    bool enough = false;
    std::vector<Problem> problems;
    std::vector<Warning> warnings;
    bool operator==(const Plan&) const = default;
};

Plan plan(const CardSetRevision& revision, const ReelFacts& reels, const CardFacts& card);

}  // namespace tessal_store::card_sets::plan
