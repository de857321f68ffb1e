/*
 * Defines the three error sums as thin wrappers over std::variant. Each derives from the OneOf
 * template, which stores the alternative, converts implicitly from any one of them and compares by
 * value. Every alternative is a small struct in its own sub-namespace, re-exported as a nested
 * alias so callers write EditRefusal::UnknownSplice. EditRefusal also converts from a whole
 * ModelError or CompileRefusal by wrapping it in its Model or Uncompilable alternative, so
 * failures from those layers can be returned as edit refusals. The last block lifts the three
 * names into tessal_reel.
 */
#pragma once
// The reel model's error types: `ModelError` (a revision breaks the model's
// rules), `CompileRefusal` (a revision does not compile for a target) and
// `EditRefusal` (an edit changed nothing). Each is a plain value holding one of
// its variants; `text()` is the short lower-case message the other layers
// embed in their own sentences, `debug()` the structural form.
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "reel/ids.hpp"
#include "reel/span/mapping.hpp"

namespace tessal_reel::error {

// Shared by the error types: construction from any of the variants and typed
// access to the one held.
template <class Self, class... Variants>
struct OneOf {
    using Value = std::variant<Variants...>;
    // Holds exactly one alternative. OneOf declares only the converting constructor, so neither it
    // nor the derived errors can be default-constructed.
    Value value;

    // Accepts only a type that is exactly one of the alternatives once const and references are
    // removed. It is not explicit, so EditRefusal::IndexOutOfRange{4, 3} converts straight to an
    // EditRefusal. A ModelError is not an EditRefusal alternative, so it goes through
    // EditRefusal's dedicated constructor instead.
    template <class T>
        requires(std::same_as<std::remove_cvref_t<T>, Variants> || ...)
    OneOf(T&& v) : value(std::forward<T>(v)) {}

    // Tests which alternative is held by type, e.g. r.is<EditRefusal::NoChange>().
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
    // Returns null when a different alternative is held, so callers check before reading fields.
    template <class T>
    const T* get() const { return std::get_if<T>(&value); }
    // Position in the alternative list, so reordering a list changes these numbers: in ModelError,
    // ZeroId is 0 and InvalidSplitPoint is 17.
    std::size_t index() const { return value.index(); }
    // Equal only when the same alternative is held with equal fields. Every alternative defaults
    // its own ==, which lets this compile, and a wrapped ModelError is compared in full.
    bool operator==(const OneOf&) const = default;
};

namespace model {
struct ZeroId { bool operator==(const ZeroId&) const = default; };
struct ZeroFrameRate { bool operator==(const ZeroFrameRate&) const = default; };
struct ZeroChannels { bool operator==(const ZeroChannels&) const = default; };
struct EmptySource { bool operator==(const EmptySource&) const = default; };
// Half-open interval bounds; trimming [0,100) to start at 100 is reported as {100, 100}.
struct EmptyInterval { std::uint64_t start, end; bool operator==(const EmptyInterval&) const = default; };
// end is the interval's end and frame_count the source's length, e.g. {1001, 1000}.
struct IntervalOutOfSource { std::uint64_t end, frame_count; bool operator==(const IntervalOutOfSource&) const = default; };
struct EmptySilence { bool operator==(const EmptySilence&) const = default; };
struct MappingMismatch { span::StereoMapping mapping; std::uint16_t channels; bool operator==(const MappingMismatch&) const = default; };
struct DuplicateChannel { std::uint16_t channel; bool operator==(const DuplicateChannel&) const = default; };
// Signed hundredths of a decibel, so -600 is six decibels down.
struct GainOutOfRange { std::int32_t hundredths_db; bool operator==(const GainOutOfRange&) const = default; };
struct FadeTooShort { std::uint64_t frames; bool operator==(const FadeTooShort&) const = default; };
struct EmptySplice { bool operator==(const EmptySplice&) const = default; };
struct InvalidLabel { bool operator==(const InvalidLabel&) const = default; };
struct InvalidProfileId { bool operator==(const InvalidProfileId&) const = default; };
struct EmptyTarget { bool operator==(const EmptyTarget&) const = default; };
struct DuplicateSpliceId { SpliceId splice; bool operator==(const DuplicateSpliceId&) const = default; };
struct AmbiguousSource { SourceVersionId source; bool operator==(const AmbiguousSource&) const = default; };
struct InvalidSplitPoint { bool operator==(const InvalidSplitPoint&) const = default; };
}  // namespace model

// Eighteen alternatives, each named once in both the text() and debug() visits.
struct ModelError
    : OneOf<ModelError, model::ZeroId, model::ZeroFrameRate, model::ZeroChannels, model::EmptySource,
            model::EmptyInterval, model::IntervalOutOfSource, model::EmptySilence, model::MappingMismatch,
            model::DuplicateChannel, model::GainOutOfRange, model::FadeTooShort, model::EmptySplice,
            model::InvalidLabel, model::InvalidProfileId, model::EmptyTarget, model::DuplicateSpliceId,
            model::AmbiguousSource, model::InvalidSplitPoint> {
    using OneOf::OneOf;
    using ZeroId = model::ZeroId;
    using ZeroFrameRate = model::ZeroFrameRate;
    using ZeroChannels = model::ZeroChannels;
    using EmptySource = model::EmptySource;
    using EmptyInterval = model::EmptyInterval;
    using IntervalOutOfSource = model::IntervalOutOfSource;
    using EmptySilence = model::EmptySilence;
    using MappingMismatch = model::MappingMismatch;
    using DuplicateChannel = model::DuplicateChannel;
    using GainOutOfRange = model::GainOutOfRange;
    using FadeTooShort = model::FadeTooShort;
    using EmptySplice = model::EmptySplice;
    using InvalidLabel = model::InvalidLabel;
    using InvalidProfileId = model::InvalidProfileId;
    using EmptyTarget = model::EmptyTarget;
    using DuplicateSpliceId = model::DuplicateSpliceId;
    using AmbiguousSource = model::AmbiguousSource;
    using InvalidSplitPoint = model::InvalidSplitPoint;

    std::string text() const;
    // DuplicateSpliceId { splice: SpliceId(4) }
    std::string debug() const;
};

namespace compile_refusal {
struct EmptyReel { bool operator==(const EmptyReel&) const = default; };
// count is the reel's splice count and max the target's limit, held in a narrower 32-bit field.
struct TooManySplices { std::uint64_t count; std::uint32_t max; bool operator==(const TooManySplices&) const = default; };
struct ZeroLengthRun { std::uint64_t run; SpliceId splice; bool operator==(const ZeroLengthRun&) const = default; };
struct FadesExceedRun { std::uint64_t run, fade_frames, run_frames; bool operator==(const FadesExceedRun&) const = default; };
struct ExceedsFrameLimit { std::uint64_t frames, max; bool operator==(const ExceedsFrameLimit&) const = default; };
struct ZeroLengthSplice { SpliceId splice; bool operator==(const ZeroLengthSplice&) const = default; };
}  // namespace compile_refusal

struct CompileRefusal
    : OneOf<CompileRefusal, compile_refusal::EmptyReel, compile_refusal::TooManySplices,
            compile_refusal::ZeroLengthRun, compile_refusal::FadesExceedRun,
            compile_refusal::ExceedsFrameLimit, compile_refusal::ZeroLengthSplice> {
    using OneOf::OneOf;
    using EmptyReel = compile_refusal::EmptyReel;
    using TooManySplices = compile_refusal::TooManySplices;
    using ZeroLengthRun = compile_refusal::ZeroLengthRun;
    using FadesExceedRun = compile_refusal::FadesExceedRun;
    using ExceedsFrameLimit = compile_refusal::ExceedsFrameLimit;
    using ZeroLengthSplice = compile_refusal::ZeroLengthSplice;

    std::string text() const;
    std::string debug() const;
};

namespace edit_refusal {
struct UnknownSplice { SpliceId splice; bool operator==(const UnknownSplice&) const = default; };
struct IndexOutOfRange { std::uint64_t index, len; bool operator==(const IndexOutOfRange&) const = default; };
struct NoFollowingSplice { SpliceId splice; bool operator==(const NoFollowingSplice&) const = default; };
// Carries a full ModelError, so a model rule broken during an edit reaches the caller as an edit
// refusal with its model text unchanged.
struct Model { ModelError error; bool operator==(const Model&) const = default; };
struct IdsExhausted { bool operator==(const IdsExhausted&) const = default; };
struct WatermarkReissue { bool operator==(const WatermarkReissue&) const = default; };
struct SpanOutOfRange { SpliceId splice; std::uint64_t span, len; bool operator==(const SpanOutOfRange&) const = default; };
struct SpanKindMismatch { SpliceId splice; std::uint64_t span; bool operator==(const SpanKindMismatch&) const = default; };
struct NoSourceAudio { SpliceId splice; bool operator==(const NoSourceAudio&) const = default; };
// Carries a full CompileRefusal, whose text follows a fixed prefix in EditRefusal::text().
struct Uncompilable { CompileRefusal refusal; bool operator==(const Uncompilable&) const = default; };
struct NoChange { bool operator==(const NoChange&) const = default; };
struct HistoryDiverged { bool operator==(const HistoryDiverged&) const = default; };
}  // namespace edit_refusal

struct EditRefusal
    : OneOf<EditRefusal, edit_refusal::UnknownSplice, edit_refusal::IndexOutOfRange,
            edit_refusal::NoFollowingSplice, edit_refusal::Model, edit_refusal::IdsExhausted,
            edit_refusal::WatermarkReissue, edit_refusal::SpanOutOfRange, edit_refusal::SpanKindMismatch,
            edit_refusal::NoSourceAudio, edit_refusal::Uncompilable, edit_refusal::NoChange,
            edit_refusal::HistoryDiverged> {
    using OneOf::OneOf;
    // A model error is the edit refusal `Model`.
    EditRefusal(ModelError error) : OneOf(edit_refusal::Model{std::move(error)}) {}
    // Not explicit, so EditRefusal(CompileRefusal::EmptyReel{}) works by converting the tag to a
    // CompileRefusal and then wrapping it in Uncompilable.
    EditRefusal(CompileRefusal refusal) : OneOf(edit_refusal::Uncompilable{std::move(refusal)}) {}

    using UnknownSplice = edit_refusal::UnknownSplice;
    using IndexOutOfRange = edit_refusal::IndexOutOfRange;
    using NoFollowingSplice = edit_refusal::NoFollowingSplice;
    using Model = edit_refusal::Model;
    using IdsExhausted = edit_refusal::IdsExhausted;
    using WatermarkReissue = edit_refusal::WatermarkReissue;
    using SpanOutOfRange = edit_refusal::SpanOutOfRange;
    using SpanKindMismatch = edit_refusal::SpanKindMismatch;
    using NoSourceAudio = edit_refusal::NoSourceAudio;
    using Uncompilable = edit_refusal::Uncompilable;
    using NoChange = edit_refusal::NoChange;
    using HistoryDiverged = edit_refusal::HistoryDiverged;

    std::string text() const;
    std::string debug() const;
};

}  // namespace tessal_reel::error

namespace tessal_reel {
using error::CompileRefusal;
using error::EditRefusal;
using error::ModelError;
}  // namespace tessal_reel
