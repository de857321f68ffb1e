#pragma once
// The pin of an options.txt: the SHA-256 of the exact bytes that were read, so
// a later preview or patch can prove it still works on the same file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tessal_morphagene::options::digest {

struct HexRefusal {
    enum class Kind : std::uint8_t { WrongLength = 0, NotHex = 1 };
    Kind kind = Kind::WrongLength;
    std::size_t length = 0;  // WrongLength: the text's length in bytes

    std::string text() const;
    bool operator==(const HexRefusal&) const = default;
};

struct Sha256Digest {
    std::array<std::uint8_t, 32> bytes{};

    static Sha256Digest of(std::string_view data);
    // Exactly 64 hexadecimal digits, either case.
    static std::expected<Sha256Digest, HexRefusal> from_hex(std::string_view text);
    // 64 lowercase hexadecimal digits.
    std::string to_hex() const;

    bool operator==(const Sha256Digest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sha256Digest& digest);

}  // namespace tessal_morphagene::options::digest
