/*
 * Tests the device profile's values and the order of check_plan's checks. Sealed plans of silence
 * are built directly, so any profile can be tried, including ones with raised limits. Real
 * revisions are also compiled, once for the device and once for its unbounded form, to show which
 * of them pass.
 */
#include "render/profile.hpp"

#include <gtest/gtest.h>

#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/testing/sources.hpp"

namespace render_profile_test {

namespace {

using namespace tessal_reel::testing;
using tessal_reel::PlannedRun;
using tessal_reel::PlannedSplice;
using tessal_reel::RenderPlan;
using tessal_reel::TargetProfile;
using tessal_render::RenderError;
using tessal_render::profile::check_plan;
using tessal_render::profile::mg204_target;
namespace re = tessal_render::error::render_error;

// A sealed plan of `frames` frames of silence cut into `splices` splices,
// made for `target` whatever its limits say.
std::shared_ptr<const RenderPlan> plan_of(const TargetProfile& target, std::uint64_t frames, std::uint64_t splices) {
    std::vector<PlannedSplice> placed;
    // Splits the frames evenly and gives the remainder to the last splice: 1,000 frames in 3
    // splices gives lengths 333, 333 and 334. splices must be at least 1 for the division.
    const std::uint64_t each = frames / splices;
    for (std::uint64_t k = 0; k < splices; ++k) {
        const std::uint64_t start = k * each;
        const std::uint64_t length = k + 1 == splices ? frames - start : each;
        placed.push_back(PlannedSplice{label(""), sid(k + 1), start, length});
    }
    // One silence run covers the whole reel, so only the frame count, splice count and profile
    // vary between cases.
    std::vector<PlannedRun> runs{PlannedRun{0, frames, tessal_reel::plan::SilenceRun{frames}}};
    return RenderPlan::seal(rid(1), revid(1), target, std::move(runs), std::move(placed), frames);
}

TEST(Profile, IsTheModulesReelAt48kHz) {
    const TargetProfile t = mg204_target();
    EXPECT_EQ(t.id, "mg204-reel-w1");
    EXPECT_EQ(t.renderer, "tessal-render-v1");
    EXPECT_EQ(t.rate, 48'000u);
    EXPECT_EQ(t.max_frames, 8'388'608u);
    EXPECT_EQ(t.max_splices, 300u);
    EXPECT_EQ(t, mg204());  // the reel model's tests use the same target
}

TEST(Profile, CheckComparesTheProfileFirstThenTheLimits) {
    const TargetProfile device = mg204_target();
    TargetProfile raised = device;
    raised.max_frames = 16'777'216;
    TargetProfile more_splices = device;
    more_splices.max_splices = 301;
    TargetProfile other_renderer = device;
    other_renderer.renderer = "tessal-render-v2";
    TargetProfile other_id = device;
    other_id.id = "mg204-reel-w2";
    TargetProfile other_rate = device;
    other_rate.rate = 44'100;

    struct Case {
        const char* what;
        TargetProfile target;
        std::uint64_t frames, splices;
        std::optional<RenderError> want;
    };
    // Capacity cases sit exactly on each limit and one past it: 8,388,609 frames or 301 splices
    // fail with Capacity. Raised-limit cases are TargetMismatch whether the plan fits (1,000
    // frames) or would exceed even the device (9,000,000 frames). This shows the profile is
    // compared before any size.
    const Case cases[] = {
        {"full length and full splices", device, 8'388'608, 300, std::nullopt},
        {"one small splice", device, 1, 1, std::nullopt},
        {"one frame too many", device, 8'388'609, 300, re::Capacity{}},
        {"one splice too many", device, 8'388'608, 301, re::Capacity{}},
        {"raised frame limit, small reel", raised, 1'000, 2, re::TargetMismatch{}},
        {"raised frame limit, too long", raised, 9'000'000, 2, re::TargetMismatch{}},
        {"raised splice limit", more_splices, 1'000, 301, re::TargetMismatch{}},
        {"other renderer", other_renderer, 1'000, 1, re::TargetMismatch{}},
        {"other identifier", other_id, 1'000, 1, re::TargetMismatch{}},
        {"other rate", other_rate, 1'000, 1, re::TargetMismatch{}},
    };
    for (const auto& c : cases) {
        auto got = check_plan(*plan_of(c.target, c.frames, c.splices));
        if (c.want) {
            ASSERT_FALSE(got) << c.what;
            // The error must match the wanted kind exactly, so a capacity failure cannot pass
            // where a mismatch is expected.
            EXPECT_EQ(got.error(), *c.want) << c.what;
        } else {
            // The streamed message, including got.error(), is only evaluated when the expectation
            // fails, which is when an error is present.
            EXPECT_TRUE(got) << c.what << ": " << got.error().debug();
        }
    }
}

TEST(Profile, APlanCompiledForTheDevicePasses) {
    const auto v = version(1, 44'100, 2, 441'000);
    auto plan = tessal_reel::compile::compile(revision_of({splice_of(1, {src(v, 0, 44'100)}), splice_of(2, {sil(10)})}),
                                              mg204_target());
    ASSERT_TRUE(plan);
    EXPECT_TRUE(check_plan(**plan));
    // unbounded() gives a profile that differs from the device's. A plan compiled for it therefore
    // fails with TargetMismatch even at 10 frames.
    auto unbounded = tessal_reel::compile::compile(revision_of({splice_of(1, {sil(10)})}), mg204_target().unbounded());
    ASSERT_TRUE(unbounded);
    EXPECT_EQ(check_plan(**unbounded).error(), RenderError{re::TargetMismatch{}});
}

}  // namespace

}  // namespace render_profile_test
