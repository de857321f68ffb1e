/*
 * Declares the plain value types a card-set plan answer is built from, along with the writer and
 * schema functions defined for them in wire_plan.cpp. PlanInfo gathers the slot rows, the card's
 * room figures, the temporary room a write needs, and lists of problems and warnings held as
 * variants. Planned holds either that plan or a Reason. Every type has a defaulted `==`, so whole
 * plans compare member by member, including the order of their vectors.
 */
#pragma once
// The answer of `cardset.plan`: the plan of one revision on a chosen card,
// every room figure in whole clusters, or why no plan was made.
#include "host/protocol/cardset/wire.hpp"

#include <vector>

namespace tessal_host::protocol::cardset::wire::plan {

// The figures of a slot whose reel is planned, written as the "ready" branch of the row's `state`.
struct Ready {
    std::uint32_t frames = 0;
    std::uint16_t splices = 0;
    std::uint32_t file_bytes = 0;
    std::uint32_t clusters = 0;
    std::uint32_t reserve_clusters = 0;
    std::uint32_t spare_frames = 0;
    bool operator==(const Ready&) const = default;
};

struct RowInfo {
    std::uint8_t slot = 0;
    std::uint32_t reel = 0;
    std::uint32_t reserve_frames = 0;
    std::optional<Ready> ready;  // none: `unplanned`
    bool operator==(const RowInfo&) const = default;
};

// The card's room in whole clusters. `over` and `remaining` together stand for a signed remainder,
// because `remaining` is unsigned.
struct FiguresInfo {
    std::uint32_t cluster_bytes = 0;
    std::uint32_t capacity = 0;
    std::uint32_t reels = 0;
    std::uint32_t reserved = 0;
    std::uint32_t settings = 0;
    std::uint32_t other = 0;
    bool over = false;  // `remaining` is `over` rather than `free`
    std::uint32_t remaining = 0;
    bool estimated = false;
    bool operator==(const FiguresInfo&) const = default;
};

// The room the write needs while it runs. `emptier` and `change` work like `over` and `remaining`.
struct TemporaryInfo {
    std::uint32_t peak = 0;
    std::uint32_t required_free = 0;
    std::uint32_t free_now = 0;
    bool emptier = false;  // `change` is `emptier` rather than `fuller`
    std::uint32_t change = 0;
    bool enough = false;
    bool operator==(const TemporaryInfo&) const = default;
};

namespace problem {
// Empty structs so that each problem kind is its own alternative of ProblemInfo; the writer tags
// each by its kind alone.
struct Nothing { bool operator==(const Nothing&) const = default; };
struct NoClusterSize { bool operator==(const NoClusterSize&) const = default; };
struct ReelMissing { std::uint8_t slot; std::uint32_t reel; bool operator==(const ReelMissing&) const = default; };
struct ReelRefused {
    std::uint8_t slot;
    std::uint32_t reel;
    text::Detail reason;
    bool operator==(const ReelRefused&) const = default;
};
struct ReservationTooLarge {
    std::uint8_t slot;
    std::uint32_t reel;
    std::uint32_t frames;
    std::uint32_t reserve_frames;
    bool operator==(const ReservationTooLarge&) const = default;
};
struct OverCapacity { std::uint32_t clusters; bool operator==(const OverCapacity&) const = default; };
struct NotEnoughRoom { std::uint32_t needed; std::uint32_t free; bool operator==(const NotEnoughRoom&) const = default; };
}  // namespace problem
using ProblemInfo = std::variant<problem::Nothing, problem::NoClusterSize, problem::ReelMissing, problem::ReelRefused,
                                 problem::ReservationTooLarge, problem::OverCapacity, problem::NotEnoughRoom>;

struct MoveInfo {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    bool operator==(const MoveInfo&) const = default;
};
namespace warning {
// Both vectors are written in the order they hold.
struct Gap {
    std::vector<std::uint8_t> missing;
    std::vector<MoveInfo> moves;
    bool operator==(const Gap&) const = default;
};
struct SettingsNotApplied { bool operator==(const SettingsNotApplied&) const = default; };
}  // namespace warning
using WarningInfo = std::variant<warning::Gap, warning::SettingsNotApplied>;

// Every member of one plan answer. `rows`, `problems` and `warnings` are written in vector order.
struct PlanInfo {
    std::uint32_t revision = 0;
    std::vector<RowInfo> rows;
    FiguresInfo figures;
    TemporaryInfo temporary;
    std::vector<ProblemInfo> problems;
    std::vector<WarningInfo> warnings;
    bool operator==(const PlanInfo&) const = default;
};

// `plan` with the plan, or `refused` with why.
using Planned = std::variant<PlanInfo, Reason>;

// Writes the outcome-tagged object for either branch of `planned`.
void write(Writer& w, const Planned& planned);
Json planned_schema(Generator& gen);

}  // namespace tessal_host::protocol::cardset::wire::plan
