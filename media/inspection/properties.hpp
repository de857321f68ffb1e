#pragma once
// What a source file's header says about its audio, and why a header was refused.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessal_media::inspection {

enum class InspectionError {
    Unsupported,  // a valid file of a kind or shape not taken
    Malformed,    // the header contradicts itself or the standard
    Truncated,    // something lies past the length
    Limit,        // the budget or a count limit was reached
    Unreadable,   // the operating system failed a seek or read
};

std::string_view text(InspectionError error);
// The debug form, the same name.
inline std::string_view debug(InspectionError error) { return text(error); }

enum class SampleFormat { Integer, Float };

enum class ContainerKind { Wave, BroadcastWave, Flac, Aiff };

struct AudioProperties {
    // Absent only for a FLAC stream that does not state its total.
    std::optional<std::uint64_t> frames;
    // The speaker mask of an extensible format chunk, when not 0.
    std::optional<std::uint32_t> channel_mask;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;  // container width of one sample
    std::uint16_t valid_bits = 0;       // significant bits, at most bits_per_sample
    SampleFormat sample_format = SampleFormat::Integer;
    ContainerKind container = ContainerKind::Wave;

    bool operator==(const AudioProperties&) const = default;
};

}  // namespace tessal_media::inspection
