/*
 * Converts chord ratio text to and from a signed count of hundred-thousandths, accepting only the
 * canonical spelling. parse checks the shape first, then leading zeros, then the digit count and
 * range; to_text is its inverse.
 */
#include "morphagene/options/ratio.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::options::ratio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<ChordRatio, ChordRatioError> ChordRatio::parse(std::string_view text) {
    const ChordRatioError form{kFormMessage};
    if (text.empty()) return std::unexpected(form);
    bool negative = text.front() == '-';
    std::string_view body = negative ? text.substr(1) : text;
    if (body.empty()) return std::unexpected(form);

    std::size_t point = body.find('.');
    // Requires a point that is not first and exactly five characters after it, so "1.5" and
    // ".50000" fail here.
    if (point == std::string_view::npos || point == 0 || body.size() - point - 1 != 5) {
        return std::unexpected(form);
    }
    std::string_view whole = body.substr(0, point);
    std::string_view decimals = body.substr(point + 1);
    for (char c : whole) {
        if (!is_digit(c)) return std::unexpected(form);
    }
    for (char c : decimals) {
        if (!is_digit(c)) return std::unexpected(form);
    }
    if (whole.size() >= 2 && whole.front() == '0') {
        return std::unexpected(ChordRatioError{kLeadingZerosMessage});
    }
    // Three or more whole digits are well formed but over 16, reported as out of range; stopping
    // here also keeps the sum at most 9,999,999, inside int32.
    if (whole.size() >= 3) return std::unexpected(ChordRatioError{});

    std::int32_t value = 0;
    for (char c : whole) value = value * 10 + (c - '0');
    value *= 100'000;
    std::int32_t fraction = 0;
    for (char c : decimals) fraction = fraction * 10 + (c - '0');
    // For "-1.50000", whole 1 gives 100000, plus 50000 is 150000, returned as -150000; "-0.00000"
    // gives 0, below kMinMagnitude.
    value += fraction;
    if (value < kMinMagnitude || value > kMaxMagnitude) return std::unexpected(ChordRatioError{});
    return ChordRatio{negative ? -value : value};
}

std::int64_t ChordRatio::magnitude() const {
    // Widens before negating so INT32_MIN does not overflow.
    std::int64_t v = hundred_thousandths;
    return v < 0 ? -v : v;
}

std::string ChordRatio::to_text() const {
    std::int64_t m = magnitude();
    // Zero-pads the remainder to five decimals: -6250 gives "-0.06250".
    return fmt::format("{}{}.{:05}", hundred_thousandths < 0 ? "-" : "", m / 100'000, m % 100'000);
}

}  // namespace tessal_morphagene::options::ratio
