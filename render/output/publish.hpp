#pragma once
// The whole crash-safe publication of one rendered plan, as every export runs
// it: plan check, cue markers, destination check, partial file, reel writer
// over a 1 MiB buffer fed by the render stream in blocks of 4,096 frames,
// flush to the device, read-back and verification, receipt, link to the
// final name. The cancel token is polled before the partial is made, before
// the first block, after every block and after verification.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "morphagene/write/markers.hpp"
#include "reel/plan.hpp"
#include "render/error.hpp"
#include "render/output/cancel.hpp"
#include "render/output/partial.hpp"
#include "render/sources.hpp"

namespace tessal_render::output::publish {

// The points of the sequence a test may watch (to stop the process there).
enum class Point { PartialCreated, Opened, BlockWritten, WriterFinished, Synced, ReadBack, Verified, Published };
// Called at each point with the number of blocks written so far.
using Hook = std::function<void(Point point, std::uint64_t blocks)>;

// The reel's cue markers: the plan's frames, and the start of every planned
// splice from the second on as a boundary. Markers { .. } when refused.
std::expected<tessal_morphagene::write::markers::ReelMarkers, RenderError> markers_of(
    const tessal_reel::RenderPlan& plan);

// Renders `plan` into a new reel file at `path`. `headroom` lets samples
// beyond full scale through instead of refusing them. Any failure after the
// partial was made removes it.
std::expected<partial::Published, RenderError> render_reel_file(const tessal_reel::RenderPlan& plan,
                                                                sources::SourceProvider& provider,
                                                                const std::filesystem::path& path,
                                                                const CancelToken& token, bool headroom,
                                                                const Hook& hook = {});

}  // namespace tessal_render::output::publish
