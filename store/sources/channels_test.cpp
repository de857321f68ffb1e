/*
 * Table test of ChannelPolicy::mapping over mono, stereo and six-channel shapes. Each case pairs
 * an optional choice with the expected mapping or refusal, and the trace shows the debug form of
 * the actual answer.
 */
#include "store/sources/channels.hpp"

#include <gtest/gtest.h>

namespace tessal_store::sources::channels_test {
namespace {

using tessal_reel::ChannelPair;
using tessal_reel::StereoMapping;

// ChannelPair::make's result is dereferenced unchecked, so this is only called with two different
// channels.
StereoMapping pair(std::uint16_t left, std::uint16_t right) {
    return StereoMapping::channel_pair(*ChannelPair::make(left, right));
}

TEST(ChannelPolicy, MapsOrRefusesEachShape) {
    struct Case {
        std::uint16_t channels;
        std::optional<ChannelChoice> choice;
        std::expected<StereoMapping, MappingRefusal> answer;
    };
    using R = MappingRefusal;
    // {0, 1} on two channels expects plain stereo, while on six it expects pair(0, 1). {7, 7} on
    // six shows range judged before sameness.
    const std::vector<Case> cases = {
        {1, std::nullopt, StereoMapping::mono_duplicate()},
        {1, ChannelChoice{0, 1}, std::unexpected(R{R::PairForMono{}})},
        {2, std::nullopt, StereoMapping::stereo()},
        {2, ChannelChoice{0, 1}, StereoMapping::stereo()},
        {2, ChannelChoice{1, 0}, pair(1, 0)},
        {2, ChannelChoice{1, 1}, std::unexpected(R{R::SameChannel{1}})},
        {2, ChannelChoice{2, 0}, std::unexpected(R{R::ChannelOutOfRange{2, 2}})},
        {2, ChannelChoice{0, 5}, std::unexpected(R{R::ChannelOutOfRange{5, 2}})},
        {6, std::nullopt, std::unexpected(R{R::NeedsPair{6}})},
        {6, ChannelChoice{2, 2}, std::unexpected(R{R::SameChannel{2}})},
        {6, ChannelChoice{6, 1}, std::unexpected(R{R::ChannelOutOfRange{6, 6}})},
        {6, ChannelChoice{1, 9}, std::unexpected(R{R::ChannelOutOfRange{9, 6}})},
        {6, ChannelChoice{7, 7}, std::unexpected(R{R::ChannelOutOfRange{7, 6}})},
        {6, ChannelChoice{0, 1}, pair(0, 1)},
        {6, ChannelChoice{5, 4}, pair(5, 4)},
    };
    for (const auto& c : cases) {
        const auto answer = ChannelPolicy{c.choice}.mapping(ChannelShape::of(c.channels));
        // SCOPED_TRACE attaches the count and the actual answer to any failure inside the loop.
        SCOPED_TRACE(::testing::Message() << c.channels << " channels: "
                                          << (answer ? answer->debug() : answer.error().debug()));
        EXPECT_EQ(answer, c.answer);
    }
}

}  // namespace
}  // namespace tessal_store::sources::channels_test
