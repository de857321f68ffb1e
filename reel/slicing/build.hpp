#pragma once
// What every slicing preview and placing of suggestions starts from: the
// current revision compiled with the limits lifted, and the wanted boundaries
// put in order.
#include <expected>
#include <vector>

#include "reel/plan.hpp"
#include "reel/slicing/geo.hpp"
#include "reel/slicing/gesture.hpp"
#include "reel/slicing/refusal.hpp"

namespace tessal_reel::arrange {
class Arrangement;
}

namespace tessal_reel::slicing::build {

// `EmptyReel` for a reel without splices; any other compile refusal is `Edit`
// with `Uncompilable`.
std::expected<plan::SharedPlan, SliceRefusal> plan_of(const arrange::Arrangement& arrangement);

// The frame a wanted boundary stands on.
std::uint64_t frame_of(const Geometry& geometry, const Wanted& wanted);

// Sorted by frame, stably; two boundaries on one frame are `BoundariesCollide`
// naming the first such frame.
std::expected<std::vector<Wanted>, SliceRefusal> ordered(const Geometry& geometry, std::vector<Wanted> wanted);

}  // namespace tessal_reel::slicing::build
