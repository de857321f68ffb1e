#pragma once
// A slicing grid: its k-th frame, relative to the region's first frame, is
// (origin + k × step) / denominator rounded to the nearest frame, an exact
// half going down.
#include <expected>

#include "reel/geometry.hpp"
#include "reel/slicing/refusal.hpp"

namespace tessal_reel::slicing::grid {

struct Grid {
    geometry::i128 origin;
    geometry::i128 step;         // never negative in use
    geometry::i128 denominator;  // positive

    // `TooPrecise` when the exact value does not fit 128 bits.
    std::expected<geometry::i128, SliceRefusal> frame(geometry::i128 k) const;
};

}  // namespace tessal_reel::slicing::grid

namespace tessal_reel::slicing {
using grid::Grid;
}  // namespace tessal_reel::slicing
