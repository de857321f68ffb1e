#pragma once
// Waveforms of the reel and of single sources. A source version is read once
// into a min/max pyramid (level 0: the smallest and largest sample of every
// 32 frames per channel; each level above merges four entries of the one
// below), and any range is then answered from a few entries per level. The
// session's two waveform reads (`ReelSession::reel_peaks`,
// `ReelSession::source_peaks`) are defined beside them.
#include "host/protocol/reel/wire_peaks.hpp"
#include "reel/source.hpp"
#include "render/sources.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace tessal_host::protocol::reel::peaks {

using tessal_render::sources::SourceError;

// The frames a level-0 entry covers.
inline constexpr std::uint64_t block_frames = 32;
// The frames the pyramid's build asks a provider for at a time.
inline constexpr std::uint64_t read_frames = 65'536;

struct Level {
    // Entry k of channel c at k × channels + c; an empty entry holds
    // +infinity in `min` and −infinity in `max`.
    std::vector<float> min;
    std::vector<float> max;
    std::uint64_t block_frames = 0;
};

// The smallest and largest value over a range; empty is (+infinity, −infinity).
struct Extent {
    double min;
    double max;
    static Extent empty();
    bool is_empty() const { return min > max; }
};

struct Pyramid {
    std::vector<Level> levels;  // level 0 first
    std::uint64_t channels = 0;
    std::uint64_t frames = 0;

    // The extent of `channel` over source frames [start, end), in whole
    // level-0 blocks.
    Extent extent(std::uint64_t channel, std::uint64_t start, std::uint64_t end) const;
    // 4 bytes for every value its levels hold.
    std::uint64_t size() const;
};

// Reads the whole version through `provider` into its pyramid. A read asks
// for at most the frames left; frames a provider gives beyond what was asked
// are not used.
std::expected<Pyramid, SourceError> build(tessal_render::sources::SourceProvider& provider,
                                          const tessal_reel::SourceVersion& version);

// The levels above level 0, made from it.
void add_levels(Pyramid& pyramid);

// Bins of two extents each (left, right) in the wire's compact form.
wire::Peaks encode(std::uint32_t start, std::uint32_t end, const std::vector<std::pair<Extent, Extent>>& bins);

// The problem a waveform reports for a failed read.
wire::SourceProblem problem_of(const SourceError& error);

}  // namespace tessal_host::protocol::reel::peaks
