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

// Writes the encodings' fields into a sink: a byte buffer, or hashers fed
// as the bytes come (so that sealing a plan builds no whole encoding).
class Encoder {
public:
    using Sink = void (*)(void* context, std::span<const std::uint8_t> bytes);

    // Starts with the tag's bytes (no length) and the version 00 01.
    static Encoder with(std::string_view tag);
    // Writes to `sink` in chunks instead of keeping the bytes.
    Encoder(Sink sink, void* context) : sink_(sink), context_(context) { bytes_.reserve(chunk); }
    Encoder(const Encoder&) = delete;
    Encoder(Encoder&&) = default;
    ~Encoder() { flush(); }

    void tag(std::string_view tag);
    void byte(std::uint8_t b) {
        bytes_.push_back(b);
        spill();
    }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v);
    void text(std::string_view t);
    void raw(std::span<const std::uint8_t> b);
    // 00 when absent; 01 01, the curve (01 linear, 02 quarter-sine), the frames.
    void fade(const std::optional<Fade>& f);

    // The bytes written, for an encoder without a sink.
    Bytes finish() && { return std::move(bytes_); }
    // Hands what is buffered to the sink.
    void flush();

private:
    static constexpr std::size_t chunk = 4096;
    Encoder() = default;
    void spill() {
        if (sink_ && bytes_.size() >= chunk) flush();
    }

    Bytes bytes_;
    Sink sink_ = nullptr;
    void* context_ = nullptr;
};

// The audio section's fields after its tag; the plan encoding's fields up to
// the audio section, and from the count of splices on.
void audio_fields(Encoder& e, const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs);
void plan_head(Encoder& e, const TargetProfile& target);
void plan_tail(Encoder& e, const std::vector<PlannedSplice>& splices);

Bytes audio_section(const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs);
Bytes plan_encoding(const TargetProfile& target, std::span<const std::uint8_t> audio,
                    const std::vector<PlannedSplice>& splices);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

struct Digests {
    std::array<std::uint8_t, 32> audio;
    std::array<std::uint8_t, 32> plan;
};
// sha256 of the audio section and of the plan encoding, in one pass and
// without holding either encoding.
Digests digests(const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs,
                const std::vector<PlannedSplice>& splices);

}  // namespace tessal_reel::canonical
