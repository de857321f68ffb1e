#pragma once
// The chord keys hold a ChordRatio; musicians think in typed numbers and in
// semitones. These conversions read a typed entry forgivingly, turn
// equal-tempered semitones into a ratio, and place a ratio on the semitone
// scale.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "morphagene/options/ratio.hpp"

namespace tessal_morphagene::settings::chord {

using options::ratio::ChordRatio;

inline constexpr std::size_t kEntryLimit = 32;  // characters, before trimming
inline constexpr std::int32_t kSemitoneLimit = 48;

struct ChordEntryError {
    enum class Kind : std::uint8_t { Empty = 0, TooLong = 1, NotANumber = 2, BelowMinimum = 3, AboveMaximum = 4 };
    Kind kind = Kind::Empty;
    std::string truncated;  // BelowMinimum: canonical text of what the entry amounted to

    std::string text() const;
    bool operator==(const ChordEntryError&) const = default;
};

struct ChordPosition {
    enum class Kind : std::uint8_t { Exact = 0, Between = 1 };
    Kind kind = Kind::Exact;
    std::int32_t semitones = 0;  // Between: the nearest semitone
    std::int32_t cents = 0;      // Between: offset from it

    bool operator==(const ChordPosition&) const = default;
};

// What a musician typed: an optional sign, digits with a point or a comma,
// surrounding blanks forgiven, decimals past the fifth dropped.
std::expected<ChordRatio, ChordEntryError> parse_entry(std::string_view text);

// The ratio of s equal-tempered semitones, negative when reverse; none
// outside -48 to 48.
std::optional<ChordRatio> from_semitones(std::int32_t semitones, bool reverse);

// Where the ratio's magnitude lies among the semitones.
ChordPosition position(ChordRatio ratio);

}  // namespace tessal_morphagene::settings::chord
