/*
 * Formats a content hash as hex and builds a source version only when its frame rate, channel
 * count and frame count are all nonzero.
 */
#include "reel/source.hpp"

#include "platform/sha256.hpp"

namespace tessal_reel::source {

// The hex conversion comes from the platform helper; the struct only carries the bytes.
std::string ContentHash::text() const { return tessal_platform::to_hex(bytes); }

std::expected<SourceVersion, ModelError> SourceVersion::make(SourceVersionId id, ContentHash hash, std::uint32_t rate,
                                                             std::uint16_t channels, std::uint64_t frames) {
    if (rate == 0) return std::unexpected(ModelError::ZeroFrameRate{});
    if (channels == 0) return std::unexpected(ModelError::ZeroChannels{});
    // Each check returns at once, so a version with every field zero reports only `ZeroFrameRate`.
    if (frames == 0) return std::unexpected(ModelError::EmptySource{});
    return SourceVersion{id, hash, rate, channels, frames};
}

}  // namespace tessal_reel::source
