/*
 * Pins the exact bit patterns of the synthesis arithmetic: sine, cosine and exponential against
 * recorded doubles, the noise sequence from one seed, and index_of's clamping. The pan law and the
 * phasor's length are checked by tolerance. Each exact check compares bit patterns, so a change in
 * the last bit or in the sign of zero fails.
 */
#include "host/protocol/reel/sample/synth.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace synth_test {

namespace {

using namespace tessal_host::protocol::reel::sample::synth;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Exact comparison, negative zero and all.
#define EXPECT_SAME(a, b) EXPECT_EQ(bits(a), bits(b)) << (a) << " vs " << (b)

TEST(SampleSynth, SineAndCosineGiveTheirOwnValuesNotThePlatforms) {
    // The polynomial slightly overshoots 1 at π/2, and those exact bits are recorded.
    EXPECT_SAME(sine(half_pi), 1.0000000000000435);
    EXPECT_EQ(bits(cosine(0.0)), 0x3FF00000000000C4u);
    EXPECT_SAME(sine(0.0), 0.0);
    EXPECT_SAME(sine(-0.0), -0.0);
    EXPECT_SAME(sine(10.0), -0.5440211108893701);
    EXPECT_SAME(cosine(1.0), 0.5403023058681397);
    // Where the platform's own functions differ.
    EXPECT_NE(bits(sine(10.0)), bits(-0.5440211108893698));
    EXPECT_NE(bits(cosine(1.0)), bits(0.5403023058681398));
}

TEST(SampleSynth, ExponentialIsTheSeriesOfItsOwn) {
    EXPECT_SAME(exponential(-4.0), 0.018315638888734154);
    EXPECT_SAME(exponential(-1.0), 0.36787944117144217);
    EXPECT_SAME(exponential(0.0), 1.0);
}

TEST(SampleSynth, PanSplitsByEqualPower) {
    const Gains centre = pan(0.0);
    EXPECT_SAME(centre.left, centre.right);
    EXPECT_NEAR(centre.left, 0.7071067811865476, 1e-12);
    const Gains left = pan(-0.35);
    EXPECT_GT(left.left, left.right);
    EXPECT_NEAR(pan(-1.0).right, 0.0, 1e-15);
    EXPECT_NEAR(pan(1.0).left, 0.0, 1e-15);
    // Beyond ±1 a pan is held at the edge.
    EXPECT_SAME(pan(-3.0).left, pan(-1.0).left);
    EXPECT_SAME(pan(5.0).right, pan(1.0).right);
}

TEST(SampleSynth, NoiseIsTheXorshiftStarSequence) {
    Noise noise(0x5A119E1E00000003ULL);
    Noise copy(0x5A119E1E00000003ULL);
    EXPECT_SAME(noise.uniform(), 0.5439916981107892);
    // Same seed, so the first sample is twice the first uniform minus one: 2 × 0.5439916981107892
    // − 1 = 0.0879833962215784.
    EXPECT_SAME(copy.sample(), 0.08798339622157836);
    EXPECT_SAME(noise.uniform(), 0.7157494360354796);
}

TEST(SampleSynth, IndexesRoundTowardZeroAndStayInRange) {
    EXPECT_EQ(index_of(76800.0), 76800u);
    EXPECT_EQ(index_of(2.9999), 2u);
    EXPECT_EQ(index_of(-5.0), 0u);
    EXPECT_EQ(index_of(-0.0), 0u);
    // NaN fails x > 0 and maps to 0.
    EXPECT_EQ(index_of(std::nan("")), 0u);
    EXPECT_EQ(index_of(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(index_of(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(SampleSynth, PhasorReadsItsStartBeforeTurningAndKeepsItsLength) {
    Phasor p(1000.0, 0.0);
    EXPECT_SAME(p.im, sine(0.0));
    EXPECT_SAME(p.re, cosine(0.0));
    double largest_drift = 0;
    // 480000 turns at 1000 Hz are 10 s, exactly 10000 cycles, with 1875 renormalisations along the
    // way.
    for (int i = 0; i < 480'000; ++i) {
        p.turn();
        largest_drift = std::max(largest_drift, std::fabs(std::hypot(p.re, p.im) - 1.0));
    }
    // Renormalised every 256 turns, it neither grows nor fades.
    EXPECT_LT(largest_drift, 1e-9);
    // After a whole number of cycles it is back near its start.
    EXPECT_NEAR(p.im, 0.0, 1e-6);
}

}  // namespace

}  // namespace synth_test

#undef EXPECT_SAME
