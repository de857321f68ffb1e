#pragma once
// What a reel knows of one version of a source file: its content hash and the
// shape of its audio.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/byte_order.hpp"
#include "reel/error.hpp"
#include "reel/ids.hpp"

namespace tessal_reel::source {

// SHA-256 of a source version's file bytes. The model only carries and
// compares it.
struct ContentHash {
    std::array<std::uint8_t, 32> bytes{};

    bool operator==(const ContentHash&) const = default;
    std::strong_ordering operator<=>(const ContentHash& other) const {
        return tessal_platform::compare_bytes(bytes, other.bytes);
    }
    // 64 lowercase hexadecimal digits, first byte first.
    std::string text() const;
};

struct SourceVersion {
    SourceVersionId id;
    ContentHash hash;
    std::uint32_t rate;      // frames per second
    std::uint16_t channels;  // interleaved channels
    std::uint64_t frames;    // length in frames

    // Refuses a rate of 0 (`ZeroFrameRate`), no channels (`ZeroChannels`) and
    // no frames (`EmptySource`), in that order.
    static std::expected<SourceVersion, ModelError> make(SourceVersionId id, ContentHash hash, std::uint32_t rate,
                                                         std::uint16_t channels, std::uint64_t frames);

    bool operator==(const SourceVersion&) const = default;
};

}  // namespace tessal_reel::source

namespace tessal_reel {
using source::ContentHash;
using source::SourceVersion;
}  // namespace tessal_reel
