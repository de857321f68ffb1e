/*
 * Builds the receipts recorded for a published reel, without any I/O. A render receipt takes its
 * digests, renderer and counts from the plan, the file's hash and size from the caller, and the
 * peak and over facts from the writer's summary. An empty-reel receipt carries only its format,
 * the writer profile and the file facts.
 */
#include "render/receipt.hpp"

#include "media/derivative/velmar.hpp"

namespace tessal_render::receipt {

std::string hex(std::span<const std::uint8_t> bytes) { return tessal_platform::to_hex(bytes); }

RenderReceipt RenderReceipt::make(const tessal_reel::RenderPlan& plan, std::string_view writer, bool converted,
                                  const tessal_platform::Sha256Bytes& file_sha256, std::uint64_t file_bytes,
                                  const tessal_morphagene::write::writer::WrittenReel& summary) {
    RenderReceipt r;
    r.format = render_receipt_format;
    r.plan_digest = hex(plan.plan_digest());
    r.audio_digest = hex(plan.audio_digest());
    r.renderer = plan.profile().renderer;
    r.source_profile = tessal_media::derivative::velmar::kVariantTag;
    // The writer profile comes from the caller, while the renderer comes from the plan's profile.
    r.writer_profile = writer;
    r.converted = converted;
    r.file_sha256 = hex(file_sha256);
    r.file_bytes = file_bytes;
    r.frames = plan.frames();
    r.splices = plan.splices().size();
    r.first_over_frame = summary.first_over;
    r.over_samples = summary.overs;
    r.sample_peak = summary.peak;
    // Derived from the count, so it is true exactly when over_samples is nonzero.
    r.overs_present = summary.overs > 0;
    r.peak_note = render_peak_note;
    return r;
}

EmptyReelReceipt EmptyReelReceipt::make(const tessal_platform::Sha256Bytes& file_sha256, std::uint64_t file_bytes) {
    return EmptyReelReceipt{std::string(empty_reel_receipt_format), std::string(reel_writer_profile), hex(file_sha256),
                            file_bytes};
}

}  // namespace tessal_render::receipt
