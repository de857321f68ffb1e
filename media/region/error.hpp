#pragma once
// The error of laying out and decoding the audio region of a RIFF/WAVE file.
#include <string_view>

namespace tessal_media::region {

enum class RegionError {
    InvalidRegion,
    Unsupported,
    Limit,
    InvalidSamples,
    MalformedMetadata,
    UnsupportedMetadata,
    SourceChanged,
    Unreadable,
};

// The member's name alone, for display and diagnostics alike.
std::string_view text(RegionError error);
// The debug form, the same name.
inline std::string_view debug(RegionError error) { return text(error); }

}  // namespace tessal_media::region
