// The session's two waveform reads, answered from the sources' pyramids
// without reading audio.
#include "host/protocol/reel/peaks.hpp"

#include "host/protocol/reel/session.hpp"
#include "reel/overload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace tessal_host::protocol::reel::session {

namespace {

using peaks::Extent;
using Bins = std::vector<std::pair<Extent, Extent>>;
namespace peaks_outcome = wire::peaks_outcome;

// The ceiling that `saturated` clamps 128-bit sums to, so frame ends near the top of the range do
// not wrap round to small numbers.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The `&&` chain runs left to right, so `end > start` holds before `end - start` is taken and the
// subtraction cannot wrap. `bins <= end - start` gives every bin at least one frame: start 0, end
// 10 and bins 20 is rejected.
bool valid_range(std::uint32_t start, std::uint32_t end, std::uint32_t bins, std::uint64_t frames) {
    return bins != 0 && bins <= wire::max_peak_bins && end > start && bins <= end - start && end <= frames;
}

// Bin k of n over [start, end): its first frame.
std::uint64_t bin_edge(std::uint32_t start, std::uint32_t end, std::uint32_t bins, std::uint64_t k) {
    // `k * (end - start)` stays below 2^64, since k is at most bins (a 32-bit value) and the span
    // is under 2^32. Example: start 100, end 110, bins 3 gives edges 100, 103, 106 and 110.
    return start + (k * (end - start)) / bins;
}

// Narrows a 128-bit sum to 64 bits, with u64_max for anything larger.
std::uint64_t saturated(unsigned __int128 v) { return v > u64_max ? u64_max : static_cast<std::uint64_t>(v); }

void widen(Extent& side, double lo, double hi) {
    // A product that is not a number fails both comparisons.
    if (lo < side.min) side.min = lo;
    if (hi > side.max) side.max = hi;
}

}  // namespace

// Works in two passes. The first asks the store for the pyramid of each source version the range
// touches, and any Building or Failed ends the whole read before any bin is made. The second walks
// the bins in order with a cursor over the runs, and widens each bin with the gained extents of
// the source spans under it.
wire::PeaksOutcome ReelSession::reel_peaks(std::uint32_t start, std::uint32_t end, std::uint32_t bins) {
    const SharedPlan plan = display_plan();
    if (!plan) return peaks_outcome::InvalidRange{};
    if (!valid_range(start, end, bins, plan->frames())) return peaks_outcome::InvalidRange{};

    const auto& runs = plan->runs();
    // The end is summed in 128 bits and saturated, so a run whose start plus frames passes 2^64
    // still compares as ending late rather than early.
    const auto run_end = [](const tessal_reel::PlannedRun& r) { return saturated(static_cast<unsigned __int128>(r.start) + r.frames); };

    // Keyed by version id, so a version used by several runs is asked of the store only once per
    // read.
    std::map<tessal_reel::SourceVersionId, std::shared_ptr<const peaks::Pyramid>> pyramids;
    for (const auto& r : runs) {
        // Runs wholly outside [start, end) are skipped, so only versions that will be drawn get
        // asked, and possibly queued.
        if (r.start >= end || run_end(r) <= start) continue;
        const auto* source = std::get_if<tessal_reel::plan::SourceRun>(&r.kind);
        if (!source || pyramids.contains(source->version.id)) continue;
        // The first version still building ends the read, so versions after it are not asked this
        // time.
        const auto ready = peaks.ready(source->version, factory);
        if (std::holds_alternative<peak_store::readiness::Building>(ready)) return peaks_outcome::Building{};
        if (const auto* failed = std::get_if<peak_store::readiness::Failed>(&ready)) {
            const auto owner = registry.owner(source->version.id);
            // A version with no owner in the registry reports source 0; otherwise the owner's id,
            // capped to 32 bits.
            return peaks_outcome::SourceUnreadable{owner ? wire::cap32(owner->get()) : 0, peaks::problem_of(failed->error)};
        }
        pyramids.emplace(source->version.id, std::get<peak_store::readiness::Ready>(ready).pyramid);
    }

    // Both sides start empty; a side that nothing widens stays empty and `encode` sends it as
    // absent.
    Bins out(bins, {Extent::empty(), Extent::empty()});
    // `partition_point` requires the runs to be ordered so that every run ending at or before
    // `start` comes first.
    auto cursor = std::partition_point(runs.begin(), runs.end(), [&](const auto& r) { return run_end(r) <= start; });
    for (std::uint32_t k = 0; k < bins; ++k) {
        const std::uint64_t first = bin_edge(start, end, bins, k);
        const std::uint64_t last = bin_edge(start, end, bins, k + 1);
        while (cursor != runs.end() && run_end(*cursor) <= first) ++cursor;
        auto& [left, right] = out[k];
        // Every run from the cursor that starts before the bin's end overlaps the bin.
        for (auto r = cursor; r != runs.end() && r->start < last; ++r) {
            const auto* source = std::get_if<tessal_reel::plan::SourceRun>(&r->kind);
            if (!source) {
                // A run that is not a source counts as level zero on both sides.
                widen(left, 0.0, 0.0);
                widen(right, 0.0, 0.0);
                continue;
            }
            // [a, b) is the bin's overlap with the run, in frames from the run's start; a is 0
            // when the run begins inside the bin.
            const std::uint64_t a = first > r->start ? first - r->start : 0;
            const std::uint64_t b = std::min(run_end(*r), last) - r->start;
            // Output frames to source frames: source rate over output rate.
            const std::uint64_t num = source->down;
            const std::uint64_t den = source->up;
            // The start is scaled down and the end rounded up, so the source span covers every
            // source frame under the output frames. With down 1 and up 2, a = 3 and b = 5 give
            // source offsets 1 and 3.
            const auto scaled_down = static_cast<unsigned __int128>(a) * num / den;
            const auto b_num = static_cast<unsigned __int128>(b) * num;
            const auto scaled_up = b_num / den + (b_num % den != 0 ? 1 : 0);
            const std::uint64_t lo = saturated(source->start + scaled_down);
            std::uint64_t hi = saturated(source->start + scaled_up);
            // Clamped to the source's end, but kept at least one frame past lo, so a span that
            // scaling collapses still reads one block.
            hi = std::max(std::min(hi, source->end), lo + 1);
            // Gain is applied as 10^(gain/2000): a gain of -600 scales by about 0.5 and 2000 by
            // 10. The factor is always positive, so min stays below max.
            const double gain = std::pow(10.0, static_cast<double>(source->gain) / 2000.0);
            std::uint64_t left_channel = 0, right_channel = 0;
            // MonoDuplicate reads channel 0 for both sides, Stereo reads channels 0 and 1, and
            // ChannelPair reads its pair's two channels.
            switch (source->mapping.kind()) {
            case tessal_reel::StereoMapping::Kind::MonoDuplicate: break;
            case tessal_reel::StereoMapping::Kind::Stereo: right_channel = 1; break;
            case tessal_reel::StereoMapping::Kind::ChannelPair:
                left_channel = source->mapping.pair()->left();
                right_channel = source->mapping.pair()->right();
                break;
            }
            const peaks::Pyramid& pyramid = *pyramids.at(source->version.id);
            for (auto [side, channel] : {std::pair{&left, left_channel}, std::pair{&right, right_channel}}) {
                const Extent e = pyramid.extent(channel, lo, hi);
                // An empty extent, from an out-of-range channel or span or from all-not-a-number
                // blocks, is skipped so its infinities do not reach the bin.
                if (!e.is_empty()) widen(*side, e.min * gain, e.max * gain);
            }
        }
    }
    return peaks_outcome::Read{peaks::encode(start, end, out)};
}

wire::PeaksOutcome ReelSession::source_peaks(std::uint32_t source, std::uint32_t start, std::uint32_t end,
                                             std::uint32_t bins) {
    // An id that does not make, or a source with no current version, answers InvalidRange, as a
    // bad range does.
    const auto id = tessal_store::sources::SourceId::make(source);
    if (!id) return peaks_outcome::InvalidRange{};
    const auto version = registry.current_version(*id);
    if (!version) return peaks_outcome::InvalidRange{};
    if (!valid_range(start, end, bins, version->frames)) return peaks_outcome::InvalidRange{};
    const auto ready = peaks.ready(*version, factory);
    if (std::holds_alternative<peak_store::readiness::Building>(ready)) return peaks_outcome::Building{};
    if (const auto* failed = std::get_if<peak_store::readiness::Failed>(&ready))
        return peaks_outcome::SourceUnreadable{source, peaks::problem_of(failed->error)};
    const peaks::Pyramid& pyramid = *std::get<peak_store::readiness::Ready>(ready).pyramid;
    // A mono source repeats channel 0 on the right side.
    const std::uint64_t right_channel = pyramid.channels >= 2 ? 1 : 0;
    Bins out;
    out.reserve(bins);
    // Bin edges here are source frames directly, with no run offset or rate scaling.
    for (std::uint32_t k = 0; k < bins; ++k) {
        const std::uint64_t first = bin_edge(start, end, bins, k);
        const std::uint64_t last = bin_edge(start, end, bins, k + 1);
        out.emplace_back(pyramid.extent(0, first, last), pyramid.extent(right_channel, first, last));
    }
    return peaks_outcome::Read{peaks::encode(start, end, out)};
}

wire::SamplePeakOutcome ReelSession::sample_peak(std::uint32_t splice) {
    // Without a staged pair there is nothing to measure; otherwise the request goes to
    // `sample_peaks` with the staged pair.
    if (!staged) return wire::sample_peak::Unavailable{};
    return sample_peaks.request(staged->first, staged->second, splice);
}

}  // namespace tessal_host::protocol::reel::session
