#pragma once
// Exact signed 128-bit arithmetic for slicing grids: checked products and
// sums, floored division, and rounding to the nearest integer with an exact
// half going down. None means the value does not fit 128 bits.
#include <cstdint>
#include <optional>

#include "reel/geometry.hpp"

namespace tessal_reel::slicing::round {

using geometry::i128;
using geometry::u128;

std::optional<i128> mul(i128 a, i128 b);
std::optional<i128> add(i128 a, i128 b);
std::optional<i128> sub(i128 a, i128 b);
// floor(a / b) for b > 0.
i128 floor_div(i128 a, i128 b);
// a / b to the nearest integer, an exact half rounding down; b > 0.
std::optional<i128> half_down(i128 a, i128 b);

}  // namespace tessal_reel::slicing::round
