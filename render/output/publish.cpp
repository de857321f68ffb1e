/*
 * Runs the full render of one plan into a new reel file. render_reel_file does every check that
 * needs no file, creates the partial, and hands all writing into it to render_into. render_into's
 * outcome, success or failure, goes to Partial::finish, so any failure after the partial exists
 * removes it, and only a receipt links it. render_into feeds the writer from the render stream,
 * syncs and reads the file back through a fresh descriptor. It then verifies the file against the
 * markers and the reel the writer reported, calling the hook at each point.
 */
#include "render/output/publish.hpp"

#include <memory>

#include "morphagene/inspect/source.hpp"
#include "morphagene/write/sink.hpp"
#include "morphagene/write/verify.hpp"
#include "morphagene/write/writer.hpp"
#include "render/output.hpp"
#include "render/profile.hpp"
#include "render/stream.hpp"

namespace tessal_render::output::publish {

namespace {

namespace mw = tessal_morphagene::write;
namespace re = error::render_error;

// An empty hook is skipped, so callers without one pay nothing.
void call(const Hook& hook, Point point, std::uint64_t blocks) {
    if (hook) hook(point, blocks);
}

// Everything after the partial exists; the caller hands the outcome to the
// partial's finish, which removes it on failure.
std::expected<receipt::RenderReceipt, RenderError> render_into(const tessal_reel::RenderPlan& plan,
                                                               sources::SourceProvider& provider,
                                                               const partial::Partial& partial,
                                                               const mw::markers::ReelMarkers& markers,
                                                               const CancelToken& token, bool headroom,
                                                               const Hook& hook) {
    auto fd = partial.open_for_writing();
    if (!fd) return std::unexpected(fd.error());
    call(hook, Point::Opened, 0);
    // The descriptor is released into the FileSink; `file` keeps a raw pointer to that sink for
    // sync below.
    auto sink = std::make_unique<mw::sink::FileSink>(fd->release(), mw::sink::FileSink::render_buffer);
    auto* file = sink.get();
    // The writer takes ownership of the sink.
    auto writer = mw::writer::ReelWriter::begin(std::move(sink), markers);
    if (!writer) return std::unexpected(RenderError{re::Write{writer.error()}});

    stream::RenderStream stream{.plan = &plan, .provider = &provider, .block_frames = 4'096, .headroom = headroom};
    std::uint64_t blocks = 0;
    for (;;) {
        // Polled before every block, the first included, so a cancel after block k stops before
        // block k + 1.
        if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
        auto block = stream.next_block();
        if (!block) return std::unexpected(block.error());
        // An empty optional marks the end of the stream.
        if (!*block) break;
        if (auto appended = writer->append(**block); !appended)
            return std::unexpected(RenderError{re::Write{appended.error()}});
        // Counts appended blocks, so the first BlockWritten call gets 1.
        call(hook, Point::BlockWritten, ++blocks);
    }
    auto finished = mw::writer::ReelWriter::finish(std::move(*writer));
    if (!finished) return std::unexpected(RenderError{re::Write{finished.error()}});
    call(hook, Point::WriterFinished, blocks);
    // finish answers the sink inside its result; releasing it here and wrapping the same pointer
    // for sync leaves the sink with a single owner.
    finished->sink.release();  // the very sink given to the writer, owned again below
    if (auto synced = sync(std::unique_ptr<mw::sink::FileSink>(file)); !synced) return std::unexpected(synced.error());
    call(hook, Point::Synced, blocks);

    auto back = partial.readback();
    if (!back) return std::unexpected(back.error());
    call(hook, Point::ReadBack, blocks);
    // The source borrows the read-back descriptor, which `back` keeps open until this function
    // returns.
    auto source = tessal_morphagene::inspect::source::ReaderSource::borrowing(back->fd.get(), back->length);
    // Verification reads the bytes from the file, not from the writer's buffer.
    auto verified = mw::verify::verify_written(source, markers, finished->reel);
    if (!verified) return std::unexpected(RenderError{re::Verify{verified.error()}});
    call(hook, Point::Verified, blocks);
    // A cancel that arrives during read-back or verification still stops before the receipt, so
    // nothing is linked.
    if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
    // The receipt takes its hash and byte count from verification.
    return receipt::RenderReceipt::make(plan, receipt::reel_writer_profile, stream.converted, verified->file_sha256,
                                        verified->bytes, finished->reel);
}

}  // namespace

std::expected<mw::markers::ReelMarkers, RenderError> markers_of(const tessal_reel::RenderPlan& plan) {
    std::vector<std::uint64_t> boundaries;
    // Starts at k = 1, since the first splice opens the reel: splices starting at 0, 1,000 and
    // 5,000 give boundaries {1,000, 5,000}.
    for (std::size_t k = 1; k < plan.splices().size(); ++k) boundaries.push_back(plan.splices()[k].start);
    auto markers = mw::markers::ReelMarkers::create(plan.frames(), std::move(boundaries));
    if (!markers) return std::unexpected(RenderError{re::Markers{markers.error()}});
    return *markers;
}

std::expected<partial::Published, RenderError> render_reel_file(const tessal_reel::RenderPlan& plan,
                                                                sources::SourceProvider& provider,
                                                                const std::filesystem::path& path,
                                                                const CancelToken& token, bool headroom,
                                                                const Hook& hook) {
    // Plan, markers and destination are all checked before any file exists, so these refusals
    // leave nothing.
    if (auto checked = profile::check_plan(plan); !checked) return std::unexpected(checked.error());
    auto markers = markers_of(plan);
    if (!markers) return std::unexpected(markers.error());
    auto destination = destination::Destination::check(path);
    if (!destination) return std::unexpected(destination.error());
    // The last chance to stop before anything is made.
    if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
    auto partial = destination->create_partial();
    if (!partial) return std::unexpected(partial.error());
    call(hook, Point::PartialCreated, 0);
    auto outcome = render_into(plan, provider, *partial, *markers, token, headroom, hook);
    // finish receives the outcome either way: on failure it removes the partial, on success it
    // links it.
    auto published = partial::Partial::finish(std::move(*partial), std::move(outcome));
    // Published is reported only when the link succeeded.
    if (published) call(hook, Point::Published, 0);
    return published;
}

}  // namespace tessal_render::output::publish
