#pragma once
// A span is one stretch of a splice: part of a source version played with a
// mapping, a gain and edge fades, or silence.
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "reel/error.hpp"
#include "reel/source.hpp"
#include "reel/span/mapping.hpp"

namespace tessal_reel::span {

enum class FadeCurve : std::uint8_t { Linear, QuarterSine };

// One edge fade, its length in output frames.
class Fade {
public:
    // Refuses fewer than 2 frames with `FadeTooShort`.
    static std::expected<Fade, ModelError> make(std::uint64_t frames, FadeCurve curve);

    std::uint64_t frames() const { return frames_; }
    FadeCurve curve() const { return curve_; }
    bool operator==(const Fade&) const = default;

private:
    Fade(std::uint64_t frames, FadeCurve curve) : frames_(frames), curve_(curve) {}
    std::uint64_t frames_;
    FadeCurve curve_;
};

// The supported gain range in hundredths of a decibel, checked where gains
// enter the system (requests, project files); the model stores any value.
inline constexpr std::int32_t min_gain = -14'400;
inline constexpr std::int32_t max_gain = 2'400;
// Refuses a gain outside the supported range with `GainOutOfRange`.
std::expected<std::int32_t, ModelError> checked_gain(std::int32_t hundredths_db);

struct SpanTreatment {
    std::optional<Fade> fade_in;
    std::optional<Fade> fade_out;
    std::int32_t gain = 0;  // hundredths of a decibel; 0 is unity
    bool operator==(const SpanTreatment&) const = default;
};

class SourceSpan {
public:
    // Checks, first failure deciding: start >= end (`EmptyInterval`), end past
    // the version's frames (`IntervalOutOfSource`), a mapping that does not fit
    // the version's channels (`MappingMismatch`). The treatment is not checked.
    static std::expected<SourceSpan, ModelError> make(const SourceVersion& version, std::uint64_t start,
                                                      std::uint64_t end, StereoMapping mapping,
                                                      SpanTreatment treatment);

    const SourceVersion& version() const { return version_; }
    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return end_; }
    std::uint64_t length() const { return end_ - start_; }
    const StereoMapping& mapping() const { return mapping_; }
    std::int32_t gain() const { return treatment_.gain; }
    const std::optional<Fade>& fade_in() const { return treatment_.fade_in; }
    const std::optional<Fade>& fade_out() const { return treatment_.fade_out; }
    const SpanTreatment& treatment() const { return treatment_; }

    bool operator==(const SourceSpan&) const = default;

private:
    SourceSpan(const SourceVersion& version, std::uint64_t start, std::uint64_t end, StereoMapping mapping,
               SpanTreatment treatment)
        : version_(version), start_(start), end_(end), mapping_(mapping), treatment_(treatment) {}
    SourceVersion version_;
    std::uint64_t start_;
    std::uint64_t end_;
    StereoMapping mapping_;
    SpanTreatment treatment_;
};

class Silence {
public:
    // Refuses 0 frames with `EmptySilence`.
    static std::expected<Silence, ModelError> make(std::uint64_t frames);
    std::uint64_t frames() const { return frames_; }
    bool operator==(const Silence&) const = default;

private:
    explicit Silence(std::uint64_t frames) : frames_(frames) {}
    std::uint64_t frames_;
};

class Span {
public:
    Span(SourceSpan source) : value_(source) {}
    Span(Silence silence) : value_(silence) {}

    // Silence of `frames` frames; refuses 0 with `EmptySilence`.
    static std::expected<Span, ModelError> silence(std::uint64_t frames);

    bool is_source() const { return std::holds_alternative<SourceSpan>(value_); }
    bool is_silence() const { return std::holds_alternative<Silence>(value_); }
    const SourceSpan* source() const { return std::get_if<SourceSpan>(&value_); }
    const Silence* silent() const { return std::get_if<Silence>(&value_); }
    // Length in source frames (frames of silence).
    std::uint64_t length() const;

    bool operator==(const Span&) const = default;

private:
    std::variant<SourceSpan, Silence> value_;
};

}  // namespace tessal_reel::span

namespace tessal_reel {
using span::Fade;
using span::FadeCurve;
using span::Silence;
using span::SourceSpan;
using span::Span;
using span::SpanTreatment;
}  // namespace tessal_reel
