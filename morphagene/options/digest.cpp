/*
 * Converts SHA-256 digests to and from text. of hashes the given bytes through the platform
 * helper; from_hex parses exactly 64 hex digits of either case into the 32 bytes; to_hex and
 * operator<< print them back in lowercase.
 */
#include "morphagene/options/digest.hpp"

#include <fmt/format.h>

#include <ostream>

#include "platform/sha256.hpp"

namespace tessal_morphagene::options::digest {
namespace {

// Value of one hex digit, or -1 for any other byte, non-ASCII included.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string HexRefusal::text() const {
    if (kind == Kind::WrongLength) {
        return fmt::format("a SHA-256 is 64 hexadecimal digits, not {} bytes", length);
    }
    return "a SHA-256 holds only hexadecimal digits";
}

Sha256Digest Sha256Digest::of(std::string_view data) {
    return Sha256Digest{tessal_platform::sha256(data)};
}

std::expected<Sha256Digest, HexRefusal> Sha256Digest::from_hex(std::string_view text) {
    // Length is checked before any digit, so "abc" yields WrongLength 3, never NotHex.
    if (text.size() != 64) return std::unexpected(HexRefusal{HexRefusal::Kind::WrongLength, text.size()});
    Sha256Digest out;
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::unexpected(HexRefusal{HexRefusal::Kind::NotHex, 0});
        // Each pair fills one byte, high digit first: "ba" gives 11 * 16 + 10 = 186.
        out.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string Sha256Digest::to_hex() const { return tessal_platform::to_hex(bytes); }

std::ostream& operator<<(std::ostream& out, const Sha256Digest& digest) {
    return out << digest.to_hex();
}

}  // namespace tessal_morphagene::options::digest
