#pragma once
// What one read of a file that should hold a Morphagene reel tells: its sample
// format, its frame count, its splices (the stretches between its cue
// markers) with their labels and the SHA-256 of each splice's samples, a
// SHA-256 of the whole audio and one of the file's other bytes (its layout),
// and the signs of how the module may have damaged it; or why it does not
// read as a reel at all. The file is only read, never written.
#include "store/snapshots/digest.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_store::returns::reel {

using snapshots::Sha256;
using ChunkId = std::array<std::uint8_t, 4>;

struct SpliceFacts {
    std::optional<std::string> label;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // the frame after its last
    Sha256 sha256;          // of its sample bytes as stored
    bool operator==(const SpliceFacts&) const = default;
};

namespace format_code {
// The fmt chunk's format tag, or the code of a standard extensible sub-format.
struct Tag {
    std::uint16_t code = 0;
    bool operator==(const Tag&) const = default;
};
// An extensible sub-format outside the standard family: the SHA-256 of its
// GUID's text.
struct Guid {
    Sha256 digest;
    bool operator==(const Guid&) const = default;
};
}  // namespace format_code
using FormatCode = std::variant<format_code::Tag, format_code::Guid>;

// How the cue points are numbered and placed.
enum class EndCue : std::uint8_t {
    FromZeroWithEnd = 0,  // the reel writer's form
    FromOne = 1,
    Irregular = 2,
    NoCuePoints = 3,
};

struct ReelFacts {
    std::vector<std::uint64_t> boundaries;  // interior cue boundaries, in order
    std::vector<SpliceFacts> splices;       // in frame order
    std::vector<ChunkId> chunk_ids;         // file order, "LIST" left out
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t block_align = 0;  // never 0
    FormatCode format = format_code::Tag{};
    bool float_samples = false;
    bool plain_fmt = false;       // a 16-byte fmt chunk not read as extensible
    bool extensible_fmt = false;  // format tag 0xFFFE
    // The audio decoder refuses the file's headers, so its audio cannot be heard.
    bool decoder_refuses = false;
    std::uint64_t frames = 0;
    Sha256 audio_sha256;
    Sha256 layout_sha256;
    std::uint64_t audio_offset = 0;
    bool has_labels = false;
    bool has_fact = false;
    bool cue_after_riff_end = false;
    bool riff_past_file_end = false;
    bool audio_starts_with_cue = false;
    EndCue end_cue = EndCue::NoCuePoints;

    // One text per splice, in order; empty where a splice has no label.
    std::vector<std::string> names() const;
    bool operator==(const ReelFacts&) const = default;
};

enum class ReelUnreadable : std::uint8_t {
    not_a_reel = 0,
    no_format = 1,
    no_audio = 2,
    audio_cut_short = 3,
    markers_incomplete = 4,
    io = 5,
};
std::string_view wire_name(ReelUnreadable reason);

// Answers true when the read must stop; consulted before every read.
using Until = std::function<bool()>;

// Reads the open file (by position; its offset is left anywhere) as a reel.
// Every byte of its audio is read, for the digests.
std::variant<ReelFacts, ReelUnreadable> read_reel_until(int file, const Until& until);
std::variant<ReelFacts, ReelUnreadable> read_reel(int file);

// The SHA-256 of the sample bytes of frames [start, end) of a reel whose
// facts are known; none when the range is not within the facts or the file
// no longer gives the bytes.
std::optional<Sha256> region_payload(int file, const ReelFacts& facts, std::uint64_t start, std::uint64_t end);

// Whether `audio_bytes` bytes at `audio_offset` begin with what looks like a
// whole copy of a cue chunk; a read that fails is its reason.
std::variant<bool, ReelUnreadable> starts_with_cue(int file, std::uint64_t audio_offset, std::uint64_t audio_bytes);

// The module's own format: 48,000 Hz, 2 channels, 32-bit floating point,
// not the extensible form.
bool module_format(const ReelFacts& facts);

// The two ways the module is known to damage a reel, told from its facts.
enum class Damage : std::uint8_t {
    // Cut to a bare header under the old RIFF size.
    BareHeader,
    // A header over audio bytes that begin with a copy of the markers.
    CueInAudio,
};
// The damage of a file in the module's format; none for a sound file and for
// every file of another format.
std::optional<Damage> damage_of(const ReelFacts& facts);

// A reel that holds audio to listen to: what it takes to play it whole.
struct Audible {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    // The audio decoder refuses the file's headers (another coding than
    // integer PCM or float; a width, rate or channel count it does not take; a
    // block align or byte rate at odds with the rest; audio that is not whole
    // frames, ...), so none of it can be heard.
    bool decoder_refuses = false;
    bool operator==(const Audible&) const = default;
};
// None for a reel without frames, and for one whose audio the module has
// overwritten with a copy of its markers (the rest is no longer the reel's).
std::optional<Audible> audible(const ReelFacts& facts);
// The same judgement of an open file, made from its chunks, its format, its
// markers and the first bytes of its audio, without reading the rest; none
// also for a file that does not read as a reel. Only a read that fails
// part-way through the audio can make `read_reel_until` judge otherwise.
std::optional<Audible> audible_in(int file);

}  // namespace tessal_store::returns::reel
