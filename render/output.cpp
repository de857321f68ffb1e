/*
 * Writes a reel file with no audio and publishes it. The destination is checked and a partial file
 * is created; an empty reel is written through a file sink, flushed and made durable, read back
 * and verified against its markers, and only then published. A failure during writing discards the
 * partial. Cancellation is checked before the partial exists and again after verification, the
 * last point before publishing.
 */
#include "render/output.hpp"

#include "morphagene/inspect/source.hpp"
#include "morphagene/write/markers.hpp"
#include "morphagene/write/verify.hpp"
#include "morphagene/write/writer.hpp"
#include "platform/files.hpp"

namespace tessal_render::output {

namespace {

namespace re = error::render_error;
namespace mw = tessal_morphagene::write;
using destination::Destination;
using partial::Partial;

// Everything after the partial exists; any failure here is the caller's to
// hand to the partial's removal.
std::expected<receipt::EmptyReelReceipt, RenderError> write_empty(const Partial& partial, const CancelToken& token) {
    auto fd = partial.open_for_writing();
    if (!fd) return std::unexpected(fd.error());
    auto markers = mw::markers::ReelMarkers::create(0, {});
    if (!markers) return std::unexpected(RenderError{re::Markers{markers.error()}});
    // The descriptor's ownership passes to the sink.
    auto sink = std::make_unique<mw::sink::FileSink>(fd->release(), mw::sink::FileSink::small_buffer);
    // The writer takes the sink, so a raw pointer is kept to hand the same object to sync once
    // writing is finished.
    auto* file = sink.get();
    auto writer = mw::writer::ReelWriter::begin(std::move(sink), *markers);
    if (!writer) return std::unexpected(RenderError{re::Write{writer.error()}});
    auto finished = mw::writer::ReelWriter::finish(std::move(*writer));
    if (!finished) return std::unexpected(RenderError{re::Write{finished.error()}});
    // The writer hands back the very sink it was given.
    finished->sink.release();
    // sync owns the sink and destroys it when it returns, which closes the descriptor.
    if (auto synced = sync(std::unique_ptr<mw::sink::FileSink>(file)); !synced)
        return std::unexpected(synced.error());

    // Verification reads the file back, so what is checked is the file on disk, not the writer's
    // buffer.
    auto back = partial.readback();
    if (!back) return std::unexpected(back.error());
    auto source = tessal_morphagene::inspect::source::ReaderSource::borrowing(back->fd.get(), back->length);
    auto verified = mw::verify::verify_written(source, *markers, finished->reel);
    if (!verified) return std::unexpected(RenderError{re::Verify{verified.error()}});
    // A cancellation that comes during writing or verification still stops the reel from being
    // published.
    if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
    return receipt::EmptyReelReceipt::make(verified->file_sha256, verified->bytes);
}

}  // namespace

// First pushes the sink's buffered bytes to the descriptor, then asks the platform to make them
// durable. A failure at either step is reported as an Io error at the Write stage.
std::expected<void, RenderError> sync(std::unique_ptr<tessal_morphagene::write::sink::FileSink> writer) {
    if (auto flushed = writer->flush(); !flushed)
        return std::unexpected(RenderError{re::Io{IoStage::Write, flushed.error().kind}});
    if (auto durable = tessal_platform::full_flush(writer->fd()); !durable)
        return std::unexpected(
            RenderError{re::Io{IoStage::Write, tessal_platform::io_kind_of_errno(durable.error().code)}});
    return {};
}

std::expected<EmptyReelPublished, RenderError> write_empty_reel_file(const std::filesystem::path& path,
                                                                     const CancelToken& token) {
    auto destination = Destination::check(path);
    if (!destination) return std::unexpected(destination.error());
    // This cancellation check comes before any partial exists, so there is nothing to clean up.
    if (token.is_set()) return std::unexpected(RenderError{re::Cancelled{}});
    auto partial = destination->create_partial();
    if (!partial) return std::unexpected(partial.error());

    auto written = write_empty(*partial, token);
    if (!written) {
        // The partial is discarded on any failure between its creation and publishing.
        Partial::discard(std::move(*partial));
        return std::unexpected(written.error());
    }
    auto published = Partial::publish(std::move(*partial));
    // A failed publish is returned as it is, with no discard here.
    if (!published) return std::unexpected(published.error());
    return EmptyReelPublished{std::move(*written), std::move(*published)};
}

}  // namespace tessal_render::output
