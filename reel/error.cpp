/*
 * Turns each error value into one of two strings by visiting the variant it holds with an overload
 * set that has one lambda per alternative, covering every variant of ModelError, CompileRefusal
 * and EditRefusal. text() gives the lower-case sentence shown to users, with ids printed as raw
 * numbers through get(). debug() names the variant and its fields, printing ids through their own
 * debug(). EditRefusal's Model and Uncompilable cases hand off to the wrapped error's matching
 * method, so a nested error reads the same through either type. Adding a variant means adding a
 * lambda to both visits of its type.
 */
#include "reel/error.hpp"

#include <fmt/format.h>

#include "reel/overload.hpp"

namespace tessal_reel::error {

// Lambdas that return a string literal declare -> std::string; otherwise they would yield const
// char*, and std::visit needs every alternative's call to return the same type as the fmt::format
// branches.
std::string ModelError::text() const {
    return std::visit(
        Overload{
            [](const ZeroId&) -> std::string { return "identifier 0 is reserved"; },
            [](const ZeroFrameRate&) -> std::string { return "frame rate must be at least 1 Hz"; },
            [](const ZeroChannels&) -> std::string { return "a source needs at least one channel"; },
            [](const EmptySource&) -> std::string { return "a source version needs at least one frame"; },
            [](const EmptyInterval& e) { return fmt::format("source interval [{}, {}) is empty", e.start, e.end); },
            [](const IntervalOutOfSource& e) {
                // With the refusal from a trim to 1001 on a 1000-frame source, this reads: source
                // interval ends at 1001, after the source's 1000 frames.
                return fmt::format("source interval ends at {}, after the source's {} frames", e.end, e.frame_count);
            },
            [](const EmptySilence&) -> std::string { return "silence needs at least one frame"; },
            [](const MappingMismatch& e) {
                // The mapping appears in its debug form beside the channel count it failed to fit.
                return fmt::format("mapping {} does not fit a {}-channel source", e.mapping.debug(), e.channels);
            },
            [](const DuplicateChannel& e) {
                return fmt::format("channel pair names channel {} twice; use mono duplication", e.channel);
            },
            [](const GainOutOfRange& e) {
                // The gain is stored in hundredths of a decibel and printed unscaled, so -600
                // reads as gain -600/100 dB.
                return fmt::format("gain {}/100 dB is outside the supported range", e.hundredths_db);
            },
            [](const FadeTooShort& e) {
                return fmt::format("an edge fade needs at least 2 frames, not {}", e.frames);
            },
            [](const EmptySplice&) -> std::string { return "a splice needs at least one span"; },
            [](const InvalidLabel&) -> std::string { return "label is too long or contains a control character"; },
            [](const InvalidProfileId&) -> std::string {
                return "profile id must be 1-64 characters of [a-z0-9._-]";
            },
            [](const EmptyTarget&) -> std::string { return "a target profile must allow frames and splices"; },
            [](const DuplicateSpliceId& e) { return fmt::format("splice id {} appears twice", e.splice.get()); },
            [](const AmbiguousSource& e) {
                return fmt::format("source version {} conflicts with another record", e.source.get());
            },
            [](const InvalidSplitPoint&) -> std::string { return "split point is not inside the splice"; },
        },
        value);
}

// Mirrors text() case for case, with each line starting with the variant's name. In the format
// strings {{ and }} print literal braces, so EmptyInterval{100, 100} reads EmptyInterval { start:
// 100, end: 100 }.
std::string ModelError::debug() const {
    return std::visit(
        Overload{
            [](const ZeroId&) -> std::string { return "ZeroId"; },
            [](const ZeroFrameRate&) -> std::string { return "ZeroFrameRate"; },
            [](const ZeroChannels&) -> std::string { return "ZeroChannels"; },
            [](const EmptySource&) -> std::string { return "EmptySource"; },
            [](const EmptyInterval& e) { return fmt::format("EmptyInterval {{ start: {}, end: {} }}", e.start, e.end); },
            [](const IntervalOutOfSource& e) {
                return fmt::format("IntervalOutOfSource {{ end: {}, frame_count: {} }}", e.end, e.frame_count);
            },
            [](const EmptySilence&) -> std::string { return "EmptySilence"; },
            [](const MappingMismatch& e) {
                return fmt::format("MappingMismatch {{ mapping: {}, channels: {} }}", e.mapping.debug(), e.channels);
            },
            [](const DuplicateChannel& e) { return fmt::format("DuplicateChannel {{ channel: {} }}", e.channel); },
            [](const GainOutOfRange& e) {
                return fmt::format("GainOutOfRange {{ hundredths_db: {} }}", e.hundredths_db);
            },
            [](const FadeTooShort& e) { return fmt::format("FadeTooShort {{ frames: {} }}", e.frames); },
            [](const EmptySplice&) -> std::string { return "EmptySplice"; },
            [](const InvalidLabel&) -> std::string { return "InvalidLabel"; },
            [](const InvalidProfileId&) -> std::string { return "InvalidProfileId"; },
            [](const EmptyTarget&) -> std::string { return "EmptyTarget"; },
            [](const DuplicateSpliceId& e) {
                // Ids go through their own debug() here, where text() prints get().
                return fmt::format("DuplicateSpliceId {{ splice: {} }}", e.splice.debug());
            },
            [](const AmbiguousSource& e) {
                return fmt::format("AmbiguousSource {{ source: {} }}", e.source.debug());
            },
            [](const InvalidSplitPoint&) -> std::string { return "InvalidSplitPoint"; },
        },
        value);
}

// These messages are what the Uncompilable edit refusal appends after its prefix.
std::string CompileRefusal::text() const {
    return std::visit(
        Overload{
            [](const EmptyReel&) -> std::string { return "the reel has no splices"; },
            [](const TooManySplices& e) { return fmt::format("{} splices exceed the target's {}", e.count, e.max); },
            [](const ZeroLengthRun& e) {
                // Reports the run's index alongside the raw id of the splice named in the refusal.
                return fmt::format("processing run {} (splice {}) rounds to zero output frames", e.run, e.splice.get());
            },
            [](const FadesExceedRun& e) {
                // For example, run 2 with 12 fade frames over 10 frames reads: run 2: 12 fade
                // frames exceed its 10 frames.
                return fmt::format("run {}: {} fade frames exceed its {} frames", e.run, e.fade_frames, e.run_frames);
            },
            [](const ExceedsFrameLimit& e) {
                return fmt::format("{} output frames exceed the target's {}", e.frames, e.max);
            },
            [](const ZeroLengthSplice& e) {
                return fmt::format("splice {} rounds to zero output frames", e.splice.get());
            },
        },
        value);
}

std::string CompileRefusal::debug() const {
    return std::visit(
        Overload{
            [](const EmptyReel&) -> std::string { return "EmptyReel"; },
            [](const TooManySplices& e) { return fmt::format("TooManySplices {{ count: {}, max: {} }}", e.count, e.max); },
            [](const ZeroLengthRun& e) {
                return fmt::format("ZeroLengthRun {{ run: {}, splice: {} }}", e.run, e.splice.debug());
            },
            [](const FadesExceedRun& e) {
                return fmt::format("FadesExceedRun {{ run: {}, fade_frames: {}, run_frames: {} }}", e.run,
                                   e.fade_frames, e.run_frames);
            },
            [](const ExceedsFrameLimit& e) {
                return fmt::format("ExceedsFrameLimit {{ frames: {}, max: {} }}", e.frames, e.max);
            },
            [](const ZeroLengthSplice& e) {
                return fmt::format("ZeroLengthSplice {{ splice: {} }}", e.splice.debug());
            },
        },
        value);
}

std::string EditRefusal::text() const {
    return std::visit(
        Overload{
            [](const UnknownSplice& e) { return fmt::format("splice {} is not in this revision", e.splice.get()); },
            [](const IndexOutOfRange& e) {
                // The insert refusal {4, 3} reads: index 4 is past the reel's 3 splices.
                return fmt::format("index {} is past the reel's {} splices", e.index, e.len);
            },
            [](const NoFollowingSplice& e) { return fmt::format("splice {} has no successor", e.splice.get()); },
            [](const Model& e) { return e.error.text(); },
            [](const IdsExhausted&) -> std::string { return "this reel has no identifiers left"; },
            [](const WatermarkReissue&) -> std::string { return "watermark would reissue an existing id"; },
            [](const SpanOutOfRange& e) {
                // Fields are stored as splice, span, len, but len is printed before span, so
                // {sid(3), 2, 2} reads: splice 3 has 2 spans, not a span 2.
                return fmt::format("splice {} has {} spans, not a span {}", e.splice.get(), e.len, e.span);
            },
            [](const SpanKindMismatch& e) {
                return fmt::format("span {} of splice {} is another kind of span", e.span, e.splice.get());
            },
            [](const NoSourceAudio& e) {
                return fmt::format("splice {} holds no source audio there, only silence", e.splice.get());
            },
            [](const Uncompilable& e) {
                // Prefixes the wrapped compile refusal's own text; EmptyReel gives: the edit would
                // leave an uncompilable reel: the reel has no splices.
                return "the edit would leave an uncompilable reel: " + e.refusal.text();
            },
            [](const NoChange&) -> std::string { return "the edit changes nothing"; },
            [](const HistoryDiverged&) -> std::string { return "the undo history does not match the revision"; },
        },
        value);
}

// The Model and Uncompilable cases wrap the nested debug() in parentheses, e.g. Model(EmptySplice)
// or Uncompilable(EmptyReel).
std::string EditRefusal::debug() const {
    return std::visit(
        Overload{
            [](const UnknownSplice& e) { return fmt::format("UnknownSplice {{ splice: {} }}", e.splice.debug()); },
            [](const IndexOutOfRange& e) {
                return fmt::format("IndexOutOfRange {{ index: {}, len: {} }}", e.index, e.len);
            },
            [](const NoFollowingSplice& e) {
                return fmt::format("NoFollowingSplice {{ splice: {} }}", e.splice.debug());
            },
            [](const Model& e) { return fmt::format("Model({})", e.error.debug()); },
            [](const IdsExhausted&) -> std::string { return "IdsExhausted"; },
            [](const WatermarkReissue&) -> std::string { return "WatermarkReissue"; },
            [](const SpanOutOfRange& e) {
                // Unlike text(), the debug form keeps the stored field order: splice, span, len.
                return fmt::format("SpanOutOfRange {{ splice: {}, span: {}, len: {} }}", e.splice.debug(), e.span,
                                   e.len);
            },
            [](const SpanKindMismatch& e) {
                return fmt::format("SpanKindMismatch {{ splice: {}, span: {} }}", e.splice.debug(), e.span);
            },
            [](const NoSourceAudio& e) { return fmt::format("NoSourceAudio {{ splice: {} }}", e.splice.debug()); },
            [](const Uncompilable& e) { return fmt::format("Uncompilable({})", e.refusal.debug()); },
            [](const NoChange&) -> std::string { return "NoChange"; },
            [](const HistoryDiverged&) -> std::string { return "HistoryDiverged"; },
        },
        value);
}

}  // namespace tessal_reel::error
