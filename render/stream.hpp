#pragma once
// A whole plan rendered block by block, in reel order, for callers that take
// the audio as it comes. Memory stays at about one block and one run step,
// whatever the reel's length.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "reel/plan.hpp"
#include "render/error.hpp"
#include "render/run.hpp"
#include "render/sources.hpp"

namespace tessal_render::stream {

// Filled in by its caller, as in
//   RenderStream stream{.plan = &plan, .provider = &provider, .block_frames = 4096, .headroom = true};
struct RenderStream {
    std::optional<run::RunRenderer> current{};  // the run being rendered
    std::vector<float> pending{};               // rendered samples of it not yet handed out
    std::size_t pending_cursor = 0;
    std::vector<float> block{};                 // the last block handed out
    const tessal_reel::RenderPlan* plan = nullptr;
    sources::SourceProvider* provider = nullptr;
    std::uint64_t block_frames = 4'096;
    std::size_t next_run = 0;
    std::uint64_t run_start = 0;
    std::uint64_t emitted = 0;   // output frames handed out so far
    bool headroom = false;       // true: no over checks
    bool converted = false;      // some run needed rate conversion
    bool failed = false;

    // The next block of interleaved stereo samples (valid until the next
    // call), nothing once the plan is fully rendered, or the error. Every
    // block but the last is exactly `block_frames` long. After an error the
    // stream answers Failed.
    std::expected<std::optional<std::span<const float>>, RenderError> next_block();

private:
    std::expected<std::optional<std::span<const float>>, RenderError> fill();
};

}  // namespace tessal_render::stream
