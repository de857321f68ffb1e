#pragma once
// How far a source is from the module's own reel format (48,000 Hz, stereo,
// 32-bit float, at most 8,388,608 frames): nothing, when it can be played as
// it is, or the list of what differs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media/inspection/properties.hpp"
#include "store/sources/channels.hpp"

namespace tessal_store::sources::compat {

// What a source is judged against; every caller passes `reel()`.
struct ModuleFormat {
    std::uint64_t max_frames = 0;
    std::uint32_t rate = 0;

    static constexpr ModuleFormat reel() { return {8'388'608, 48'000}; }
    bool operator==(const ModuleFormat&) const = default;
};

// The sample format a source's header states.
struct SampleFormat {
    std::optional<std::uint32_t> channel_mask;  // when the header has one
    std::uint16_t bits_per_sample = 0;          // container bits
    std::uint16_t valid_bits = 0;
    bool is_float = false;
    tessal_media::inspection::ContainerKind container = tessal_media::inspection::ContainerKind::Wave;

    static SampleFormat of(const tessal_media::inspection::AudioProperties& properties);
    bool operator==(const SampleFormat&) const = default;
};

namespace mismatch {
struct Rate {
    std::uint32_t rate;
    std::uint32_t module_rate;
    bool operator==(const Rate&) const = default;
};
struct Channels {
    channels::ChannelShape shape;  // mono or many
    std::uint16_t channels;
    bool operator==(const Channels&) const = default;
};
struct Format {
    bool is_float;
    std::uint16_t bits;
    bool operator==(const Format&) const = default;
};
struct Length {
    std::uint64_t frames;
    std::uint64_t max_frames;
    bool operator==(const Length&) const = default;
};
}  // namespace mismatch

struct Mismatch {
    using Rate = mismatch::Rate;
    using Channels = mismatch::Channels;
    using SampleFormat = mismatch::Format;
    using Length = mismatch::Length;

    std::variant<Rate, Channels, SampleFormat, Length> value;
    bool operator==(const Mismatch&) const = default;
    // Rate { rate: 44100, module_rate: 48000 }
    std::string debug() const;
};

// What keeps a source from being played as it is, in the order tested: rate,
// channels, sample format, length.
struct HardwareFit {
    std::vector<Mismatch> mismatches;

    // Nothing when the source already is in the module's format.
    static std::optional<HardwareFit> of(const SampleFormat& format, std::uint32_t rate, std::uint16_t channels,
                                         std::uint64_t frames, ModuleFormat module);
    bool operator==(const HardwareFit&) const = default;
};

}  // namespace tessal_store::sources::compat

namespace tessal_store::sources {
using compat::HardwareFit;
using compat::Mismatch;
using compat::ModuleFormat;
using compat::SampleFormat;
}  // namespace tessal_store::sources
