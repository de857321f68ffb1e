/*
 * Computes a grid's k-th frame in checked 128-bit steps: origin plus k·step, divided by the
 * denominator with exact halves going down. Any overflow is refused as TooPrecise.
 */
#include "reel/slicing/grid.hpp"

#include "reel/slicing/round.hpp"

namespace tessal_reel::slicing::grid {

std::expected<geometry::i128, SliceRefusal> Grid::frame(geometry::i128 k) const {
    auto product = round::mul(k, step);
    if (!product) return std::unexpected(SliceRefusal::TooPrecise{});
    auto sum = round::add(origin, *product);
    if (!sum) return std::unexpected(SliceRefusal::TooPrecise{});
    auto rounded = round::half_down(*sum, denominator);
    if (!rounded) return std::unexpected(SliceRefusal::TooPrecise{});
    return *rounded;
}

}  // namespace tessal_reel::slicing::grid
