/*
 * Tests RenderStream over compiled plans: blocks keep their size across run boundaries and keep
 * reel order, and a source error is returned once, then Failed. It also tests splice_peak, which
 * measures the peak over one splice's frames, reads nothing for silence and refuses plans of
 * another target profile.
 */
#include "render/stream.hpp"

#include <gtest/gtest.h>

#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/meter.hpp"
#include "render/profile.hpp"
#include "render/testing/sources.hpp"

namespace stream_test {

namespace {

using namespace tessal_reel::testing;
using tessal_render::RenderError;
using tessal_render::meter::splice_peak;
using tessal_render::stream::RenderStream;
using tessal_render::testing::MemoryProvider;
namespace re = tessal_render::error::render_error;
namespace se = tessal_render::sources::source_error;

// Compiles the splices for the given target, the mg204 profile by default.
std::shared_ptr<const tessal_reel::RenderPlan> compiled(std::vector<tessal_reel::Splice> splices,
                                                        tessal_reel::TargetProfile target =
                                                            tessal_render::profile::mg204_target()) {
    auto plan = tessal_reel::compile::compile(revision_of(std::move(splices)), target);
    EXPECT_TRUE(plan);
    return *plan;
}

// Both sides carry step × (frame mod 100), so each frame's value shows where it came from.
std::vector<double> ramp(std::uint64_t frames, double step) {
    std::vector<double> s(2 * frames);
    for (std::uint64_t f = 0; f < frames; ++f) s[2 * f] = s[2 * f + 1] = step * static_cast<double>(f % 100);
    return s;
}

TEST(RenderStream, HandsOutFullBlocksAcrossRunsInReelOrder) {
    const auto a = version(1, 48'000, 2, 5'000);
    const auto b = version(2, 48'000, 2, 5'000);
    MemoryProvider provider;
    provider.add(a, ramp(5'000, 0.001));
    provider.add(b, ramp(5'000, -0.002));
    // Runs of 3,000, 4,000 and 3,000 frames.
    auto plan = compiled({splice_of(1, {src(a, 0, 3'000)}), splice_of(2, {sil(4'000)}), splice_of(3, {src(b, 100, 3'100)})});
    ASSERT_EQ(plan->runs().size(), 3u);

    RenderStream stream{.plan = plan.get(), .provider = &provider, .block_frames = 4'096, .headroom = false};
    std::vector<std::size_t> sizes;
    std::vector<float> all;
    for (;;) {
        auto block = stream.next_block();
        ASSERT_TRUE(block) << block.error().debug();
        if (!*block) break;
        sizes.push_back((*block)->size() / 2);
        all.insert(all.end(), (*block)->begin(), (*block)->end());
    }
    // 10'000 frames in 4'096-frame blocks: the first block spans the whole 3'000-frame run and
    // 1'096 silent frames.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4'096, 4'096, 1'808}));
    EXPECT_EQ(stream.emitted, 10'000u);
    EXPECT_FALSE(stream.converted);
    EXPECT_FALSE(*stream.next_block());  // and stays at its end

    for (std::uint64_t f : {0, 2'999, 3'000, 6'999, 7'000, 9'999}) {
        float want = 0.0f;
        if (f < 3'000) want = static_cast<float>(0.001 * (f % 100));
        // The last run plays b from source frame 100, so reel frame 7'000 reads source frame 100,
        // whose value is step × 0.
        if (f >= 7'000) want = static_cast<float>(-0.002 * ((f - 7'000 + 100) % 100));
        EXPECT_EQ(all[2 * f], want) << f;
    }
}

TEST(RenderStream, FailsOnceThenAnswersFailed) {
    const auto a = version(1, 48'000, 2, 50'000);
    const auto missing = version(2, 48'000, 2, 50'000);
    const auto slow = version(3, 44'100, 2, 50'000);
    MemoryProvider provider;
    provider.add(a, ramp(50'000, 0.001));
    provider.add(slow, ramp(50'000, 0.001));
    auto plan = compiled({splice_of(1, {src(a, 0, 5'000)}), splice_of(2, {src(slow, 0, 441)}),
                          splice_of(3, {src(missing, 0, 5'000)})});
    RenderStream stream{.plan = plan.get(), .provider = &provider, .block_frames = 4'096, .headroom = true};
    // The first block takes 4'096 of run a's 5'000 frames; the second needs the rest of a, then
    // the 480 frames that 441 frames at 44.1 kHz become at 48 kHz, then the missing source, which
    // fails.
    auto first = stream.next_block();
    ASSERT_TRUE(first && *first);
    auto second = stream.next_block();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), RenderError{re::Source{{se::Unknown{}}}});
    EXPECT_TRUE(stream.converted);
    EXPECT_EQ(stream.next_block().error(), RenderError{re::Failed{}});
    EXPECT_EQ(stream.next_block().error(), RenderError{re::Failed{}});
}

TEST(SplicePeak, MeasuresOnlyTheSplicesOwnFrames) {
    // One source played straight through three splices: one run, loud only
    // in its middle splice.
    const auto v = version(1, 48'000, 2, 30'000);
    std::vector<double> samples(2 * 30'000, 0.1);
    for (std::size_t f = 10'000; f < 20'000; ++f) samples[2 * f + 1] = f == 15'000 ? -0.9 : 0.5;
    samples[2 * 9'999] = -0.2;
    MemoryProvider provider;
    provider.add(v, samples);
    auto plan = compiled({splice_of(1, {src(v, 0, 10'000)}), splice_of(2, {src(v, 10'000, 20'000)}),
                          splice_of(3, {src(v, 20'000, 30'000)}), splice_of(4, {sil(100)})});
    ASSERT_EQ(plan->runs().size(), 2u);

    // Splice 0 ends with -0.2 at frame 9'999 and splice 1 holds -0.9 at frame 15'000; peaks are
    // absolute values. The plan has splices 0 to 3 only.
    EXPECT_EQ(splice_peak(*plan, provider, 0), 0.2f);
    EXPECT_EQ(splice_peak(*plan, provider, 1), 0.9f);
    EXPECT_EQ(splice_peak(*plan, provider, 2), 0.1f);
    provider.calls = 0;
    EXPECT_EQ(splice_peak(*plan, provider, 3), 0.0f);
    EXPECT_EQ(provider.calls, 0u);  // the source run is not rendered at all
    EXPECT_EQ(splice_peak(*plan, provider, 4).error(), (RenderError{re::Geometry{0, 0, 0}}));
}

TEST(SplicePeak, PlansOfAnotherProfileAreRefusedBeforeRendering) {
    const auto v = version(1, 48'000, 2, 30'000);
    MemoryProvider provider;
    provider.add(v, std::vector<double>(60'000, 2.0));
    // Compiled for an unbounded target, the plan is refused before anything is read.
    auto plan = compiled({splice_of(1, {src(v, 0, 10'000, 600)})}, mg204().unbounded());
    EXPECT_EQ(splice_peak(*plan, provider, 0).error(), RenderError{re::TargetMismatch{}});
    EXPECT_EQ(provider.calls, 0u);
    // Headroom: a gain that would be an over in an export is measured.
    auto loud = compiled({splice_of(1, {src(v, 0, 10'000, 600)})});
    auto peak = splice_peak(*loud, provider, 0);
    ASSERT_TRUE(peak);
    // 2.0 raised by 600 is about 3.99, measured rather than refused as an over.
    EXPECT_GT(*peak, 3.9f);
}

}  // namespace

}  // namespace stream_test
