#pragma once
// Advice for a render refused because it would go over full scale: which
// splice holds the over and by how much its peak exceeds full scale, so that
// the musician can lower that splice's gain by exactly that much.
#include "host/protocol/audition/stage.hpp"
#include "reel/plan.hpp"

#include <cstdint>

namespace tessal_host::protocol::audition {

struct OverAdvice {
    std::uint32_t splice = 0;              // its identifier, capped; 0 when not measured
    std::uint32_t over_hundredths_db = 0;  // rounded up, at least 1; 0 when not measured
    bool operator==(const OverAdvice&) const = default;
};

// Measures, with a provider of its own from `sources`, the rendered sample
// peak of the first planned splice whose output frames hold `frame`. (0, 0)
// when no splice holds it, the measurement fails, or the peak is not above
// full scale.
OverAdvice over_advice(const tessal_reel::RenderPlan& plan, const stage::SourceFactory& sources, std::uint32_t frame);

// ceil(2000 × log10(peak)) clamped to 1 … the largest u32; 0 for a peak that
// is not finite or not above 1.0.
std::uint32_t over_hundredths_db(float peak);

}  // namespace tessal_host::protocol::audition
