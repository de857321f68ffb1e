/*
 * Measures a source's header facts against the module format and collects each difference as a
 * Mismatch. When nothing differs the result is empty, meaning the source plays as it is.
 * Mismatch::debug renders each kind for diagnostics.
 */
#include "store/sources/compat.hpp"

#include <fmt/format.h>

#include "reel/overload.hpp"

namespace tessal_store::sources::compat {

using tessal_reel::Overload;

// Is_float holds only for a float sample format; channel_mask, valid_bits and container are copied
// as they are.
SampleFormat SampleFormat::of(const tessal_media::inspection::AudioProperties& p) {
    return SampleFormat{p.channel_mask, p.bits_per_sample, p.valid_bits,
                        p.sample_format == tessal_media::inspection::SampleFormat::Float, p.container};
}

// Inside Mismatch, SampleFormat names mismatch::Format, with fields is_float and bits, not
// compat::SampleFormat.
std::string Mismatch::debug() const {
    return std::visit(
        Overload{
            [](const Rate& m) { return fmt::format("Rate {{ rate: {}, module_rate: {} }}", m.rate, m.module_rate); },
            [](const Channels& m) {
                return fmt::format("Channels {{ shape: {}, channels: {} }}", m.shape.debug(), m.channels);
            },
            [](const SampleFormat& m) { return fmt::format("SampleFormat {{ float: {}, bits: {} }}", m.is_float, m.bits); },
            [](const Length& m) {
                return fmt::format("Length {{ frames: {}, max_frames: {} }}", m.frames, m.max_frames);
            },
        },
        value);
}

// Checks run in a fixed order, so the list is stable. A 44,100 Hz stereo 16-bit integer source
// yields Rate{44100, 48000} then SampleFormat{false, 16}. Only 32-bit float passes the format
// check; valid_bits and channel_mask are not weighed. A length equal to max_frames passes.
std::optional<HardwareFit> HardwareFit::of(const SampleFormat& format, std::uint32_t rate, std::uint16_t channels,
                                           std::uint64_t frames, ModuleFormat module) {
    HardwareFit fit;
    if (rate != module.rate) fit.mismatches.push_back({Mismatch::Rate{rate, module.rate}});
    if (channels != 2) fit.mismatches.push_back({Mismatch::Channels{channels::ChannelShape::of(channels), channels}});
    if (!format.is_float || format.bits_per_sample != 32)
        fit.mismatches.push_back({Mismatch::SampleFormat{format.is_float, format.bits_per_sample}});
    if (frames > module.max_frames) fit.mismatches.push_back({Mismatch::Length{frames, module.max_frames}});
    if (fit.mismatches.empty()) return std::nullopt;
    return fit;
}

}  // namespace tessal_store::sources::compat
