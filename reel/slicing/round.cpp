/*
 * Checked 128-bit product, sum and difference through the compiler's overflow builtins, with a
 * floored division and half-down rounding built on them.
 */
#include "reel/slicing/round.hpp"

namespace tessal_reel::slicing::round {

std::optional<i128> mul(i128 a, i128 b) {
    i128 out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

std::optional<i128> add(i128 a, i128 b) {
    i128 out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

std::optional<i128> sub(i128 a, i128 b) {
    i128 out;
    if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
    return out;
}

i128 floor_div(i128 a, i128 b) {
    i128 q = a / b;
    // C++ division truncates toward zero, so for b > 0 an inexact negative quotient is one too
    // high: a = -7, b = 2 gives -3 with remainder -1, and q becomes -4.
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

// Nearest with a half going down is ceil(a / b − 1/2) = ceil((2a − b) / 2b).
std::optional<i128> half_down(i128 a, i128 b) {
    auto twice = mul(a, 2);
    if (!twice) return std::nullopt;
    auto num = sub(*twice, b);
    auto den = mul(b, 2);
    // A numerator of the minimum value is refused because negating it below would overflow.
    if (!num || !den || *num == -geometry::i128_max - 1) return std::nullopt;
    // ceil(x / y) is taken as -floor(-x / y): a = 5, b = 2 gives num 8, den 4, result 2 (2.5 goes
    // down); a = 7 gives 12 / 4 = 3 (3.5 goes down).
    return -floor_div(-*num, *den);
}

}  // namespace tessal_reel::slicing::round
