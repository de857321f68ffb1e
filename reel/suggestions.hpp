#pragma once
// Suggested cuts: which source frames that the loudness analysis proposes can
// become boundaries of one splice, and why the others are set aside. Placing
// is `Arrangement::place`.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "reel/error.hpp"
#include "reel/slicing/refusal.hpp"
#include "reel/slicing/request.hpp"

namespace tessal_reel {

enum class SkipReason : std::uint8_t {
    NotInSplice,          // no span of the splice plays this frame of the source
    AtSpliceStart,        // the splice's own first frame
    InSeveralSpans,       // more than one span plays it; no guessing which
    RendersOnSpliceEdge,  // renders on the splice's first or last output frame
    SameOutputFrame,      // an earlier suggested frame renders on the same output frame
    FirstSound,           // it starts the first sound the splice plays
};

namespace suggestions {

inline constexpr std::uint32_t max_frames = 1024;

struct SkippedFrame {
    std::uint64_t frame;
    SkipReason reason;
    bool operator==(const SkippedFrame&) const = default;
};

// Every distinct frame given stands in exactly one of the two lists, each in
// ascending order of source frame.
struct SuggestedCuts {
    std::vector<slicing::Position> positions;  // each a SourceFrame
    std::vector<SkippedFrame> skipped;
    bool operator==(const SuggestedCuts&) const = default;
};

namespace place_refusal {
struct TooManyFrames { std::uint32_t max; bool operator==(const TooManyFrames&) const = default; };
struct UnknownSplice { SpliceId splice; bool operator==(const UnknownSplice&) const = default; };
struct Slicing { SliceRefusal refusal; bool operator==(const Slicing&) const = default; };
}  // namespace place_refusal

struct PlaceRefusal
    : error::OneOf<PlaceRefusal, place_refusal::TooManyFrames, place_refusal::UnknownSplice, place_refusal::Slicing> {
    using OneOf::OneOf;
    PlaceRefusal(SliceRefusal refusal) : OneOf(place_refusal::Slicing{std::move(refusal)}) {}
    using TooManyFrames = place_refusal::TooManyFrames;
    using UnknownSplice = place_refusal::UnknownSplice;
    using Slicing = place_refusal::Slicing;
};

}  // namespace suggestions
}  // namespace tessal_reel
