#pragma once
// What a musician asks slicing for: cuts at named positions, or a region
// divided into equal parts, fixed durations or a tempo grid.
#include <cstdint>
#include <variant>
#include <vector>

#include "reel/ids.hpp"

namespace tessal_reel::slicing {

// An exact positive number; whoever builds a request provides a denominator
// of at least 1.
struct Fraction {
    std::uint32_t numerator;
    std::uint32_t denominator;
    bool operator==(const Fraction&) const = default;
};

namespace region {
// From the first output frame of `first` to the end of `last`.
struct Splices {
    SpliceId first, last;
    bool operator==(const Splices&) const = default;
};
// The output frames [start, end).
struct Frames {
    std::uint64_t start, end;
    bool operator==(const Frames&) const = default;
};
}  // namespace region
using Region = std::variant<region::Splices, region::Frames>;

namespace position {
struct OutputFrame {
    std::uint64_t frame;
    bool operator==(const OutputFrame&) const = default;
};
// A time from the reel's first frame.
struct Seconds {
    Fraction seconds;
    bool operator==(const Seconds&) const = default;
};
// A frame of a source inside a source span; it is never moved.
struct SourceFrame {
    SpliceId splice;
    std::uint64_t span;
    std::uint64_t frame;
    bool operator==(const SourceFrame&) const = default;
};
}  // namespace position
using Position = std::variant<position::OutputFrame, position::Seconds, position::SourceFrame>;

enum class TempoDirection : std::uint8_t { After, Before };

// Where the grid's first beat falls, after or before the region's first frame.
struct TempoOffset {
    TempoDirection direction;
    Fraction seconds;
    bool operator==(const TempoOffset&) const = default;
};

namespace request {
struct Manual {
    std::vector<Position> positions;
    bool operator==(const Manual&) const = default;
};
struct Equal {
    Region region;
    std::uint32_t parts;
    bool operator==(const Equal&) const = default;
};
struct FixedDuration {
    Region region;
    Fraction seconds;
    bool operator==(const FixedDuration&) const = default;
};
struct Tempo {
    Region region;
    Fraction bpm;
    Fraction beats_per_slice;
    TempoOffset offset;
    bool operator==(const Tempo&) const = default;
};
}  // namespace request
using SliceRequest = std::variant<request::Manual, request::Equal, request::FixedDuration, request::Tempo>;

}  // namespace tessal_reel::slicing
