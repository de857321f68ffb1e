// The min/max pyramid of a source version: its build from a provider and its
// range query.
#include "host/protocol/reel/peaks.hpp"

#include "reel/overload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessal_host::protocol::reel::peaks {

namespace {

// Float infinities seed empty level entries; the double ones make `Extent::empty`.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double dinf = std::numeric_limits<double>::infinity();

// Rounds up: ceil_div(33, 32) is 2 and ceil_div(32, 32) is 1.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Takes entry `index` of `level` into `e`; a not-a-number value is ignored.
void take_in(Extent& e, const Level& level, std::uint64_t index) {
    const double lo = level.min[index];
    const double hi = level.max[index];
    // An empty entry (+infinity, −infinity) fails both comparisons, so it leaves `e` as it was.
    if (lo < e.min) e.min = lo;
    if (hi > e.max) e.max = hi;
}

}  // namespace

// min > max, so `is_empty` holds, and the first real value taken in replaces both bounds.
Extent Extent::empty() { return {dinf, -dinf}; }

std::uint64_t Pyramid::size() const {
    std::uint64_t values = 0;
    for (const auto& level : levels) values += level.min.size() + level.max.size();
    // Counts only the floats of both vectors, not the containers' own size: 25 entries of 2
    // channels give 4 × 2 × 2 × 25 = 400.
    return 4 * values;
}

// Starts at level 0 with the touched blocks [b, n). At each level it takes in the unaligned
// entries at both ends until b and n are multiples of 4, then divides both by 4 to step up a
// level. Each entry is read at most once this way, and the top level takes whatever is left.
Extent Pyramid::extent(std::uint64_t channel, std::uint64_t start, std::uint64_t end) const {
    Extent e = Extent::empty();
    // The end is clamped to the pyramid's frames; a range that is empty after this, or a channel
    // past the last, answers empty.
    end = std::min(end, frames);
    if (start >= end || channel >= channels || levels.empty()) return e;
    std::uint64_t b = start / block_frames;
    // The start is rounded down and the end rounded up to blocks, so the answer covers the whole
    // blocks touched: frames 10 to 20 give b = 0 and n = 1, that is block 0.
    std::uint64_t n = ceil_div(end, block_frames);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const Level& level = levels[l];
        if (b >= n) return e;
        if (l + 1 == levels.size()) {
            for (std::uint64_t k = b; k < n; ++k) take_in(e, level, k * channels + channel);
            return e;
        }
        while (b % 4 != 0 && b < n) take_in(e, level, b++ * channels + channel);
        while (n % 4 != 0 && b < n) take_in(e, level, --n * channels + channel);
        if (b >= n) return e;
        b /= 4;
        n /= 4;
    }
    return e;
}

void add_levels(Pyramid& pyramid) {
    const std::uint64_t channels = pyramid.channels;
    for (;;) {
        const Level& below = pyramid.levels.back();
        // Entries per channel of the level below; zero channels gives 0 and ends at once.
        const std::uint64_t n = channels == 0 ? 0 : below.min.size() / channels;
        // Levels stop once one holds a single entry: 17 entries give 5, then 2, then 1.
        if (n < 2) return;
        // The last entry merges only the one to three entries left over: with 17 below, entry 4
        // holds just entry 16.
        const std::uint64_t up = ceil_div(n, 4);
        // Seeded with infinities, so an entry whose inputs are all empty stays empty.
        Level level{std::vector<float>(up * channels, inf), std::vector<float>(up * channels, -inf),
                    below.block_frames * 4};
        for (std::uint64_t j = 0; j < up; ++j)
            for (std::uint64_t k = 4 * j; k < std::min(4 * j + 4, n); ++k)
                for (std::uint64_t c = 0; c < channels; ++c) {
                    float& lo = level.min[j * channels + c];
                    float& hi = level.max[j * channels + c];
                    const float v_lo = below.min[k * channels + c];
                    const float v_hi = below.max[k * channels + c];
                    if (v_lo < lo) lo = v_lo;
                    if (v_hi > hi) hi = v_hi;
                }
        pyramid.levels.push_back(std::move(level));
    }
}

std::expected<Pyramid, SourceError> build(tessal_render::sources::SourceProvider& provider,
                                          const tessal_reel::SourceVersion& version) {
    Pyramid p;
    p.channels = version.channels;
    p.frames = version.frames;
    const std::uint64_t channels = version.channels;
    // The last block may be partial: 100 frames make 4 entries.
    const std::uint64_t entries = ceil_div(version.frames, block_frames);
    Level zero{std::vector<float>(entries * channels, inf), std::vector<float>(entries * channels, -inf), block_frames};
    std::vector<double> buffer;
    buffer.reserve(read_frames * channels);
    std::uint64_t at = 0;
    while (at < version.frames) {
        // Never asks past the version's end, so the last read asks only for the frames left.
        const std::uint64_t asked = std::min(read_frames, version.frames - at);
        buffer.clear();
        auto got = provider.read(version, at, asked, buffer);
        if (!got) return std::unexpected(got.error());
        // A read that gives no frames before the end fails the build as Ended at the first frame
        // not read, rather than looping forever.
        if (*got == 0) return std::unexpected(SourceError{tessal_render::sources::source_error::Ended{at}});
        // Only whole frames in the buffer count, and never more than were asked, so surplus frames
        // cannot index past level 0.
        const std::uint64_t complete = std::min<std::uint64_t>(buffer.size() / channels, asked);
        // Block by block; a not-a-number sample fails both comparisons.
        for (std::uint64_t f = 0; f < complete;) {
            const std::uint64_t frame = at + f;
            // Frames up to the end of the current block or the chunk, whichever comes first: frame
            // 40 is 8 into block 1, leaving 24 frames in it.
            const std::uint64_t in_block = std::min(complete - f, block_frames - frame % block_frames);
            float* lo = zero.min.data() + (frame / block_frames) * channels;
            float* hi = zero.max.data() + (frame / block_frames) * channels;
            const double* samples = buffer.data() + f * channels;
            for (std::uint64_t k = 0; k < in_block; ++k, samples += channels)
                for (std::uint64_t c = 0; c < channels; ++c) {
                    // Samples are narrowed to float before comparing, so level entries are float
                    // values of the samples.
                    const float v = static_cast<float>(samples[c]);
                    if (v < lo[c]) lo[c] = v;
                    if (v > hi[c]) hi[c] = v;
                }
            f += in_block;
        }
        // Advances by the count the provider reports, capped at what was asked.
        at += std::min(*got, asked);
    }
    p.levels.push_back(std::move(zero));
    add_levels(p);
    return p;
}

wire::Peaks encode(std::uint32_t start, std::uint32_t end, const std::vector<std::pair<Extent, Extent>>& bins) {
    wire::Peaks out;
    out.start = start;
    out.end = end;
    out.bins = wire::cap32(bins.size());
    // Room for four values (min and max of each side) and one flag per bin.
    out.values.reserve(4 * bins.size());
    out.flags.reserve(bins.size());
    const auto side = [](const Extent& e) -> std::optional<wire::ChannelExtent> {
        // An empty extent goes to the wire as an absent side.
        if (e.is_empty()) return std::nullopt;
        return wire::ChannelExtent{e.min, e.max};
    };
    for (const auto& [left, right] : bins) wire::push_bin(out, side(left), side(right));
    return out;
}

wire::SourceProblem problem_of(const SourceError& error) {
    namespace se = tessal_render::sources::source_error;
    // Unknown maps to unavailable, Mismatch and ContentChanged to changed, and every other error,
    // through the generic lambda, to undecodable.
    return std::visit(tessal_reel::Overload{
                          [](const se::Unknown&) { return wire::SourceProblem::unavailable; },
                          [](const se::Mismatch&) { return wire::SourceProblem::changed; },
                          [](const se::ContentChanged&) { return wire::SourceProblem::changed; },
                          [](const auto&) { return wire::SourceProblem::undecodable; },
                      },
                      error.value);
}

}  // namespace tessal_host::protocol::reel::peaks
