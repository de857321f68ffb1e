#pragma once
// Rendering a plan into a published reel file the way the exports do, for
// tests and benchmarks: check, partial, writer, stream, sync, read-back,
// verification, receipt, link. A hook sees every step, so that a test can
// stop the process at any of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "morphagene/inspect/source.hpp"
#include "morphagene/write/markers.hpp"
#include "morphagene/write/sink.hpp"
#include "morphagene/write/verify.hpp"
#include "morphagene/write/writer.hpp"
#include "reel/plan.hpp"
#include "render/output.hpp"
#include "render/profile.hpp"
#include "render/stream.hpp"

namespace tessal_render::testing {

enum class Step { PartialCreated, Opened, BlockWritten, WriterFinished, Synced, ReadBack, Verified, Published };

// Called at each step; `blocks` counts the blocks written so far.
using Hook = std::function<void(Step step, std::uint64_t blocks)>;

inline std::expected<tessal_morphagene::write::markers::ReelMarkers, RenderError> markers_of(
    const tessal_reel::RenderPlan& plan) {
    std::vector<std::uint64_t> boundaries;
    for (std::size_t k = 1; k < plan.splices().size(); ++k) boundaries.push_back(plan.splices()[k].start);
    auto markers = tessal_morphagene::write::markers::ReelMarkers::create(plan.frames(), std::move(boundaries));
    if (!markers) return std::unexpected(RenderError{error::render_error::Markers{markers.error()}});
    return *markers;
}

inline std::expected<receipt::RenderReceipt, RenderError> render_into(
    const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider, const output::partial::Partial& partial,
    const tessal_morphagene::write::markers::ReelMarkers& markers, const output::CancelToken& token, bool headroom,
    const Hook& hook) {
    namespace mw = tessal_morphagene::write;
    namespace re = error::render_error;
    auto fd = partial.open_for_writing();
    if (!fd) return std::unexpected(fd.error());
    hook(Step::Opened, 0);
    auto sink = std::make_unique<mw::sink::FileSink>(fd->release(), mw::sink::FileSink::render_buffer);
    auto* file = sink.get();
    auto writer = mw::writer::ReelWriter::begin(std::move(sink), markers);
    if (!writer) return std::unexpected(RenderError{re::Write{writer.error()}});

    stream::RenderStream stream{.plan = &plan, .provider = &provider, .block_frames = 4'096, .headroom = headroom};
    std::uint64_t blocks = 0;
    for (;;) {
        if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
        auto block = stream.next_block();
        if (!block) return std::unexpected(block.error());
        if (!*block) break;
        if (auto appended = writer->append(**block); !appended)
            return std::unexpected(RenderError{re::Write{appended.error()}});
        hook(Step::BlockWritten, ++blocks);
    }
    auto finished = mw::writer::ReelWriter::finish(std::move(*writer));
    if (!finished) return std::unexpected(RenderError{re::Write{finished.error()}});
    hook(Step::WriterFinished, blocks);
    finished->sink.release();  // the very sink given to the writer
    if (auto synced = output::sync(std::unique_ptr<mw::sink::FileSink>(file)); !synced)
        return std::unexpected(synced.error());
    hook(Step::Synced, blocks);

    auto back = partial.readback();
    if (!back) return std::unexpected(back.error());
    hook(Step::ReadBack, blocks);
    auto source = tessal_morphagene::inspect::source::ReaderSource::borrowing(back->fd.get(), back->length);
    auto verified = mw::verify::verify_written(source, markers, finished->reel);
    if (!verified) return std::unexpected(RenderError{re::Verify{verified.error()}});
    hook(Step::Verified, blocks);
    if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
    return receipt::RenderReceipt::make(plan, receipt::reel_writer_profile, stream.converted, verified->file_sha256,
                                        verified->bytes, finished->reel);
}

inline std::expected<output::partial::Published, RenderError> render_and_publish(
    const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider, const std::filesystem::path& path,
    const output::CancelToken& token = {}, bool headroom = false, const Hook& hook = [](Step, std::uint64_t) {}) {
    if (auto checked = profile::check_plan(plan); !checked) return std::unexpected(checked.error());
    auto markers = markers_of(plan);
    if (!markers) return std::unexpected(markers.error());
    auto destination = output::destination::Destination::check(path);
    if (!destination) return std::unexpected(destination.error());
    if (token.is_set()) return std::unexpected(RenderError{error::render_error::Cancelled{}});
    auto partial = destination->create_partial();
    if (!partial) return std::unexpected(partial.error());
    hook(Step::PartialCreated, 0);
    auto outcome = render_into(plan, provider, *partial, *markers, token, headroom, hook);
    auto published = output::partial::Partial::finish(std::move(*partial), std::move(outcome));
    if (published) hook(Step::Published, 0);
    return published;
}

}  // namespace tessal_render::testing
