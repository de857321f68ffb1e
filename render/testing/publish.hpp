#pragma once
// Rendering a plan into a published reel file the way the exports do, for
// tests and benchmarks, with a hook at every step so that a test can stop the
// process at any of them.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "reel/plan.hpp"
#include "render/output/publish.hpp"

namespace tessal_render::testing {

using Step = output::publish::Point;
using Hook = output::publish::Hook;

inline std::expected<output::partial::Published, RenderError> render_and_publish(
    const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider, const std::filesystem::path& path,
    const output::CancelToken& token = {}, bool headroom = false, const Hook& hook = {}) {
    return output::publish::render_reel_file(plan, provider, path, token, headroom, hook);
}

}  // namespace tessal_render::testing
