/*
 * Checks a written reel by reading it back. verify_written rebuilds the expected layout from the
 * markers and compares lengths. It then runs the inspector and has readback match its report
 * against the markers. Next it compares the header and trailer bytes exactly. Last, it rereads the
 * whole file in 1 MiB pieces to rebuild both SHA-256 digests and compares them with the writer's.
 * Each stage returns the first mismatch it meets, so a structural difference is reported before
 * any digest is computed.
 */
#include "morphagene/write/verify.hpp"

// g++ 12 warns that moving a failure whose variant holds a refusal may read
// uninitialised bytes of the variant's other members; the moves only touch
// the active member. (Clang has no such warning.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <limits>

#include "morphagene/inspect/walk.hpp"
#include "morphagene/write/layout.hpp"
#include "platform/sha256_pair.hpp"

namespace tessal_morphagene::write::verify {

namespace vf = error::verify_failure;
namespace report = inspect::report;

namespace {

// Size of each read in the digest pass. The buffer is the smaller of this and the file, so a
// 44-byte file uses a 44-byte buffer.
constexpr std::uint64_t digest_piece = 1'048'576;

std::unexpected<VerifyFailure> fail(auto failure) { return std::unexpected(VerifyFailure{std::move(failure)}); }

// The four-iterator std::equal also requires equal lengths, so an extra, missing or reordered
// chunk fails.
bool chunks_are(const report::Inspection& i, std::initializer_list<report::ChunkKind> kinds) {
    return std::equal(i.chunks.begin(), i.chunks.end(), kinds.begin(), kinds.end(),
                      [](const report::Chunk& c, report::ChunkKind k) { return c.kind == k; });
}

}  // namespace

std::expected<std::vector<std::uint8_t>, VerifyFailure> read(inspect::source::Source& source, std::uint64_t offset,
                                                             std::uint64_t length) {
    // The vector is sized first because read_at fills the span it is given. A failure keeps only
    // the I/O kind, not its message.
    std::vector<std::uint8_t> buffer(length);
    if (auto r = source.read_at(offset, buffer); !r) return fail(vf::Io{r.error().kind});
    return buffer;
}

// Checks run in a fixed order, and the first that fails names the disagreement: completeness,
// findings, chunk list, format, frames, boundaries, then marker convention.
std::expected<void, Disagreement> readback(const report::Inspection& i, const markers::ReelMarkers& markers) {
    using report::ChunkKind;
    const std::uint64_t frames = markers.frames();
    if (!i.complete) return std::unexpected(Disagreement::Incomplete);
    if (!i.findings.empty()) return std::unexpected(Disagreement::Finding);
    // A reel with no frames is expected to have no cue chunk at all. Any other reel must end with
    // exactly one cue chunk after fmt and data.
    const bool chunks_ok = frames == 0 ? chunks_are(i, {ChunkKind::Format, ChunkKind::Data})
                                       : chunks_are(i, {ChunkKind::Format, ChunkKind::Data, ChunkKind::Cue});
    if (!chunks_ok) return std::unexpected(Disagreement::Chunks);
    if (!i.fmt || i.fmt->layout != report::FormatLayout::Plain16 || i.fmt->format_tag != layout::format_tag ||
        i.fmt->sample_kind != report::SampleKind::Float || i.fmt->channels != layout::channels ||
        i.fmt->sample_rate != layout::sample_rate || i.fmt->bits_per_sample != layout::bits_per_sample)
        return std::unexpected(Disagreement::Format);
    // The data chunk must hold exactly the marker frame count, and a nonzero remainder is refused.
    if (!i.data || i.data->frames != frames || i.data->remainder != 0u) return std::unexpected(Disagreement::Frames);
    if (!i.markers || !i.markers->complete || i.markers->boundaries != markers.boundaries())
        return std::unexpected(Disagreement::Boundaries);
    const auto& m = *i.markers;
    if (frames > 0) {
        // Cue points must be the boundaries plus one end point, with ids from 0 and consecutive.
        // None may sit at zero or past the end, and exactly one may sit at the end. For 100 frames
        // and boundaries {40}, that is two points: 40 and 100.
        if (m.convention != report::MarkerConvention::FromZeroWithEnd || m.first_id != 0u || !m.consecutive ||
            !m.at_zero.empty() || m.at_end.size() != 1 || !m.past_end.empty() || !i.cue ||
            i.cue->points.size() != markers.boundaries().size() + 1)
            return std::unexpected(Disagreement::Convention);
    } else if (i.cue || m.convention != report::MarkerConvention::NoMarkers) {
        return std::unexpected(Disagreement::Convention);
    }
    return {};
}

std::expected<VerifiedReel, VerifyFailure> verify_written(inspect::source::Source& source,
                                                          const markers::ReelMarkers& markers,
                                                          const writer::WrittenReel& written) {
    // A layout that cannot be built is reported as HeaderBytes.
    const auto layout = layout::w1_layout(markers);
    if (!layout) return fail(vf::HeaderBytes{});
    const std::uint64_t total = layout->total_length;
    // Both the source length and the writer's byte count must equal the layout total. The failure
    // carries the layout total and the source length, so a wrong writer count shows as Length with
    // two equal numbers.
    if (source.length() != total || written.bytes != total) return fail(vf::Length{total, source.length()});

    auto inspection = inspect::walk::run(source);
    // An inspector refusal, including a read error inside it, is passed through whole as Refused.
    if (!inspection) return fail(vf::Refused{std::move(inspection.error())});
    if (auto agreed = readback(*inspection, markers); !agreed) return fail(vf::Readback{agreed.error()});

    const std::uint64_t header_length = layout->header.size();
    auto header = verify::read(source, 0, header_length);
    if (!header) return std::unexpected(std::move(header.error()));
    if (*header != layout->header) return fail(vf::HeaderBytes{});

    if (!layout->trailer.empty()) {
        const std::uint64_t after_data = header_length + layout->data_length;
        // The first test catches header plus data wrapping past 2^64. The second ensures that
        // adding pad cannot wrap. The trailer is read at header + data + pad.
        if (after_data < header_length || after_data > std::numeric_limits<std::uint64_t>::max() - layout->pad)
            return fail(vf::MarkerBytes{});
        auto trailer = verify::read(source, after_data + layout->pad, layout->trailer.size());
        if (!trailer) return std::unexpected(std::move(trailer.error()));
        if (*trailer != layout->trailer) return fail(vf::MarkerBytes{});
    }

    // One pass over the file feeds both digests from the same reads.
    tessal_platform::Sha256Pair digests;  // the file's, then the samples'

    const std::uint64_t pcm_from = header_length, pcm_to = header_length + layout->data_length;
    // With total 0 the buffer is empty and the loop never runs, so both digests cover no bytes.
    std::vector<std::uint8_t> buffer(std::min(digest_piece, total));
    for (std::uint64_t offset = 0; offset < total;) {
        const std::uint64_t n = std::min(digest_piece, total - offset);
        const std::span<std::uint8_t> piece(buffer.data(), n);
        if (auto r = source.read_at(offset, piece); !r) return fail(vf::Io{r.error().kind});
        // Intersects this piece with the sample range. For a 44-byte header and 800 data bytes,
        // the first piece gives from 44 and to 844, so samples are subspan(44, 800). A piece
        // wholly outside the range gives an empty span.
        const std::uint64_t from = std::max(offset, pcm_from), to = std::min(offset + n, pcm_to);
        digests.update(piece, from < to ? piece.subspan(from - offset, to - from) : std::span<std::uint8_t>());
        offset += n;
    }
    const auto [file_sha256, pcm_sha256] = digests.finish();
    VerifiedReel verified{file_sha256, pcm_sha256, source.length()};
    // The file digest is compared first, so a changed sample byte is reported as FileDigest, not
    // PcmDigest.
    if (verified.file_sha256 != written.file_sha256) return fail(vf::FileDigest{});
    if (verified.pcm_sha256 != written.pcm_sha256) return fail(vf::PcmDigest{});
    return verified;
}

}  // namespace tessal_morphagene::write::verify
