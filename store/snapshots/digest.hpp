#pragma once
// The program's one SHA-256 value: it names blobs and snapshots and is carried
// by everything that keeps or compares file contents. `Hasher` computes it
// over data that arrives in pieces.
#include "platform/byte_order.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tessal_store::snapshots::digest {

struct Sha256 {
    std::array<std::uint8_t, 32> bytes{};

    // Ordered by the bytes, first byte most significant: the order of the text.
    bool operator==(const Sha256&) const = default;
    std::strong_ordering operator<=>(const Sha256& other) const {
        return tessal_platform::compare_bytes(bytes, other.bytes);
    }

    static Sha256 of(std::span<const std::uint8_t> data);
    static Sha256 of(std::string_view data);

    // 64 lowercase hexadecimal digits, two per byte, high nibble first.
    std::string to_hex() const;
    // The same digits appended to `out`.
    void append_hex(std::string& out) const { tessal_platform::append_hex(out, bytes); }
    // Exactly 64 characters, each "0"-"9" or "a"-"f"; anything else is none.
    static std::optional<Sha256> from_hex(std::string_view text);
};

std::ostream& operator<<(std::ostream& out, const Sha256& digest);

// The refusal of a JSON value that is a string but not a digest.
inline constexpr std::string_view not_a_digest = "a SHA-256 digest is 64 lowercase hexadecimal characters";

// The JSON forms: the text form as a string; an absent optional digest as null.
tessal_platform::json::Value to_json(const Sha256& digest);
tessal_platform::json::Value to_json(const std::optional<Sha256>& digest);
// A string of the text form; another string is refused with `not_a_digest`,
// a value of another type with the JSON reader's type error.
std::expected<Sha256, tessal_platform::json::ReadError> read_json(const tessal_platform::json::Value& value);
// As `read_json`, with null read as absent.
std::expected<std::optional<Sha256>, tessal_platform::json::ReadError> read_optional_json(
    const tessal_platform::json::Value& value);

// One SHA-256 computation fed in pieces; the result depends only on the
// concatenation of everything fed.
class Hasher {
public:
    void update(std::span<const std::uint8_t> data) { state_.update(data); }
    void update(std::string_view data) { state_.update(data); }
    // Finishes the hash; the hasher is used up.
    Sha256 finish() && { return Sha256{state_.finish()}; }
    // The digest of what was fed so far; the hasher goes on unchanged.
    Sha256 finish_copy() const { return Sha256{state_.finish_copy()}; }

private:
    tessal_platform::Sha256Hasher state_;
};

}  // namespace tessal_store::snapshots::digest

namespace tessal_store::snapshots {
using digest::Hasher;
using digest::Sha256;
}  // namespace tessal_store::snapshots

template <>
struct fmt::formatter<tessal_store::snapshots::digest::Sha256> : fmt::formatter<std::string_view> {
    auto format(const tessal_store::snapshots::digest::Sha256& digest, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(digest.to_hex(), ctx);
    }
};
