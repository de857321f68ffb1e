/*
 * Builds the W1 byte layout of a reel from its markers. It uses the fixed float stereo format, no
 * chunks before the samples, and 8 sample bytes per frame. After the samples comes a cue chunk
 * with one point per boundary plus a final point at the frame count. RiffWaveLayout::create
 * assembles these into the header, trailer and lengths that the tests compare byte for byte.
 */
#include "morphagene/write/layout.hpp"

#include <limits>
#include <vector>

namespace tessal_morphagene::write::layout {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Frame numbers go into 32-bit fields as their low 32 bits; the frame limit
// keeps every one of them whole.
void put_point(std::vector<std::uint8_t>& out, std::uint32_t id, std::uint64_t frame) {
    // Each point is 24 bytes: id, position, chunk id "data", two zero fields, then sample offset.
    // Both position and sample offset hold the frame.
    put_u32(out, id);
    put_u32(out, static_cast<std::uint32_t>(frame));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(frame));
}

}  // namespace

std::expected<RiffWaveLayout, RegionError> w1_layout(const markers::ReelMarkers& markers) {
    using tessal_media::region::chunks::ChunkList;
    const tessal_media::region::chunks::WaveFormat format{sample_rate, format_tag, channels, bits_per_sample};
    ChunkList after;
    const std::uint64_t frames = markers.frames();
    // A zero-frame reel gets no cue chunk at all, so it is only the 44-byte header.
    if (frames > 0) {
        const auto& boundaries = markers.boundaries();
        std::vector<std::uint8_t> cue;
        // A 4-byte count plus 24 bytes per point; 3 boundaries make 4 points and 100 bytes.
        cue.reserve(4 + 24 * (boundaries.size() + 1));
        put_u32(cue, static_cast<std::uint32_t>(boundaries.size() + 1));
        for (std::size_t k = 0; k < boundaries.size(); ++k)
            put_point(cue, static_cast<std::uint32_t>(k), boundaries[k]);
        put_point(cue, static_cast<std::uint32_t>(boundaries.size()), frames);
        if (auto pushed = after.push("cue ", cue); !pushed) return std::unexpected(pushed.error());
    }
    // Checked before multiplying, so frames * 8 cannot wrap to a small length.
    if (frames > std::numeric_limits<std::uint64_t>::max() / bytes_per_frame)
        return std::unexpected(RegionError::Limit);
    return RiffWaveLayout::create(format, ChunkList{}, frames * bytes_per_frame, after);
}

}  // namespace tessal_morphagene::write::layout
