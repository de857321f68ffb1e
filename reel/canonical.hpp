#pragma once
// The canonical byte encodings behind a plan's digests: big-endian numbers,
// texts as a 32-bit length and their bytes, each encoding opened by its tag
// and version 1. No reel, revision or source-version identifier is written.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "reel/plan.hpp"
#include "reel/profile.hpp"
#include "reel/span.hpp"

namespace tessal_reel::canonical {

using Bytes = std::vector<std::uint8_t>;

class Encoder {
public:
    // Starts with the tag's bytes (no length) and the version 00 01.
    static Encoder with(std::string_view tag);

    void byte(std::uint8_t b) { bytes_.push_back(b); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v);
    void text(std::string_view t);
    void raw(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    // 00 when absent; 01 01, the curve (01 linear, 02 quarter-sine), the frames.
    void fade(const std::optional<Fade>& f);

    Bytes finish() && { return std::move(bytes_); }

private:
    Bytes bytes_;
};

Bytes audio_section(const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs);
Bytes plan_encoding(const TargetProfile& target, std::span<const std::uint8_t> audio,
                    const std::vector<PlannedSplice>& splices);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace tessal_reel::canonical
