/*
 * Exercises RunRenderer, which turns one Run of the reel into interleaved stereo floats step by
 * step, reading source frames through a MemoryProvider. Creation is checked first: output rate,
 * conversion ratio, source length against run length, and fade lengths, each refusal being a
 * RenderError. Rendering is then checked for fade ramps, gain, overs with and without headroom,
 * bad or short sources, silent runs that read nothing, and rate conversion that must equal a
 * separately driven sinc stage. The helpers build a run over a source stretch, create a renderer
 * without rendering, or step one until it finishes or fails.
 */
#include "render/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "media/derivative/sinc.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/testing/sources.hpp"

namespace render_run_test {

namespace {

using namespace tessal_render::run;
using RunSpec = tessal_render::run::Run;
using tessal_reel::ChannelPair;
using tessal_reel::SourceVersion;
using tessal_reel::StereoMapping;
using tessal_reel::testing::version;
using tessal_render::OverCause;
using tessal_render::RenderError;
using tessal_render::testing::MemoryProvider;
namespace re = tessal_render::error::render_error;
namespace se = tessal_render::sources::source_error;

// Builds a source run at reel frame 1'000 that plays source frames [start, end) as `frames` output
// frames; gain, fades and mapping are optional.
Run source_run(const SourceVersion& v, std::uint64_t start, std::uint64_t end, std::uint64_t frames,
               std::int32_t gain = 0, std::optional<FadeSpec> head = std::nullopt,
               std::optional<FadeSpec> tail = std::nullopt, std::optional<StereoMapping> mapping = std::nullopt) {
    Run run;
    run.start = 1'000;  // where the run lies in the reel: errors report absolute frames
    run.frames = frames;
    run.head = head;
    run.tail = tail;
    run.gain = gain;
    // Without a mapping, a one-channel source is duplicated to both sides and every other source
    // takes the stereo mapping.
    run.source = SourceStretch{v, start, end,
                               mapping.value_or(v.channels == 1 ? StereoMapping::mono_duplicate() : StereoMapping::stereo())};
    return run;
}

// Answers only the creation error, or nothing when the renderer could be made; no samples are
// read.
std::optional<RenderError> create_error(const Run& run, std::uint32_t rate = 48'000) {
    auto r = RunRenderer::create(0, run, rate, false);
    if (r) return std::nullopt;
    return r.error();
}

// Steps the run to its end, or to its first error.
struct Rendered {
    std::vector<float> samples;
    std::optional<RenderError> error;
    // Counts calls to step, including one that failed.
    std::uint64_t steps = 0;
};

// Creates the renderer as run 7 at the given rate, then steps it until finished(), appending each
// step's output to one vector and stopping at the first step error.
Rendered render(const Run& run, MemoryProvider& provider, bool headroom = false, std::uint32_t rate = 48'000) {
    Rendered out;
    auto r = RunRenderer::create(7, run, rate, headroom);
    if (!r) {
        out.error = r.error();
        return out;
    }
    while (!r->finished()) {
        ++out.steps;
        // Each step is given the run's reel start, so errors and overs carry reel frames, not run
        // frames.
        if (auto s = r->step(provider, run.start, out.samples); !s) {
            out.error = s.error();
            return out;
        }
    }
    // A finished render holds two interleaved samples per run frame, also when the source rate
    // differs from the output rate.
    EXPECT_EQ(out.samples.size(), 2 * run.frames);
    return out;
}

std::vector<double> constant(std::uint64_t frames, std::uint16_t channels, double value) {
    return std::vector<double>(frames * channels, value);
}

// Worked: 44,100 source frames at 44.1 kHz become 44,100 × 48,000 / 44,100 = 48,000 output frames,
// so a 47,999-frame run fails with Geometry{0, 47,999, 48,000}; 750 Hz gives 48,000 / 750 = 64 and
// is accepted, while 500 Hz would need 96 and is refused.
TEST(RunRenderer, LengthsAndRatesAreCheckedWhenTheRunIsMade) {
    const auto v44 = version(1, 44'100, 2, 100'000);
    const auto v22 = version(2, 22'050, 2, 100'000);
    const auto v500 = version(3, 500, 2, 100'000);
    const auto v48 = version(4, 48'000, 2, 100'000);
    const auto v750 = version(5, 750, 2, 100'000);
    const auto lin = [](std::uint64_t n) { return FadeSpec{n, tessal_reel::FadeCurve::Linear}; };
    struct Case {
        const char* what;
        RunSpec run;
        std::uint32_t rate;
        std::optional<RenderError> want;
    };
    // At 48 kHz a passthrough needs exactly end − start frames: 110 − 10 = 100, so 99 fails. A
    // 1-frame fade is refused, a 0-frame fade is accepted, and a head and a tail each as long as
    // the run are allowed together.
    const Case cases[] = {
        {"44,100 frames at 44.1 kHz make 48,000", source_run(v44, 0, 44'100, 48'000), 48'000, std::nullopt},
        {"in a run one frame shorter", source_run(v44, 0, 44'100, 47'999), 48'000, re::Geometry{0, 47'999, 48'000}},
        {"22,050 Hz converts", source_run(v22, 0, 22'050, 48'000), 48'000, std::nullopt},
        {"750 Hz is the lowest ratio", source_run(v750, 0, 750, 48'000), 48'000, std::nullopt},
        {"500 Hz is beyond 64 times", source_run(v500, 0, 500, 48'000), 48'000, re::Conversion{}},
        {"32 kHz is no output rate", source_run(v48, 0, 48'000, 32'000), 32'000, re::Conversion{}},
        {"passthrough of another length", source_run(v48, 10, 110, 99), 48'000, re::Geometry{0, 99, 100}},
        {"a 1-frame head fade", source_run(v48, 0, 100, 100, 0, lin(1)), 48'000, re::Geometry{0, 100, 1}},
        {"a 1-frame tail fade", source_run(v48, 0, 100, 100, 0, lin(2), lin(1)), 48'000, re::Geometry{0, 100, 1}},
        {"a fade longer than the run", source_run(v48, 0, 100, 100, 0, lin(101)), 48'000, re::Geometry{0, 100, 101}},
        {"fades as long as the run", source_run(v48, 0, 100, 100, 0, lin(100), lin(100)), 48'000, std::nullopt},
        {"a 0-frame fade", source_run(v48, 0, 100, 100, 0, lin(0)), 48'000, std::nullopt},
        // The lengths are checked before the fades.
        {"both wrong", source_run(v48, 0, 100, 99, 0, lin(1)), 48'000, re::Geometry{0, 99, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(create_error(c.run, c.rate), c.want) << c.what;
}

TEST(RunRenderer, FadesFollowTheirRamps) {
    const auto v = version(1, 48'000, 1, 1'000);
    MemoryProvider provider;
    provider.add(v, constant(1'000, 1, 0.8));
    provider.max_per_read = 2;  // the renderer must ask again

    // Over 3 frames a linear head gives 0, 1/2 and 1, so the constant 0.8 comes out as 0, 0.4 and
    // 0.8 on both sides: the first and last frames of a fade sit exactly at its ends.
    auto linear = render(source_run(v, 0, 3, 3, 0, FadeSpec{3, tessal_reel::FadeCurve::Linear}), provider);
    ASSERT_FALSE(linear.error);
    EXPECT_EQ(linear.samples, (std::vector<float>{0.0f, 0.0f, 0.4f, 0.4f, 0.8f, 0.8f}));

    // A quarter-sine head and a linear tail over 10 frames, each 5 long.
    auto both = render(source_run(v, 100, 110, 10, 0, FadeSpec{5, tessal_reel::FadeCurve::QuarterSine},
                                  FadeSpec{5, tessal_reel::FadeCurve::Linear}),
                       provider);
    ASSERT_FALSE(both.error);
    for (std::uint64_t m = 0; m < 10; ++m) {
        // A 5-frame head puts frame m at m/4 of its curve, so frame 0 is silent and frame 4 is at
        // full level; the tail mirrors this from frame 5 (gain 1) down to frame 9 (gain 0).
        const double head = m < 5 ? std::sin(m / 4.0 * std::numbers::pi / 2) : 1.0;
        const double tail = m >= 5 ? (9.0 - m) / 4.0 : 1.0;
        EXPECT_EQ(both.samples[2 * m], static_cast<float>(0.8 * head * tail)) << m;
    }
    EXPECT_EQ(both.samples[0], 0.0f);
    EXPECT_EQ(both.samples[8], 0.8f);
    EXPECT_EQ(both.samples[18], 0.0f);

    // The same ramps called directly: a 10-frame run with a 5-frame linear head and no tail, where
    // frame 2 is at 2/4 = 0.5 and every frame from 4 on is at 1.
    const Ramp head{10, 5, 0, tessal_reel::FadeCurve::Linear};
    const Ramp none{10, 0, 0, std::nullopt};
    EXPECT_EQ(fade(head, none, 0), 0.0);
    EXPECT_EQ(fade(head, none, 2), 0.5);
    EXPECT_EQ(fade(head, none, 4), 1.0);
    EXPECT_EQ(fade(head, none, 5), 1.0);
    EXPECT_EQ(fade(head, none, 10), 1.0);
}

TEST(RunRenderer, OnlyWhatTheRenderMakesLouderIsAnOver) {
    const auto v = version(1, 48'000, 2, 100);
    MemoryProvider provider;
    std::vector<double> samples = constant(100, 2, 0.25);
    samples[2 * 3] = 0.6;       // frame 3, left
    samples[2 * 5 + 1] = 1.5;   // frame 5, right: over in the source already
    provider.add(v, samples);

    // A gain g scales by 10^(g/2000), so 600 multiplies by about 1.995 and the 0.6 at frame 3
    // becomes about 1.197.
    const float raised = static_cast<float>(std::pow(10.0, 0.3) * 0.6);
    EXPECT_NEAR(raised, 1.197f, 1e-3f);
    auto louder = render(source_run(v, 0, 10, 10, 600), provider);
    // The over names reel frame 1'000 + 3, channel 0, its cause and the value reached.
    EXPECT_EQ(louder.error, (RenderError{re::NewOver{1'003, 0, OverCause::Gain, raised}}));

    // With headroom the same value is written unclipped and nothing fails.
    auto with_headroom = render(source_run(v, 0, 10, 10, 600), provider, true);
    ASSERT_FALSE(with_headroom.error);
    EXPECT_EQ(with_headroom.samples[6], raised);

    // The 1.5 already in the source passes at gain 0 and under a cut, because the render did not
    // make it louder; any raise, even a gain of 1, makes it an over, reported at reel frame 1'000
    // because the stretch starts at source frame 5.
    auto as_is = render(source_run(v, 0, 10, 10), provider);
    ASSERT_FALSE(as_is.error);
    EXPECT_EQ(as_is.samples[11], 1.5f);
    auto quieter = render(source_run(v, 0, 10, 10, -100), provider);
    EXPECT_FALSE(quieter.error);
    auto raised_over = render(source_run(v, 5, 10, 5, 1), provider);
    const float a_little_louder = static_cast<float>(std::pow(10.0, 1 / 2000.0) * 1.5);
    EXPECT_EQ(raised_over.error, (RenderError{re::NewOver{1'000, 1, OverCause::Gain, a_little_louder}}));
}

TEST(RunRenderer, BadSamplesAndShortSourcesAreSourceErrors) {
    const auto mono = version(1, 48'000, 1, 100);
    const auto stereo = version(2, 48'000, 2, 100);
    const auto quad = version(3, 48'000, 4, 100);
    const auto huge = version(4, 48'000, 2, 100);
    MemoryProvider provider;
    provider.add(mono, constant(100, 1, 0.1));
    std::vector<double> inf = constant(100, 2, 0.1);
    inf[2 * 40 + 1] = std::numeric_limits<double>::infinity();
    provider.add(stereo, inf);
    std::vector<double> four = constant(100, 4, 0.0);
    for (std::size_t f = 0; f < 100; ++f) {
        four[4 * f + 1] = 0.5;
        four[4 * f + 2] = std::numeric_limits<double>::quiet_NaN();  // never picked
        four[4 * f + 3] = -0.5;
    }
    provider.add(quad, four);
    provider.add(huge, constant(100, 2, 1e38));
    const auto short_one = version(5, 48'000, 2, 100);
    provider.add(short_one, constant(60, 2, 0.1));  // holds fewer frames than it claims

    struct Case {
        const char* what;
        RunSpec run;
        std::optional<RenderError> want;
    };
    const auto pair = [](std::uint16_t l, std::uint16_t r) { return StereoMapping::channel_pair(*ChannelPair::make(l, r)); };
    // The short source holds 60 frames: a stretch from 40 reads until nothing is left and fails
    // with Ended at 60, while a stretch from 70 finds nothing at its start and fails at 70. Gain
    // 2'400 scales 1e38 by 10^1.2 ≈ 15.8 to about 1.6e39, past the float range, so the first
    // sample fails at reel frame 1'000, channel 0.
    const Case cases[] = {
        {"stereo mapping of a mono source", source_run(mono, 0, 50, 50, 0, {}, {}, StereoMapping::stereo()),
         re::Source{{se::InvalidSamples{}}}},
        {"a channel the source lacks", source_run(stereo, 0, 50, 50, 0, {}, {}, pair(0, 2)),
         re::Source{{se::InvalidSamples{}}}},
        {"an infinite sample", source_run(stereo, 0, 50, 50), re::Source{{se::InvalidSamples{}}}},
        {"a NaN in a channel not picked", source_run(quad, 0, 50, 50, 0, {}, {}, pair(3, 1)), std::nullopt},
        {"a sum past the float range", source_run(huge, 0, 50, 50, 2'400), re::SampleOverflow{1'000, 0}},
        {"a source that ends early", source_run(short_one, 40, 100, 60), re::Source{{se::Ended{60}}}},
        {"nothing at the interval's start", source_run(short_one, 70, 100, 30), re::Source{{se::Ended{70}}}},
        {"an unknown source", source_run(version(9, 48'000, 2, 100), 0, 50, 50), re::Source{{se::Unknown{}}}},
    };
    for (const auto& c : cases) {
        // Every case reads at most 7 frames per call, so each source is read in many pieces.
        provider.max_per_read = 7;
        auto got = render(c.run, provider);
        EXPECT_EQ(got.error, c.want) << c.what;
    }
    // pair(3, 1) puts source channel 3 on the left and channel 1 on the right, giving -0.5 and 0.5
    // in every frame.
    auto picked = render(source_run(quad, 0, 2, 2, 0, {}, {}, pair(3, 1)), provider);
    EXPECT_EQ(picked.samples, (std::vector<float>{-0.5f, 0.5f, -0.5f, 0.5f}));
}

TEST(RunRenderer, SilenceAndEmptyRunsNeedNoSource) {
    MemoryProvider provider;
    RunSpec silence;
    silence.frames = 10'000;
    silence.gain = 600;  // plays no part
    auto r = RunRenderer::create(0, silence, 48'000, false);
    ASSERT_TRUE(r);
    std::vector<float> out;
    std::vector<std::size_t> sizes;
    while (!r->finished()) {
        const std::size_t before = out.size();
        ASSERT_TRUE(r->step(provider, 0, out));
        sizes.push_back((out.size() - before) / 2);
    }
    // Steps of a silent run are at most 4'096 frames: 10'000 = 4'096 + 4'096 + 1'808.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4'096, 4'096, 1'808}));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(provider.calls, 0u);

    // A default Run has no frames and is finished before any step.
    RunSpec empty;
    auto none = RunRenderer::create(0, empty, 48'000, false);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->finished());
    EXPECT_EQ(none->expected(), 0u);
}

// The sinc stage itself, fed as the renderer feeds it.
std::vector<double> converted_by_the_stage(const std::vector<double>& input, std::uint64_t up, std::uint64_t down) {
    // The input is interleaved stereo fed in slices of at most 1'024 frames; once all is fed,
    // empty slices are passed until the stage has delivered its whole output.
    const std::uint64_t frames = input.size() / 2;
    auto stage = tessal_media::derivative::sinc::SincStage::create(up, down, 2, frames);
    std::vector<double> out;
    std::uint64_t fed = 0;
    while (stage->delivered() < stage->output_frames()) {
        const std::uint64_t n = std::min<std::uint64_t>(1'024, frames - fed);
        auto got = stage->process(std::span(input).subspan(2 * fed, 2 * n));
        out.insert(out.end(), got->begin(), got->end());
        fed += n;
    }
    return out;
}

TEST(RunRenderer, ConversionIsTheSincStageWithGainBeforeAndFadesAfter) {
    const auto v = version(1, 44'100, 2, 44'100);
    std::vector<double> samples(2 * 44'100);
    for (std::size_t f = 0; f < 44'100; ++f) {
        samples[2 * f] = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * f / 44'100.0);
        samples[2 * f + 1] = 0.25 * std::sin(2 * std::numbers::pi * 300.0 * f / 44'100.0);
    }
    MemoryProvider provider;
    provider.add(v, samples);
    provider.max_per_read = 300;

    const std::int32_t gain = -600;
    // A gain of -600 gives a factor of 10^-0.3 ≈ 0.501.
    const double g = std::pow(10.0, gain / 2000.0);
    std::vector<double> scaled = samples;
    for (double& s : scaled) s *= g;
    // 160/147 is the 44.1 to 48 kHz ratio: 44'100 × 160 / 147 = 48'000. The reference applies gain
    // to the source before the stage, and the render must match it, times the fade factor, to the
    // last float.
    const auto reference = converted_by_the_stage(scaled, 160, 147);
    ASSERT_EQ(reference.size(), 2u * 48'000);

    const FadeSpec head{480, tessal_reel::FadeCurve::QuarterSine};
    const FadeSpec tail{960, tessal_reel::FadeCurve::Linear};
    auto got = render(source_run(v, 0, 44'100, 48'000, gain, head, tail), provider);
    ASSERT_FALSE(got.error) << got.error->debug();
    const Ramp h{48'000, 480, 0, head.curve};
    const Ramp t{48'000, 0, 960, tail.curve};
    for (std::uint64_t m = 0; m < 48'000; ++m) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(got.samples[2 * m + c], static_cast<float>(reference[2 * m + c] * fade(h, t, m))) << m;
        }
    }
    // A run whose source rate differs from the output rate reports that it converts.
    EXPECT_TRUE(RunRenderer::create(0, source_run(v, 0, 44'100, 48'000), 48'000, false)->converts());
}

TEST(RunRenderer, ConversionOvershootIsAnOverOfTheConversion) {
    // A full-scale square wave rings past full scale once converted.
    const auto v = version(1, 96'000, 2, 9'600);
    std::vector<double> square(2 * 9'600);
    // Each level lasts 48 frames, a 1'000 Hz square at 96 kHz; halving it to 4'800 frames rings
    // past ±1.
    for (std::size_t f = 0; f < 9'600; ++f) square[2 * f] = square[2 * f + 1] = (f / 48) % 2 ? 1.0 : -1.0;
    MemoryProvider provider;
    provider.add(v, square);
    auto checked = render(source_run(v, 0, 9'600, 4'800), provider);
    ASSERT_TRUE(checked.error);
    const auto* over = std::get_if<re::NewOver>(&checked.error->value);
    ASSERT_NE(over, nullptr) << checked.error->debug();
    EXPECT_EQ(over->cause, OverCause::Conversion);
    EXPECT_GT(std::abs(over->value), 1.0f);
    // Headroom removes the over check, so the same render passes.
    EXPECT_FALSE(render(source_run(v, 0, 9'600, 4'800), provider, true).error);
}

}  // namespace

}  // namespace render_run_test
