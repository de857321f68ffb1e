#pragma once
// Fixed-size byte strings (digests, identities) in the order of their
// hexadecimal text: byte by byte, each byte unsigned, the first byte most
// significant. Spelled out because not every standard library gives
// std::array a three-way comparison.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessal_platform {

template <std::size_t N>
std::strong_ordering compare_bytes(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b) {
    return std::memcmp(a.data(), b.data(), N) <=> 0;
}

}  // namespace tessal_platform
