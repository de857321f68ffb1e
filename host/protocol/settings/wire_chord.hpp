#pragma once
// The answer of a chord conversion: the canonical ratio and where its
// magnitude sits among the semitones, or why the entry was refused.
#include "host/protocol/settings/wire.hpp"

#include <cstdint>
#include <variant>

namespace tessal_host::protocol::settings {

namespace wire {

// Where a magnitude sits among the semitones (tag `kind`).
namespace placement {
struct Exact {
    std::int32_t semitones = 0;
    bool operator==(const Exact&) const = default;
};
struct Between {
    std::int32_t semitones = 0;  // the nearest count
    std::int32_t cents = 0;      // -50 to 50, for display only
    bool operator==(const Between&) const = default;
};
}  // namespace placement
using Placement = std::variant<placement::Exact, placement::Between>;

// Why a chord entry was refused (tag `reason`).
namespace chord_problem {
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct TooLong {
    bool operator==(const TooLong&) const = default;
};
struct NotANumber {
    bool operator==(const NotANumber&) const = default;
};
struct BelowMinimum {
    ValueText truncated;  // the entry as it reads cut to five decimals
    bool operator==(const BelowMinimum&) const = default;
};
struct AboveMaximum {
    bool operator==(const AboveMaximum&) const = default;
};
struct SemitonesOutOfRange {
    bool operator==(const SemitonesOutOfRange&) const = default;
};
}  // namespace chord_problem
using ChordProblem = std::variant<chord_problem::Empty, chord_problem::TooLong, chord_problem::NotANumber,
                                  chord_problem::BelowMinimum, chord_problem::AboveMaximum,
                                  chord_problem::SemitonesOutOfRange>;

void write(Writer& w, const Placement& p);
void write(Writer& w, const ChordProblem& p);
Json placement_schema(Generator& gen);
Json chord_problem_schema(Generator& gen);

}  // namespace wire

// What a chord conversion made of its input (tag `outcome`).
namespace chord_outcome {
struct Accepted {
    wire::Ratio ratio;  // signed: its sign is the direction
    wire::Placement placement;
    wire::Direction direction() const {
        return ratio.hundred_thousandths < 0 ? wire::Direction::reverse : wire::Direction::forward;
    }
    bool operator==(const Accepted&) const = default;
};
struct Refused {
    wire::ChordProblem problem;
    bool operator==(const Refused&) const = default;
};
}  // namespace chord_outcome
using ChordOutcome = std::variant<chord_outcome::Accepted, chord_outcome::Refused>;

void write(wire::Writer& w, const ChordOutcome& o);
wire::Json chord_outcome_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::settings
