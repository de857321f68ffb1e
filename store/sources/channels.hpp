#pragma once
// How many channels a source has, and which of them feed the reel's left and
// right: the whole source for mono and stereo, a chosen pair for more.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "reel/span/mapping.hpp"

namespace tessal_store::sources::channels {

struct ChannelShape {
    enum class Kind { Mono, Stereo, Many };
    Kind kind = Kind::Stereo;
    std::uint16_t channels = 2;  // 1 for mono, 2 for stereo, the count for many

    static ChannelShape of(std::uint16_t channels);
    bool operator==(const ChannelShape&) const = default;
    // Mono, Stereo, Many(6)
    std::string debug() const;
};

namespace refusal {
struct NeedsPair {
    std::uint16_t channels;
    bool operator==(const NeedsPair&) const = default;
};
struct PairForMono {
    bool operator==(const PairForMono&) const = default;
};
struct SameChannel {
    std::uint16_t channel;
    bool operator==(const SameChannel&) const = default;
};
struct ChannelOutOfRange {
    std::uint16_t channel;
    std::uint16_t channels;
    bool operator==(const ChannelOutOfRange&) const = default;
};
}  // namespace refusal

// Why the chosen channels do not fit the source.
struct MappingRefusal {
    using NeedsPair = refusal::NeedsPair;
    using PairForMono = refusal::PairForMono;
    using SameChannel = refusal::SameChannel;
    using ChannelOutOfRange = refusal::ChannelOutOfRange;

    std::variant<NeedsPair, PairForMono, SameChannel, ChannelOutOfRange> value;

    bool operator==(const MappingRefusal&) const = default;
    // ChannelOutOfRange { channel: 6, channels: 6 }
    std::string debug() const;
    std::string text() const;
};

struct ChannelChoice {
    std::uint16_t left = 0;
    std::uint16_t right = 1;
    bool operator==(const ChannelChoice&) const = default;
};

// The caller's optional choice of the source channels that feed the reel's
// left and right.
struct ChannelPolicy {
    std::optional<ChannelChoice> pair;

    std::expected<tessal_reel::StereoMapping, MappingRefusal> mapping(ChannelShape shape) const;
};

}  // namespace tessal_store::sources::channels

namespace tessal_store::sources {
using channels::ChannelChoice;
using channels::ChannelPolicy;
using channels::ChannelShape;
using channels::MappingRefusal;
}  // namespace tessal_store::sources
