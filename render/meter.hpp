#pragma once
// The loudest sample of one planned splice, rendering only the runs that
// cover it.
#include <cstddef>
#include <expected>

#include "reel/plan.hpp"
#include "render/error.hpp"
#include "render/sources.hpp"

namespace tessal_render::meter {

// The largest absolute sample of the splice at `splice` (its position among
// the plan's planned splices), as a full render of the reel would give it.
// A splice past the plan answers Geometry { run: 0, expected: 0, produced: 0 }.
std::expected<float, RenderError> splice_peak(const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider,
                                              std::size_t splice);

}  // namespace tessal_render::meter
