/*
 * Produces SHA-256 values through the platform hasher and converts them to and from their 64-digit
 * lowercase text and JSON. Parsing is strict, so only text that `to_hex` could have produced reads
 * back as a digest.
 */
#include "store/snapshots/digest.hpp"

namespace tessal_store::snapshots::digest {
namespace {

// The value of each lowercase hexadecimal digit; -1 for every other byte.
constexpr std::array<std::int8_t, 256> nibbles = [] {
    std::array<std::int8_t, 256> table{};
    // Every byte starts at -1, so uppercase digits and all other characters are refused.
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return table;
}();

// The cast keeps bytes above 0x7f at indices 128–255 instead of negative ones.
int nibble(char c) { return nibbles[static_cast<unsigned char>(c)]; }

}  // namespace

Sha256 Sha256::of(std::span<const std::uint8_t> data) { return Sha256{tessal_platform::sha256(data)}; }

Sha256 Sha256::of(std::string_view data) { return Sha256{tessal_platform::sha256(data)}; }

std::string Sha256::to_hex() const { return tessal_platform::to_hex(bytes); }

// Each pair becomes one byte: "ab" gives high 10 and low 11, so `0xab`. A wrong length or any
// non-digit gives none.
std::optional<Sha256> Sha256::from_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Sha256 out;
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Sha256& digest) { return out << digest.to_hex(); }

tessal_platform::json::Value to_json(const Sha256& digest) { return digest.to_hex(); }

tessal_platform::json::Value to_json(const std::optional<Sha256>& digest) {
    if (!digest) return nullptr;
    return to_json(*digest);
}

// A non-string fails inside `read_string` with its own error; only a string that is not a digest
// gets `not_a_digest`.
std::expected<Sha256, tessal_platform::json::ReadError> read_json(const tessal_platform::json::Value& value) {
    auto text = tessal_platform::json::read_string(value);
    if (!text) return std::unexpected(text.error());
    auto digest = Sha256::from_hex(*text);
    if (!digest) return std::unexpected(tessal_platform::json::ReadError{std::string(not_a_digest)});
    return *digest;
}

std::expected<std::optional<Sha256>, tessal_platform::json::ReadError> read_optional_json(
    const tessal_platform::json::Value& value) {
    // Null is checked first because `read_json` would refuse it as the wrong type.
    if (value.is_null()) return std::optional<Sha256>{};
    auto digest = read_json(value);
    if (!digest) return std::unexpected(digest.error());
    return std::optional<Sha256>{*digest};
}

}  // namespace tessal_store::snapshots::digest
