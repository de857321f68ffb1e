#pragma once
// The 16-byte identities the store makes for projects and card sets: the
// first half of a SHA-256 over a tag, the wall-clock time, the process id and
// a per-kind counter, so that two identities made in the same nanosecond by
// one process still differ.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_store::identity {

using Bytes16 = std::array<std::uint8_t, 16>;

// SHA-256 of the tag, one zero byte, the nanoseconds since the Unix epoch
// (16 bytes; 0 before the epoch), the process id (4 bytes) and the counter's
// value before its increment (8 bytes), all little-endian; the first 16 bytes.
Bytes16 generate(std::string_view tag, std::atomic<std::uint64_t>& counter);

// The same with the three inputs given.
Bytes16 derive(std::string_view tag, unsigned __int128 nanoseconds, std::uint32_t pid, std::uint64_t count);

// 32 lowercase hexadecimal digits, two per byte in order.
std::string to_hex(const Bytes16& bytes);
// The bytes of exactly 32 digits "0" to "9" and "a" to "f"; none otherwise.
std::optional<Bytes16> from_hex(std::string_view text);

}  // namespace tessal_store::identity
