/*
 * Hands out a render plan as fixed-size stereo blocks by chaining one RunRenderer per planned run.
 * next_block guards fill, latching the first error so every later call answers Failed. fill takes
 * samples from the current run's last step, held in pending and read from pending_cursor, until
 * the block holds block_frames frames; it steps the run when pending is used up and creates the
 * next run's renderer when the run is finished. A block can come out short only once the plan has
 * no runs left.
 */
#include "render/stream.hpp"

#include <algorithm>

namespace tessal_render::stream {

std::expected<std::optional<std::span<const float>>, RenderError> RenderStream::next_block() {
    if (failed) return std::unexpected(RenderError{error::render_error::Failed{}});
    auto filled = fill();
    if (!filled) failed = true;
    return filled;
}

std::expected<std::optional<std::span<const float>>, RenderError> RenderStream::fill() {
    block.clear();
    if (block_frames == 0) return std::nullopt;
    const std::size_t wanted = 2 * block_frames;
    while (block.size() < wanted) {
        // A whole step that fits an empty block becomes the block as it is.
        if (block.empty() && pending_cursor == 0 && !pending.empty() && pending.size() <= wanted) {
            // When steps and blocks are the same size the vectors are exchanged instead of copied;
            // pending then holds the old block's storage and is cleared.
            std::swap(block, pending);
            pending.clear();
            continue;
        }
        if (pending_cursor < pending.size()) {
            const std::size_t n = std::min(wanted - block.size(), pending.size() - pending_cursor);
            const auto from = pending.begin() + static_cast<std::ptrdiff_t>(pending_cursor);
            block.insert(block.end(), from, from + static_cast<std::ptrdiff_t>(n));
            pending_cursor += n;
            continue;
        }
        pending.clear();
        pending_cursor = 0;
        if (current && !current->finished()) {
            if (auto stepped = current->step(*provider, run_start, pending); !stepped)
                return std::unexpected(stepped.error());
            continue;
        }
        current.reset();
        // Start the next run that has frames; none left ends the filling.
        while (!current && next_run < plan->runs().size()) {
            const auto& planned = plan->runs()[next_run];
            auto made = run::RunRenderer::create(next_run, run::Run::of(planned), plan->profile().rate, headroom);
            if (!made) return std::unexpected(made.error());
            converted = converted || made->converts();
            run_start = planned.start;
            ++next_run;
            // Runs with no frames are skipped, yet still count toward converted and advance
            // next_run.
            if (made->expected() > 0) current.emplace(std::move(*made));
        }
        if (!current) break;
    }
    emitted += block.size() / 2;
    if (block.empty()) return std::nullopt;
    return std::span<const float>(block);
}

}  // namespace tessal_render::stream
