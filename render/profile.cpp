/*
 * Holds the one target profile that reels are rendered for, built from the constants below, and
 * checks compiled plans against it. check_plan tests the plan's profile before its size.
 */
#include "render/profile.hpp"

#include <cstdint>

namespace tessal_render::profile {

namespace {
constexpr std::uint32_t device_rate = 48'000;
constexpr std::uint64_t device_max_frames = 8'388'608;
constexpr std::uint32_t device_max_splices = 300;
}  // namespace

tessal_reel::TargetProfile mg204_target() {
    return tessal_reel::TargetProfile{"mg204-reel-w1", "tessal-render-v1", device_max_frames, device_rate,
                                      device_max_splices};
}

std::expected<void, RenderError> check_plan(const tessal_reel::RenderPlan& plan) {
    const auto& p = plan.profile();
    // Every field must equal the device's own value. A plan carrying raised limits fails here,
    // before its size is ever compared with those limits.
    if (p.id != "mg204-reel-w1" || p.renderer != "tessal-render-v1" || p.rate != device_rate ||
        p.max_frames != device_max_frames || p.max_splices != device_max_splices)
        return std::unexpected(error::render_error::TargetMismatch{});
    if (plan.frames() > device_max_frames || plan.splices().size() > device_max_splices)
        return std::unexpected(error::render_error::Capacity{});
    return {};
}

}  // namespace tessal_render::profile
