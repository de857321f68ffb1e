// The advice that comes with an over: the splice holding the frame, measured
// as rendered, and how far its peak is above full scale.
#include "host/protocol/audition/over_advice.hpp"
#include "host/protocol/reel/testing/files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessal_host::protocol::audition::over_advice_test {
namespace {

using reel::testing::Folder;
using reel::testing::float_wav;

// 4,800 frames of 0.25 with one sample of `peak` in the middle.
std::vector<float> quiet_with(float peak) {
    std::vector<float> samples(4'800, 0.25f);
    samples[2'400] = peak;
    return samples;
}

TEST(OverAdvice, HundredthsOfADecibelRoundedUpAndNothingAtOrBelowFullScale) {
    EXPECT_EQ(over_hundredths_db(1.5f), 353u);
    EXPECT_EQ(over_hundredths_db(2.0f), 603u);
    EXPECT_EQ(over_hundredths_db(std::nextafter(1.0f, 2.0f)), 1u);
    for (float none : {1.0f, 0.5f, 0.0f, -3.0f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(over_hundredths_db(none), 0u) << none;
}

TEST(OverAdvice, TheSpliceHoldingTheFrameIsMeasuredAsRendered) {
    Folder folder;
    auto session = reel::testing::session_of({float_wav(folder / "a.wav", quiet_with(1.5f)),
                                              float_wav(folder / "b.wav", quiet_with(2.0f)),
                                              float_wav(folder / "c.wav", quiet_with(1.0f))});
    ASSERT_TRUE(session.staged);
    const auto& [plan, sources] = *session.staged;
    const auto& splices = plan->splices();
    ASSERT_EQ(splices.size(), 3u);

    EXPECT_EQ(over_advice(*plan, *sources, 0), (OverAdvice{1, 353}));
    EXPECT_EQ(over_advice(*plan, *sources, 4'799), (OverAdvice{1, 353}));
    EXPECT_EQ(over_advice(*plan, *sources, 4'800), (OverAdvice{2, 603}));
    EXPECT_EQ(over_advice(*plan, *sources, 9'600), (OverAdvice{}));   // at full scale
    EXPECT_EQ(over_advice(*plan, *sources, 14'400), (OverAdvice{}));  // past the reel

    // A source that can no longer be read cannot be measured.
    std::filesystem::remove(folder / "b.wav");
    EXPECT_EQ(over_advice(*plan, *sources, 4'800), (OverAdvice{}));
    EXPECT_EQ(over_advice(*plan, *sources, 0), (OverAdvice{1, 353}));
}

}  // namespace
}  // namespace tessal_host::protocol::audition::over_advice_test
