/*
 * Decides which source channels feed the reel's left and right, or refuses the caller's choice
 * with a reason. ChannelShape::of sorts a channel count into mono, stereo or many.
 * ChannelPolicy::mapping switches on that kind, checking the optional pair against the count.
 * MappingRefusal renders each refusal twice: debug gives a structured form, and text gives a
 * sentence for the user.
 */
#include "store/sources/channels.hpp"

#include <fmt/format.h>

#include "reel/overload.hpp"

namespace tessal_store::sources::channels {

namespace {

using tessal_reel::ChannelPair;
using tessal_reel::Overload;
using tessal_reel::StereoMapping;
using namespace refusal;

// Left and right are known to differ here.
StereoMapping pair_of(ChannelChoice c) { return StereoMapping::channel_pair(*ChannelPair::make(c.left, c.right)); }

}  // namespace

// Any count other than 1 or 2, zero included, is Many. Of(0) gives Many(0): with no pair, mapping
// refuses it as NeedsPair{0}; with a pair, every channel is out of range.
ChannelShape ChannelShape::of(std::uint16_t channels) {
    if (channels == 1) return {Kind::Mono, 1};
    if (channels == 2) return {Kind::Stereo, 2};
    return {Kind::Many, channels};
}

std::string ChannelShape::debug() const {
    switch (kind) {
    case Kind::Mono: return "Mono";
    case Kind::Stereo: return "Stereo";
    case Kind::Many: break;
    }
    return fmt::format("Many({})", channels);
}

// Doubled braces are fmt escapes that print literal braces around the fields.
std::string MappingRefusal::debug() const {
    return std::visit(Overload{
                          [](const NeedsPair& r) { return fmt::format("NeedsPair {{ channels: {} }}", r.channels); },
                          [](const PairForMono&) { return std::string("PairForMono"); },
                          [](const SameChannel& r) { return fmt::format("SameChannel {{ channel: {} }}", r.channel); },
                          [](const ChannelOutOfRange& r) {
                              return fmt::format("ChannelOutOfRange {{ channel: {}, channels: {} }}", r.channel,
                                                 r.channels);
                          },
                      },
                      value);
}

// Channel numbers are printed as chosen, so ChannelOutOfRange{6, 6} reads "The file has no channel
// 6: it has 6 channels."
std::string MappingRefusal::text() const {
    return std::visit(
        Overload{
            [](const NeedsPair& r) {
                return fmt::format("The file has {} channels; choose the two that play left and right.", r.channels);
            },
            [](const PairForMono&) { return std::string("The file is mono; it has no pair of channels to choose."); },
            [](const SameChannel& r) {
                return fmt::format("Channel {} was chosen for both left and right.", r.channel);
            },
            [](const ChannelOutOfRange& r) {
                return fmt::format("The file has no channel {}: it has {} channels.", r.channel, r.channels);
            },
        },
        value);
}

// In the stereo and many branches, range is checked before sameness, and left before right. On
// stereo, {2, 2} refuses as ChannelOutOfRange{2, 2}, not SameChannel. {2, 5} reports channel 2.
std::expected<StereoMapping, MappingRefusal> ChannelPolicy::mapping(ChannelShape shape) const {
    using Kind = ChannelShape::Kind;
    switch (shape.kind) {
    case Kind::Mono:
        // On mono any pair is refused, even {0, 0}.
        if (pair) return std::unexpected(MappingRefusal{PairForMono{}});
        return StereoMapping::mono_duplicate();
    case Kind::Stereo:
        if (!pair) return StereoMapping::stereo();
        if (pair->left > 1) return std::unexpected(MappingRefusal{ChannelOutOfRange{pair->left, 2}});
        if (pair->right > 1) return std::unexpected(MappingRefusal{ChannelOutOfRange{pair->right, 2}});
        // The identity choice {0, 1} gives plain stereo rather than a pair mapping.
        if (pair->left == 0 && pair->right == 1) return StereoMapping::stereo();
        if (pair->left == pair->right) return std::unexpected(MappingRefusal{SameChannel{pair->left}});
        // With both channels below 2, distinct, and not {0, 1}, only {1, 0} reaches here.
        return pair_of(*pair);
    case Kind::Many: break;
    }
    // More than two channels cannot map without a choice. Six channels and no pair give
    // NeedsPair{6}.
    if (!pair) return std::unexpected(MappingRefusal{NeedsPair{shape.channels}});
    if (pair->left >= shape.channels)
        return std::unexpected(MappingRefusal{ChannelOutOfRange{pair->left, shape.channels}});
    if (pair->right >= shape.channels)
        return std::unexpected(MappingRefusal{ChannelOutOfRange{pair->right, shape.channels}});
    // This must stay after both range checks: {7, 7} on six channels reports channel 7 out of
    // range, not SameChannel.
    if (pair->left == pair->right) return std::unexpected(MappingRefusal{SameChannel{pair->left}});
    return pair_of(*pair);
}

}  // namespace tessal_store::sources::channels
