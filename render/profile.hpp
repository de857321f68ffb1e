#pragma once
// The one device every reel is rendered for, and the check that a compiled
// plan was made for exactly that device and fits within it.
#include <expected>

#include "reel/plan.hpp"
#include "reel/profile.hpp"
#include "render/error.hpp"

namespace tessal_render::profile {

// The Morphagene reel at 48,000 Hz: "mg204-reel-w1" played by
// "tessal-render-v1", at most 8,388,608 frames and 300 splices.
tessal_reel::TargetProfile mg204_target();

// TargetMismatch when the plan was compiled for any other profile (its own
// limits are never taken as limits), else Capacity when it is too long or
// has too many splices.
std::expected<void, RenderError> check_plan(const tessal_reel::RenderPlan& plan);

}  // namespace tessal_render::profile
