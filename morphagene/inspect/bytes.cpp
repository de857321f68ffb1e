/*
 * Little-endian field readers and byte-to-text helpers for the inspector. utf8_prefix finds how
 * far a byte run is well-formed UTF-8 and tells a damaged character apart from one cut off at the
 * end. latin1_to_utf8 re-encodes each byte as the character with that code.
 */
#include "morphagene/inspect/bytes.hpp"

#include "platform/sha256.hpp"

namespace tessal_morphagene::inspect::bytes {

std::string hex(std::span<const std::uint8_t> bytes) { return tessal_platform::to_hex(bytes); }

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    // There is no bounds check; at + 1 must be inside the span. Bytes 0x34 0x12 read as 0x1234.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace tessal_morphagene::inspect::bytes

namespace tessal_morphagene::inspect::bytes {

Utf8Prefix utf8_prefix(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // The lead-byte table and these second-byte bounds reject overlong forms (C0, C1, E0 below
        // A0, F0 below 90), surrogates (ED above 9F) and code points past U+10FFFF (F4 above 8F,
        // F5 and up).
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) len = 3;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        else return {i, false};
        // Check the continuation bytes that are there; running out of bytes
        // while every present one fits is an incomplete character.
        for (std::size_t k = 1; k < len; ++k) {
            // For example, E2 82 at the very end gives {index of E2, true}, but E2 41 gives {index
            // of E2, false}.
            if (i + k >= s.size()) return {i, true};
            const std::uint8_t c = s[i + k];
            const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (c < min || c > max) return {i, false};
        }
        i += len;
    }
    // Reaching here means every byte was consumed, so valid equals the span's size.
    return {i, false};
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The reserve is the worst case, in which every byte is 0x80 or above and takes two bytes.
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // For b of 0x80 or above, b >> 6 is 2 or 3, so the lead byte is C2 or C3; 0xE9 becomes
            // C3 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace tessal_morphagene::inspect::bytes
