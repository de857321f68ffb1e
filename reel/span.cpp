/*
 * Builders for channel pairs, fades, gains, silences and source spans, each returning a
 * `ModelError` for the first rule broken instead of a value. A stereo mapping decides whether it
 * can play a channel count by its kind, and a span's length is taken from whichever alternative it
 * holds.
 */
#include "reel/span.hpp"

#include <fmt/format.h>

namespace tessal_reel::span {

std::expected<ChannelPair, error::ModelError> ChannelPair::make(std::uint16_t left, std::uint16_t right) {
    if (left == right) return std::unexpected(ModelError::DuplicateChannel{left});
    return ChannelPair(left, right);
}

std::string ChannelPair::debug() const { return fmt::format("ChannelPair {{ left: {}, right: {} }}", left_, right_); }

bool StereoMapping::fits(std::uint16_t channels) const {
    switch (kind_) {
        case Kind::MonoDuplicate: return channels == 1;
        case Kind::Stereo: return channels == 2;
        case Kind::ChannelPair:
            // {0, 1} on a two-channel source is what `Stereo` says.
            if (channels == 2 && pair_.left() == 0 && pair_.right() == 1) return false;
            // Both indices must be below the count: pair {2, 3} fits 4 channels but not 3, since 3
            // is not below 3.
            return channels >= 2 && pair_.left() < channels && pair_.right() < channels;
    }
    // Reached only if `kind_` holds a value outside the three enumerators.
    return false;
}

std::string StereoMapping::debug() const {
    switch (kind_) {
        case Kind::MonoDuplicate: return "MonoDuplicate";
        case Kind::Stereo: return "Stereo";
        case Kind::ChannelPair: return fmt::format("ChannelPair({})", pair_.debug());
    }
    return {};
}

std::expected<Fade, ModelError> Fade::make(std::uint64_t frames, FadeCurve curve) {
    // 0 and 1 frames are refused; 2 is the shortest fade accepted.
    if (frames < 2) return std::unexpected(ModelError::FadeTooShort{frames});
    return Fade(frames, curve);
}

std::expected<std::int32_t, ModelError> checked_gain(std::int32_t hundredths_db) {
    // Both bounds are inclusive, so -14'400 and 2'400 themselves pass.
    if (hundredths_db < min_gain || hundredths_db > max_gain)
        return std::unexpected(ModelError::GainOutOfRange{hundredths_db});
    return hundredths_db;
}

std::expected<SourceSpan, ModelError> SourceSpan::make(const SourceVersion& version, std::uint64_t start,
                                                       std::uint64_t end, StereoMapping mapping,
                                                       SpanTreatment treatment) {
    // `end` is exclusive, so start == end is refused and every source span is at least one frame
    // long; a 1000-frame version takes [0, 1000) but not [0, 1001).
    if (start >= end) return std::unexpected(ModelError::EmptyInterval{start, end});
    if (end > version.frames) return std::unexpected(ModelError::IntervalOutOfSource{end, version.frames});
    if (!mapping.fits(version.channels))
        return std::unexpected(ModelError::MappingMismatch{mapping, version.channels});
    // The span keeps its own copy of the version, so later changes to the caller's version do not
    // reach it.
    return SourceSpan(version, start, end, mapping, treatment);
}

std::expected<Silence, ModelError> Silence::make(std::uint64_t frames) {
    if (frames == 0) return std::unexpected(ModelError::EmptySilence{});
    return Silence(frames);
}

std::expected<Span, ModelError> Span::silence(std::uint64_t frames) {
    auto s = Silence::make(frames);
    // The `EmptySilence` error is passed on unchanged.
    if (!s) return std::unexpected(s.error());
    return Span(*s);
}

std::uint64_t Span::length() const {
    if (auto* s = source()) return s->length();
    // A span that is not a source span holds `Silence`, so `silent()` is non-null here.
    return silent()->frames();
}

}  // namespace tessal_reel::span
