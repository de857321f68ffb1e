/*
 * Checks a reel's frame count and splice boundaries before they become a ReelMarkers, and turns
 * each of the four refusal kinds into one line of debug text. The constructor is private, so
 * create is how outside code gets a ReelMarkers, and one made there has boundaries that passed
 * every check below.
 */
#include "morphagene/write/markers.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::write::markers {

std::string MarkerRefusal::debug() const {
    // Each if constexpr branch matches one variant alternative, and the final else takes
    // BoundariesNotIncreasing; the doubled braces print literal braces.
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, refusal::FramesExceedLimit>)
                return fmt::format("FramesExceedLimit {{ frames: {}, max: {} }}", r.frames, r.max);
            else if constexpr (std::is_same_v<T, refusal::TooManySplices>)
                return fmt::format("TooManySplices {{ splices: {}, max: {} }}", r.splices, r.max);
            else if constexpr (std::is_same_v<T, refusal::BoundaryOutOfRange>)
                return fmt::format("BoundaryOutOfRange {{ frame: {}, frames: {} }}", r.frame, r.frames);
            else
                return fmt::format("BoundariesNotIncreasing {{ previous: {}, next: {} }}", r.previous, r.next);
        },
        value);
}

std::expected<ReelMarkers, MarkerRefusal> ReelMarkers::create(std::uint64_t frames,
                                                              std::vector<std::uint64_t> boundaries) {
    if (frames > max_frames) return std::unexpected(MarkerRefusal{refusal::FramesExceedLimit{frames, max_frames}});
    // n boundaries make n+1 splices. So 299 boundaries pass, while 300 give TooManySplices {
    // splices: 301, max: 300 }.
    if (boundaries.size() > max_splices - 1)
        return std::unexpected(MarkerRefusal{refusal::TooManySplices{boundaries.size() + 1, max_splices}});
    for (std::size_t k = 0; k < boundaries.size(); ++k) {
        const std::uint64_t b = boundaries[k];
        // A boundary at 0 or at frames would leave an empty splice. With frames 0 every boundary
        // fails here, so only an empty list is accepted.
        if (b == 0 || b >= frames) return std::unexpected(MarkerRefusal{refusal::BoundaryOutOfRange{b, frames}});
        if (k > 0 && b <= boundaries[k - 1])
            return std::unexpected(MarkerRefusal{refusal::BoundariesNotIncreasing{boundaries[k - 1], b}});
    }
    return ReelMarkers(frames, std::move(boundaries));
}

}  // namespace tessal_morphagene::write::markers
