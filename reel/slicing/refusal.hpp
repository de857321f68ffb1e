#pragma once
// Why a slicing request was not previewed, a preview not applied, or a frame
// not placed. Shared by slicing previews and suggested cuts.
#include <cstdint>
#include <string>

#include "reel/error.hpp"

namespace tessal_reel::slicing {

namespace slice_refusal {
struct EmptyReel { bool operator==(const EmptyReel&) const = default; };
struct UnknownSplice { SpliceId splice; bool operator==(const UnknownSplice&) const = default; };
struct RegionOrder { SpliceId first, last; bool operator==(const RegionOrder&) const = default; };
struct RegionOutsideReel { std::uint64_t start, end, total; bool operator==(const RegionOutsideReel&) const = default; };
struct NoPositions { bool operator==(const NoPositions&) const = default; };
struct PositionOutsideReel { std::uint64_t index, frame; bool operator==(const PositionOutsideReel&) const = default; };
struct BadSourcePosition {
    SpliceId splice;
    std::uint64_t span, frame;
    bool operator==(const BadSourcePosition&) const = default;
};
struct TooFewParts { std::uint32_t parts; bool operator==(const TooFewParts&) const = default; };
struct RegionTooShort { std::uint64_t frames; std::uint32_t parts; bool operator==(const RegionTooShort&) const = default; };
// The number's name: "seconds", "bpm" or "beats per slice".
struct InvalidNumber { std::string name; bool operator==(const InvalidNumber&) const = default; };
struct StepShorterThanAFrame { bool operator==(const StepShorterThanAFrame&) const = default; };
struct BoundariesCollide { std::uint64_t frame; bool operator==(const BoundariesCollide&) const = default; };
struct CannotPlace { std::uint64_t frame; bool operator==(const CannotPlace&) const = default; };
struct NothingNew { bool operator==(const NothingNew&) const = default; };
struct TooManySplices { std::uint64_t count; std::uint32_t max; bool operator==(const TooManySplices&) const = default; };
struct TooPrecise { bool operator==(const TooPrecise&) const = default; };
struct StalePreview { bool operator==(const StalePreview&) const = default; };
// The model's own data disagree: a fault of the host, never of the request.
struct Inconsistent { bool operator==(const Inconsistent&) const = default; };
struct Edit { EditRefusal refusal; bool operator==(const Edit&) const = default; };
}  // namespace slice_refusal

struct SliceRefusal
    : error::OneOf<SliceRefusal, slice_refusal::EmptyReel, slice_refusal::UnknownSplice, slice_refusal::RegionOrder,
                   slice_refusal::RegionOutsideReel, slice_refusal::NoPositions, slice_refusal::PositionOutsideReel,
                   slice_refusal::BadSourcePosition, slice_refusal::TooFewParts, slice_refusal::RegionTooShort,
                   slice_refusal::InvalidNumber, slice_refusal::StepShorterThanAFrame,
                   slice_refusal::BoundariesCollide, slice_refusal::CannotPlace, slice_refusal::NothingNew,
                   slice_refusal::TooManySplices, slice_refusal::TooPrecise, slice_refusal::StalePreview,
                   slice_refusal::Inconsistent, slice_refusal::Edit> {
    using OneOf::OneOf;
    // An edit refusal is the slice refusal `Edit`.
    SliceRefusal(EditRefusal refusal) : OneOf(slice_refusal::Edit{std::move(refusal)}) {}

    using EmptyReel = slice_refusal::EmptyReel;
    using UnknownSplice = slice_refusal::UnknownSplice;
    using RegionOrder = slice_refusal::RegionOrder;
    using RegionOutsideReel = slice_refusal::RegionOutsideReel;
    using NoPositions = slice_refusal::NoPositions;
    using PositionOutsideReel = slice_refusal::PositionOutsideReel;
    using BadSourcePosition = slice_refusal::BadSourcePosition;
    using TooFewParts = slice_refusal::TooFewParts;
    using RegionTooShort = slice_refusal::RegionTooShort;
    using InvalidNumber = slice_refusal::InvalidNumber;
    using StepShorterThanAFrame = slice_refusal::StepShorterThanAFrame;
    using BoundariesCollide = slice_refusal::BoundariesCollide;
    using CannotPlace = slice_refusal::CannotPlace;
    using NothingNew = slice_refusal::NothingNew;
    using TooManySplices = slice_refusal::TooManySplices;
    using TooPrecise = slice_refusal::TooPrecise;
    using StalePreview = slice_refusal::StalePreview;
    using Inconsistent = slice_refusal::Inconsistent;
    using Edit = slice_refusal::Edit;

    // The structural form, as in diagnostics: CannotPlace { frame: 12 }.
    std::string debug() const;
};

}  // namespace tessal_reel::slicing

namespace tessal_reel {
using slicing::SliceRefusal;
}  // namespace tessal_reel
