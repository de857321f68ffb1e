/*
 * Turns a sample peak above full scale into hundredths of a decibel. It also finds, for a given
 * output frame, the first planned splice covering that frame and measures that splice's rendered
 * peak.
 */
#include "host/protocol/audition/over_advice.hpp"

#include "render/meter.hpp"

#include <cmath>
#include <limits>

namespace tessal_host::protocol::audition {

namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// For a peak of 1.5, log10 gives about 0.1761; times 2000 that is 352.2, rounded up to 353. A peak
// of 2.0 gives 603.
std::uint32_t over_hundredths_db(float peak) {
    if (!std::isfinite(peak) || peak <= 1.0f) return 0;
    // 20 × log10 gives decibels; a hundred times that, hundredths.
    const double over = std::ceil(2000.0 * std::log10(static_cast<double>(peak)));
    if (over < 1.0) return 1;
    if (over >= static_cast<double>(u32_max)) return u32_max;
    return static_cast<std::uint32_t>(over);
}

OverAdvice over_advice(const tessal_reel::RenderPlan& plan, const stage::SourceFactory& sources, std::uint32_t frame) {
    auto provider = sources.provider();
    const auto& splices = plan.splices();
    for (std::size_t i = 0; i < splices.size(); ++i) {
        const auto& splice = splices[i];
        // Saturates instead of wrapping when start plus frames overflows. A splice starting at
        // 4800 with 4800 frames ends at 9600, so frame 9600 falls to the next splice.
        const std::uint64_t end = splice.frames > std::numeric_limits<std::uint64_t>::max() - splice.start
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : splice.start + splice.frames;
        if (splice.start > frame || frame >= end) continue;
        // If the covering splice has no provider or cannot be measured, the search ends with (0,
        // 0) rather than trying a later splice.
        if (!provider) return {};
        const auto peak = tessal_render::meter::splice_peak(plan, *provider, i);
        if (!peak) return {};
        const std::uint32_t over = over_hundredths_db(*peak);
        if (over == 0) return {};
        const std::uint64_t id = splice.id.get();
        return {id > u32_max ? u32_max : static_cast<std::uint32_t>(id), over};
    }
    return {};
}

}  // namespace tessal_host::protocol::audition
