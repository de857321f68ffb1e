#pragma once
// The one error of decoding: every failure of the stream decoder, the wide
// FLAC decoder, the byte source, the source digest and the region scan.
#include <string_view>

namespace tessal_media::decoding {

enum class DecodeError {
    Unsupported,    // a container, sample format or stream shape not taken
    Malformed,      // the file contradicts itself or the decoder's expectations
    Truncated,      // the file ends before its structures or announced frames
    Corrupt,        // the stream cannot be read or decoded, or its checksum fails
    Limit,          // a size or count beyond the decoder's limits
    Unreadable,     // the file cannot be opened, inspected or read
    SourceChanged,  // the file is no longer the file that was opened
    NonFinite,      // a decoded sample is not a finite number
    InvalidFrame,   // a seek target outside the stream
    Failed,         // a decoder that already failed refuses further work
};

// The kind's name alone, for display and diagnostics alike.
std::string_view text(DecodeError error);
// The debug form, the same name.
inline std::string_view debug(DecodeError error) { return text(error); }

}  // namespace tessal_media::decoding
