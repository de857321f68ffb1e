/*
 * Slicing helpers. One compiles the current arrangement against its unbounded target, giving an
 * empty reel its own refusal. The other orders wanted boundaries by output frame and refuses two
 * that fall on one frame.
 */
#include "reel/slicing/build.hpp"

#include <algorithm>

#include "reel/arrange.hpp"
#include "reel/compile.hpp"

namespace tessal_reel::slicing::build {

std::expected<plan::SharedPlan, SliceRefusal> plan_of(const arrange::Arrangement& arrangement) {
    auto plan = compile::compile(arrangement.current(), arrangement.unbounded());
    if (plan) return *plan;
    if (plan.error().is<CompileRefusal::EmptyReel>()) return std::unexpected(SliceRefusal::EmptyReel{});
    return std::unexpected(SliceRefusal(EditRefusal(plan.error())));
}

std::uint64_t frame_of(const Geometry& geometry, const Wanted& wanted) {
    // A cut sits at its own placed frame; an existing boundary sits at the start frame of its
    // splice.
    if (const auto* cut = std::get_if<gesture::wanted::Cut>(&wanted)) return cut->placed;
    return geometry.splice_start(std::get<gesture::wanted::Existing>(wanted).splice);
}

std::expected<std::vector<Wanted>, SliceRefusal> ordered(const Geometry& geometry, std::vector<Wanted> wanted) {
    // stable_sort keeps entries of equal frame in their given order; such pairs are then refused
    // by the check below.
    std::stable_sort(wanted.begin(), wanted.end(), [&](const Wanted& a, const Wanted& b) {
        return frame_of(geometry, a) < frame_of(geometry, b);
    });
    for (std::size_t i = 1; i < wanted.size(); ++i) {
        const auto frame = frame_of(geometry, wanted[i]);
        if (frame == frame_of(geometry, wanted[i - 1])) return std::unexpected(SliceRefusal::BoundariesCollide{frame});
    }
    return wanted;
}

}  // namespace tessal_reel::slicing::build
