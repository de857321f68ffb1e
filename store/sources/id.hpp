#pragma once
// The identifier of one source of a project: a non-zero 64-bit number.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>

#include "reel/error.hpp"

namespace tessal_store::sources {

class SourceId {
public:
    // Refuses 0 with `ZeroId`.
    static std::expected<SourceId, tessal_reel::ModelError> make(std::uint64_t value) {
        if (value == 0) return std::unexpected(tessal_reel::ModelError::ZeroId{});
        return SourceId(value);
    }
    // For numbers already known to be non-zero (issued by the registry).
    static constexpr SourceId issued(std::uint64_t value) { return SourceId(value); }

    constexpr std::uint64_t get() const { return value_; }
    // The decimal number alone.
    std::string text() const { return std::to_string(value_); }
    // SourceId(3)
    std::string debug() const { return "SourceId(" + text() + ")"; }

    constexpr auto operator<=>(const SourceId&) const = default;

private:
    constexpr explicit SourceId(std::uint64_t value) : value_(value) {}
    std::uint64_t value_;
};

}  // namespace tessal_store::sources
