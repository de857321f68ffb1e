#pragma once
// Exact frame arithmetic shared by the compiler and the slicing geometry:
// source offsets scaled to output frames, rounded to the nearest frame with
// an exact half going to the even frame.
#include <cstdint>
#include <optional>

namespace tessal_reel::geometry {

using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr u128 u128_max = ~u128{0};
inline constexpr i128 i128_max = static_cast<i128>(u128_max >> 1);
inline constexpr std::uint64_t u64_max = ~std::uint64_t{0};

// num / den rounded to the nearest integer, an exact half to the even one.
// den must not be 0.
u128 div_round_half_even(u128 num, u128 den);

// x × up / down, rounded half to even; x × up always fits 128 bits.
u128 scale(std::uint64_t x, std::uint32_t up, std::uint32_t down);

// The output offset of source offset `x` within a run, or none when it does
// not fit 64 bits.
std::optional<std::uint64_t> output_offset(std::uint64_t x, std::uint32_t up, std::uint32_t down);

u128 saturating_add(u128 a, u128 b);
// The value cut to the largest 64-bit value.
std::uint64_t clamp64(u128 v);

std::uint64_t gcd(std::uint64_t a, std::uint64_t b);

}  // namespace tessal_reel::geometry
