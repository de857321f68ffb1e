#pragma once
// The facts of a published reel file, as the exports' receipts and the audition
// cache record them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morphagene/write/writer.hpp"
#include "platform/sha256.hpp"
#include "reel/plan.hpp"

namespace tessal_render::receipt {

inline constexpr std::string_view render_receipt_format = "tessal.render-receipt/1";
inline constexpr std::string_view empty_reel_receipt_format = "tessal.empty-reel-receipt/1";
inline constexpr std::string_view reel_writer_profile = "mg204-reel-w1";
inline constexpr std::string_view render_peak_note =
    "tessal-render-v1 measures sample peaks only; a true-peak meter needs an oversampling filter of its own, "
    "which the lifted media subset does not carry";

// Lowercase hexadecimal, two digits per byte; no bytes give "".
std::string hex(std::span<const std::uint8_t> bytes);

struct RenderReceipt {
    std::string format;
    std::string plan_digest;   // 64 hex digits
    std::string audio_digest;  // 64 hex digits
    std::string renderer;      // the plan profile's renderer
    std::string source_profile;  // the rate converter's variant
    std::string writer_profile;
    bool converted = false;
    std::string file_sha256;   // of the verified file, 64 hex digits
    std::uint64_t file_bytes = 0;
    std::uint64_t frames = 0;
    std::uint64_t splices = 0;
    std::optional<std::uint64_t> first_over_frame;
    std::uint64_t over_samples = 0;
    float sample_peak = 0.0f;
    bool overs_present = false;
    std::string peak_note;

    // No I/O: the plan's digests and counts, the verified file's facts and
    // the peak facts the reel writer collected.
    static RenderReceipt make(const tessal_reel::RenderPlan& plan, std::string_view writer_profile, bool converted,
                              const tessal_platform::Sha256Bytes& file_sha256, std::uint64_t file_bytes,
                              const tessal_morphagene::write::writer::WrittenReel& summary);

    bool operator==(const RenderReceipt&) const = default;
};

struct EmptyReelReceipt {
    std::string format;
    std::string writer_profile;
    std::string file_sha256;
    std::uint64_t file_bytes = 0;

    static EmptyReelReceipt make(const tessal_platform::Sha256Bytes& file_sha256, std::uint64_t file_bytes);

    bool operator==(const EmptyReelReceipt&) const = default;
};

}  // namespace tessal_render::receipt
