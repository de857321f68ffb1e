#pragma once
// Identifiers of the reel model: distinct types over non-zero 64-bit numbers.
// 0 is reserved for every kind, so a plain number becomes an identifier only
// through the checked `make`.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>

namespace tessal_reel::error {
struct ModelError;
}

namespace tessal_reel::ids {

template <class Tag>
class Id {
public:
    // Refuses 0 with `ZeroId`.
    static std::expected<Id, error::ModelError> make(std::uint64_t value);

    // For numbers the model has already proven non-zero (issued watermarks,
    // identifiers read back from a valid record).
    static constexpr Id issued(std::uint64_t value) { return Id(value); }

    constexpr std::uint64_t get() const { return value_; }
    std::string text() const { return std::to_string(value_); }
    // Structural text used in diagnostics: SpliceId(4), and the pretty form
    // with the number on its own indented line.
    std::string debug() const;
    std::string debug_pretty() const;

    constexpr auto operator<=>(const Id&) const = default;

private:
    constexpr explicit Id(std::uint64_t value) : value_(value) {}
    std::uint64_t value_;
};

struct ReelTag { static constexpr const char* name = "ReelId"; };
struct SpliceTag { static constexpr const char* name = "SpliceId"; };
struct SourceVersionTag { static constexpr const char* name = "SourceVersionId"; };
struct RevisionTag { static constexpr const char* name = "RevisionId"; };

using ReelId = Id<ReelTag>;
using SpliceId = Id<SpliceTag>;
using SourceVersionId = Id<SourceVersionTag>;
using RevisionId = Id<RevisionTag>;

}  // namespace tessal_reel::ids

namespace tessal_reel {
using ids::ReelId;
using ids::RevisionId;
using ids::SourceVersionId;
using ids::SpliceId;
}  // namespace tessal_reel

// `make` answers a `ModelError`; the error type needs the identifiers above.
#include "reel/error.hpp"  // IWYU pragma: export
