#pragma once
// The splice boundaries of one reel, valid by construction: at most 8,388,608
// frames and 300 splices, boundaries strictly increasing inside the reel.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace tessal_morphagene::write::markers {

inline constexpr std::uint64_t max_frames = 8'388'608;
inline constexpr std::uint64_t max_splices = 300;

namespace refusal {
struct FramesExceedLimit {
    std::uint64_t frames, max;
    bool operator==(const FramesExceedLimit&) const = default;
};
struct TooManySplices {
    std::uint64_t splices, max;
    bool operator==(const TooManySplices&) const = default;
};
struct BoundaryOutOfRange {
    std::uint64_t frame, frames;
    bool operator==(const BoundaryOutOfRange&) const = default;
};
struct BoundariesNotIncreasing {
    std::uint64_t previous, next;
    bool operator==(const BoundariesNotIncreasing&) const = default;
};
}  // namespace refusal

struct MarkerRefusal {
    std::variant<refusal::FramesExceedLimit, refusal::TooManySplices, refusal::BoundaryOutOfRange,
                 refusal::BoundariesNotIncreasing>
        value;
    bool operator==(const MarkerRefusal&) const = default;
    // The debug form: "TooManySplices { splices: 301, max: 300 }".
    std::string debug() const;
};

class ReelMarkers {
public:
    // The first failing test decides: the frame limit, the splice limit, then
    // each boundary in list order (range first, then order).
    static std::expected<ReelMarkers, MarkerRefusal> create(std::uint64_t frames,
                                                            std::vector<std::uint64_t> boundaries);

    std::uint64_t frames() const { return frames_; }
    const std::vector<std::uint64_t>& boundaries() const { return boundaries_; }

private:
    ReelMarkers(std::uint64_t frames, std::vector<std::uint64_t> boundaries)
        : frames_(frames), boundaries_(std::move(boundaries)) {}
    std::uint64_t frames_;
    std::vector<std::uint64_t> boundaries_;
};

}  // namespace tessal_morphagene::write::markers
