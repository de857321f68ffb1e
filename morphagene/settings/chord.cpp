/*
 * Converts between typed text, semitone counts and chord ratios kept as signed
 * hundred-thousandths, where the sign marks reverse. parse_entry turns user text into a ratio or a
 * specific error; from_semitones builds a ratio from a 30-decimal fixed-point table of 2^(k/12),
 * shifted by whole octaves; position maps a ratio back to its nearest semitone and says whether it
 * sits exactly there or how many hundredths of a semitone away.
 */
#include "morphagene/settings/chord.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tessal_morphagene::settings::chord {
namespace {

using u128 = unsigned __int128;

// Lets the 31-digit constants below, too large for 64-bit literals, be written out in decimal at
// compile time.
constexpr u128 decimal(std::string_view digits) {
    u128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

// 2^(k/12) in fixed point with 30 decimals, truncated.
constexpr std::array<u128, 12> kSemitoneTable{
    decimal("1000000000000000000000000000000"), decimal("1059463094359295264561825294946"),
    decimal("1122462048309372981433533049679"), decimal("1189207115002721066717499970560"),
    decimal("1259921049894873164767210607278"), decimal("1334839854170034364830831881184"),
    decimal("1414213562373095048801688724209"), decimal("1498307076876681498799280732029"),
    decimal("1587401051968199474751705639272"), decimal("1681792830507429086062250952466"),
    decimal("1781797436280678609480452411181"), decimal("1887748625363386993283826313335"),
};
// Dividing a table value, scaled by 10^30, by 10^25 leaves hundred-thousandths: step 0 gives
// 100000, i.e. 1.00000.
constexpr u128 kScale = decimal("10000000000000000000000000");  // 10^25

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" counts once toward the
// length limit.
std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The magnitude of s semitones rounded down, without the exception at 5.
std::int32_t plain_magnitude(std::int32_t s) {
    // Floor division keeps step in 0..11 for negative counts: s = -1 gives octaves -1 and step 11,
    // so table[11] >> 1 / 10^25 = 94387.
    std::int32_t octaves = s >= 0 ? s / 12 : -((-s + 11) / 12);
    std::int32_t step = s - 12 * octaves;
    u128 v = kSemitoneTable[static_cast<std::size_t>(step)];
    v = octaves >= 0 ? v << octaves : v >> -octaves;
    // Integer division truncates, which is the rounding down named above; s = 12 gives 2×10^30 /
    // 10^25 = 200000.
    return static_cast<std::int32_t>(v / kScale);
}

// NaN and out-of-range doubles are handled before the cast, because converting them to int32
// directly is undefined.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

std::string ChordEntryError::text() const {
    switch (kind) {
        case Kind::Empty: return "the entry is empty";
        case Kind::TooLong: return "the entry is longer than 32 characters";
        case Kind::NotANumber: return "the entry is not a number";
        case Kind::BelowMinimum: return fmt::format("{} is below the smallest ratio, 0.06250", truncated);
        case Kind::AboveMaximum: return "the entry is above the largest ratio, 16.00000";
    }
    return {};
}

std::expected<ChordRatio, ChordEntryError> parse_entry(std::string_view text) {
    using Kind = ChordEntryError::Kind;
    // The length is measured before trimming, so surrounding whitespace counts toward the limit.
    if (scalar_count(text) > kEntryLimit) return std::unexpected(ChordEntryError{Kind::TooLong, {}});
    while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::unexpected(ChordEntryError{Kind::Empty, {}});

    bool negative = false;
    // Only one sign is taken; "+-1" then fails the digit check, and a lone "-" leaves both parts
    // empty and fails below.
    if (text.front() == '-' || text.front() == '+') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Either comma or period separates the fraction, only the first one counts, so "1.2.3" leaves
    // "2.3" and fails as NotANumber.
    std::size_t sep = text.find_first_of(",.");
    std::string_view whole = text.substr(0, sep);
    std::string_view fraction = sep == std::string_view::npos ? std::string_view{} : text.substr(sep + 1);
    for (std::string_view part : {whole, fraction}) {
        for (char c : part) {
            if (!is_digit(c)) return std::unexpected(ChordEntryError{Kind::NotANumber, {}});
        }
    }
    if (whole.empty() && fraction.empty()) return std::unexpected(ChordEntryError{Kind::NotANumber, {}});

    u128 total = 0;
    for (char c : whole) total = total * 10 + static_cast<unsigned>(c - '0');
    // The fraction is padded or cut to five digits: "1.5" gives 100000 + 50000 = 150000, and
    // "2.000009" gives 200000.
    total *= 100'000;
    std::uint32_t decimals = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        decimals = decimals * 10 + (i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0u);
    }
    total += decimals;

    // The message shows the truncated value with its sign, e.g. "-0.0001" gives total 10 and
    // "-0.00010".
    if (total < static_cast<u128>(options::ratio::kMinMagnitude)) {
        return std::unexpected(ChordEntryError{
            Kind::BelowMinimum,
            fmt::format("{}0.{:05}", negative ? "-" : "", static_cast<std::uint32_t>(total))});
    }
    if (total > static_cast<u128>(options::ratio::kMaxMagnitude)) {
        return std::unexpected(ChordEntryError{Kind::AboveMaximum, {}});
    }
    auto magnitude = static_cast<std::int32_t>(total);
    return ChordRatio{negative ? -magnitude : magnitude};
}

std::optional<ChordRatio> from_semitones(std::int32_t semitones, bool reverse) {
    if (semitones < -kSemitoneLimit || semitones > kSemitoneLimit) return std::nullopt;
    // Five semitones is kept at 1.33484 as it stands, one above rounding down.
    std::int32_t magnitude = semitones == 5 ? 133'484 : plain_magnitude(semitones);
    return ChordRatio{reverse ? -magnitude : magnitude};
}

ChordPosition position(ChordRatio ratio) {
    std::int64_t a = ratio.magnitude();
    // e is the ratio in semitones: 1.50000 gives 12 × log2(1.5) ≈ 7.0196, so g = 7.
    double e = 12.0 * std::log2(static_cast<double>(a) / 100'000.0);
    std::int32_t g = saturate(std::round(e));
    // Clamping to the semitone limit means from_semitones(h) always has a value, so the
    // dereference on the next line holds; a zero magnitude gives -infinity, which ends at the
    // lowest step.
    std::int32_t h = std::clamp(g, -kSemitoneLimit, kSemitoneLimit);
    // Both the kept and the plain spelling count as exact, so at five semitones 133484 and 133483
    // both qualify.
    if (a == from_semitones(h, false)->hundred_thousandths || a == plain_magnitude(h)) {
        return ChordPosition{ChordPosition::Kind::Exact, h, 0};
    }
    // For 1.50000, plain_magnitude(7) is 149830, not 150000, so the result is Between 7 with
    // round(1.96) = 2 hundredths.
    return ChordPosition{ChordPosition::Kind::Between, h, saturate(std::round((e - h) * 100.0))};
}

}  // namespace tessal_morphagene::settings::chord
