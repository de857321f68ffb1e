/*
 * Finds a splice's peak by rendering each run of the plan that overlaps the splice, one run at a
 * time. It keeps the largest absolute left or right sample that falls inside the splice's frames.
 * Ends are computed with saturating addition, so they cannot wrap past the 64-bit limit.
 */
#include "render/meter.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "render/profile.hpp"
#include "render/run.hpp"

namespace tessal_render::meter {

namespace {

// Caps the sum at the largest 64-bit value instead of wrapping. For example, max−1 plus 5 gives
// max, so an end is never smaller than its start.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::expected<float, RenderError> splice_peak(const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider,
                                              std::size_t splice) {
    if (splice >= plan.splices().size())
        return std::unexpected(RenderError{error::render_error::Geometry{0, 0, 0}});
    // The whole plan is checked before any run is rendered.
    if (auto checked = profile::check_plan(plan); !checked) return std::unexpected(checked.error());

    const auto& planned = plan.splices()[splice];
    const std::uint64_t first = planned.start;
    const std::uint64_t end = saturating_add(first, planned.frames);
    float peak = 0.0f;
    std::vector<float> block;
    for (std::size_t index = 0; index < plan.runs().size(); ++index) {
        const auto& r = plan.runs()[index];
        // Both ranges are half-open. For example, a run covering frames 0–100 and a splice
        // starting at 100 do not overlap, so that run is skipped.
        if (r.start >= end || saturating_add(r.start, r.frames) <= first) continue;
        // Every run is rendered on its own with its own fades, so its part of
        // the splice is exactly what a full render would hold there.
        auto renderer = run::RunRenderer::create(index, run::Run::of(r), plan.profile().rate, true);
        if (!renderer) return std::unexpected(renderer.error());
        // Rendering of a run stops once its output reaches the splice's end. Frames after the
        // splice are never rendered.
        while (!renderer->finished() && saturating_add(r.start, renderer->produced()) < end) {
            const std::uint64_t block_first = saturating_add(r.start, renderer->produced());
            block.clear();
            if (auto stepped = renderer->step(provider, r.start, block); !stepped)
                return std::unexpected(stepped.error());
            // The block is interleaved stereo, and block_first + f is the absolute reel frame of
            // frame f.
            for (std::size_t f = 0; f < block.size() / 2; ++f) {
                const std::uint64_t frame = block_first + f;
                // Leading frames of a run that lie before the splice are rendered but skipped
                // here.
                if (frame < first || frame >= end) continue;
                // A sample that is not a number fails both comparisons.
                if (std::abs(block[2 * f]) > peak) peak = std::abs(block[2 * f]);
                if (std::abs(block[2 * f + 1]) > peak) peak = std::abs(block[2 * f + 1]);
            }
        }
    }
    // The result is 0 when no sample in range is louder, and also for a splice of zero frames.
    return peak;
}

}  // namespace tessal_render::meter
