#pragma once
// What assessing a source file learned (`SourceFacts`), and why a file was not
// identified or assessed (`FileVerdict`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sources/channels.hpp"
#include "store/sources/compat.hpp"
#include "store/sources/digest.hpp"

namespace tessal_store::sources::facts {

// What was known of a file when a verdict was made, or what a file is.
enum class Recognition {
    Recognized,          // its first bytes name an audio container or a compressed format
    HeaderRead,          // its header was read; reading or decoding it failed
    Empty,               // it decodes to no frames
    Editable,            // audio the module cannot play directly
    HardwareCompatible,  // already the module's reel format
};

struct FileVerdict {
    enum class Kind { Unreadable, Changed, Damaged, Unsupported, Unchanged, NoSuchSource };
    enum class Reason {
        Mp3, Aac, Mp4, Ogg,  // the compressed formats
        Missing, NotRegularFile, ReadFailed, ChangedWhileRead, OtherBytes, UnsupportedEncoding,
        NotAudio, Limit, NotAReel, Malformed, Truncated, Corrupt, NonFinite,
    };

    Kind kind = Kind::Unreadable;
    std::optional<Recognition> recognition;
    // Absent only for the answers of a recheck (`Unchanged`, `NoSuchSource`).
    std::optional<Reason> reason;

    FileVerdict with(std::optional<Recognition> recognised) const { return {kind, recognised, reason}; }
    bool compressed() const;
    bool operator==(const FileVerdict&) const = default;

    // One sentence in the musician's words.
    std::string text() const;
    // FileVerdict { kind: Changed, recognition: Some(HeaderRead), reason: Some(ChangedWhileRead) }
    std::string debug() const;
};

std::string_view name(Recognition recognition);
std::string_view name(FileVerdict::Kind kind);
std::string_view name(FileVerdict::Reason reason);

// The file was read only up to its RIFF header's declared end.
struct Note {
    std::uint64_t declared_end = 0;
    std::uint64_t file_length = 0;
    bool operator==(const Note&) const = default;
};

struct SourceFacts {
    std::uint64_t frames = 0;   // frames decoded
    std::uint32_t rate = 0;     // from the header
    std::uint16_t channels = 0; // from the header
    channels::ChannelShape shape;
    compat::SampleFormat format;
    bool frames_counted = false;  // the header did not state the frame count
    std::uint64_t file_bytes = 0; // the file's length when it was opened
    FileSha256 file_sha256;
    DecodedAudioSha256 decoded_audio_sha256;
    double peak = 0.0;            // largest absolute sample value
    std::uint64_t over_count = 0; // samples whose absolute value is above 1.0
    std::optional<std::uint64_t> first_over;  // the frame of the first of them
    double dc_offset = 0.0;       // the channel mean furthest from zero
    std::vector<Note> notes;      // at most one
    std::optional<compat::HardwareFit> fit;  // absent when already in the module's format
    Recognition recognition = Recognition::Empty;

    bool operator==(const SourceFacts&) const = default;
};

}  // namespace tessal_store::sources::facts

namespace tessal_store::sources {
using facts::FileVerdict;
using facts::Note;
using facts::Recognition;
using facts::SourceFacts;
}  // namespace tessal_store::sources
