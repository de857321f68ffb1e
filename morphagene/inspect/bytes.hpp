#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tessal_morphagene::inspect::bytes {

// Each byte as two lowercase hexadecimal digits, without separators.
std::string hex(std::span<const std::uint8_t> bytes);

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace tessal_morphagene::inspect::bytes

namespace tessal_morphagene::inspect::bytes {

// How far bytes are well-formed UTF-8: the length of the valid prefix, and
// whether what stops it is only an incomplete character at the very end.
struct Utf8Prefix {
    std::size_t valid = 0;
    bool incomplete_at_end = false;
};
Utf8Prefix utf8_prefix(std::span<const std::uint8_t> bytes);

// Each byte as the character with that code (ISO 8859-1), in UTF-8.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tessal_morphagene::inspect::bytes
