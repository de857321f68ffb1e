/*
 * Integer frame arithmetic: a 128-bit divide rounded to nearest with ties to even, scaling built
 * on it, a checked narrowing to 64 bits, saturation helpers and Euclid's gcd.
 */
#include "reel/geometry.hpp"

namespace tessal_reel::geometry {

u128 div_round_half_even(u128 num, u128 den) {
    u128 q = num / den;
    u128 r = num % den;
    u128 rest = den - r;  // r < den, so no wrap
    // Rounds up past halfway, or at exactly halfway when the quotient is odd. For 5/2, q is 2, r
    // is 1 and rest is 1, so it stays 2. For 7/2, q is 3 with a tie, so it becomes 4.
    if (r > rest || (r == rest && (q & 1) != 0)) ++q;
    return q;
}

u128 scale(std::uint64_t x, std::uint32_t up, std::uint32_t down) {
    return div_round_half_even(u128{x} * up, down);
}

std::optional<std::uint64_t> output_offset(std::uint64_t x, std::uint32_t up, std::uint32_t down) {
    if (down == 0) return std::nullopt;
    u128 v = scale(x, up, down);
    if (v > u64_max) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

u128 saturating_add(u128 a, u128 b) { return a > u128_max - b ? u128_max : a + b; }

std::uint64_t clamp64(u128 v) { return v > u64_max ? u64_max : static_cast<std::uint64_t>(v); }

std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace tessal_reel::geometry
