/*
 * Checks the chord conversions with table-driven cases, each walked in a loop whose streamed
 * message names the failing input. parse_entry is checked against accepted texts with their value
 * in hundred-thousandths and refused texts with their exact error. from_semitones is checked
 * against fixed ratios and against long-double exp2. position is checked against chosen ratios and
 * against the ratio of every semitone from -48 to 48.
 */
#include "morphagene/settings/chord.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessal_morphagene::settings::chord::chord_test {
namespace {

using Err = ChordEntryError::Kind;

TEST(SettingsChord, ParseEntry) {
    struct Case {
        std::string text;
        // In hundred-thousandths: "1.5" is 150'000. "16.000009" giving 1'600'000 shows the sixth
        // decimal is dropped, not rounded; rounding would reach 16.00001, which is above the
        // maximum.
        std::int32_t value = 0;  // when accepted
        std::optional<ChordEntryError> error = {};
    };
    // Only BelowMinimum cases pass the second argument, the entry cut to five decimals with its
    // sign.
    auto err = [](Err k, std::string t = {}) { return std::optional<ChordEntryError>(ChordEntryError{k, t}); };
    // The accepted magnitudes run from 0.0625 to 16, which are 2 to the power -4 and 4: the ratios
    // of -48 and 48 semitones. Truncation also decides the low edge, so "0.0624999" becomes
    // "0.06249" and is refused. "-0" keeps its sign in the reported text.
    const std::vector<Case> cases = {
        {"1,5", 150'000}, {" 1.5 ", 150'000}, {"+1.5", 150'000}, {"\t\r\n1.5\n", 150'000},
        {"1", 100'000}, {"16", 1'600'000}, {"-2", -200'000}, {".5", 50'000}, {",5", 50'000},
        {"5.", 500'000}, {"16.000009", 1'600'000}, {"0.0625", 6'250}, {"-0.06250", -6'250},
        {"0001.5", 150'000}, {"1.33484", 133'484},
        {"16.00001", 0, err(Err::AboveMaximum)},
        {"99999999999999999999999999999999", 0, err(Err::AboveMaximum)},
        {"0.0624999", 0, err(Err::BelowMinimum, "0.06249")},
        {"-0.001", 0, err(Err::BelowMinimum, "-0.00100")},
        {"0", 0, err(Err::BelowMinimum, "0.00000")},
        {"-0", 0, err(Err::BelowMinimum, "-0.00000")},
        {"1.2.3", 0, err(Err::NotANumber)}, {"1e2", 0, err(Err::NotANumber)},
        {"- 1.5", 0, err(Err::NotANumber)}, {"--1", 0, err(Err::NotANumber)},
        {"abc", 0, err(Err::NotANumber)}, {"-", 0, err(Err::NotANumber)},
        {".", 0, err(Err::NotANumber)}, {"+,", 0, err(Err::NotANumber)},
        {"1 5", 0, err(Err::NotANumber)}, {"\xC2\xA0" "1", 0, err(Err::NotANumber)},
        {"\xFF", 0, err(Err::NotANumber)}, {"\xD9\xA1", 0, err(Err::NotANumber)},
        {"", 0, err(Err::Empty)}, {"   ", 0, err(Err::Empty)}, {"\t\n\r ", 0, err(Err::Empty)},
        {std::string(33, ' '), 0, err(Err::TooLong)},
        {std::string(33, '1'), 0, err(Err::TooLong)},
        // Characters, not bytes, are counted: 32 two-byte letters are fine
        // for the count and then fail as no number.
        {[] { std::string s; for (int i = 0; i < 32; ++i) s += "\xC3\xA9"; return s; }(), 0,
         err(Err::NotANumber)},
        {std::string(31, ' ') + "2", 200'000},
    };
    for (const auto& c : cases) {
        auto got = parse_entry(c.text);
        if (!c.error) {
            // The message, and with it got.error(), is only evaluated when the assertion fails,
            // that is when got holds an error.
            ASSERT_TRUE(got.has_value()) << "[" << c.text << "] " << got.error().text();
            EXPECT_EQ(got->hundred_thousandths, c.value) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), *c.error) << c.text;
        }
    }
}

TEST(SettingsChord, FromSemitonesTellingValues) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> table = {
        {-48, 6'250}, {-12, 50'000}, {-5, 74'915}, {-1, 94'387}, {0, 100'000},
        {1, 105'946}, {3, 118'920}, {4, 125'992}, {5, 133'484}, {7, 149'830},
        {12, 200'000}, {19, 299'661}, {48, 1'600'000},
    };
    // Reversing only flips the sign; the magnitude stays the same, so each table row is checked
    // both ways.
    for (auto [s, ratio] : table) {
        EXPECT_EQ(from_semitones(s, false)->hundred_thousandths, ratio) << s;
        EXPECT_EQ(from_semitones(s, true)->hundred_thousandths, -ratio) << s;
    }
    EXPECT_EQ(from_semitones(49, false), std::nullopt);
    EXPECT_EQ(from_semitones(-49, true), std::nullopt);
    // Values far outside the range, down to the parameter's lowest, give no ratio rather than a
    // clamped one.
    EXPECT_EQ(from_semitones(INT32_MIN, false), std::nullopt);
}

TEST(SettingsChord, FromSemitonesIsTheTrueValueRoundedDown) {
    // Against long-double arithmetic, away from whole numbers where its error
    // could matter; 5 is the one value kept one above.
    for (std::int32_t s = -48; s <= 48; ++s) {
        // For example, s = 7 gives about 149'830.7, so the floor is 149'830, matching the table
        // above.
        long double exact = 100'000.0L * std::exp2(static_cast<long double>(s) / 12.0L);
        std::int32_t magnitude = from_semitones(s, false)->hundred_thousandths;
        // Here exact is about 133'483.98; the floor plus one gives 133'484, the value that
        // "1.33484" parses to.
        if (s == 5) {
            EXPECT_EQ(magnitude, static_cast<std::int32_t>(std::floor(exact)) + 1);
            continue;
        }
        // Multiples of 12 land on whole numbers, such as 200'000.0 for s = 12. A tiny long-double
        // error there could floor to 199'999, so only the range checks below run for them.
        if (std::abs(exact - std::round(exact)) > 1e-9L) {
            EXPECT_EQ(magnitude, static_cast<std::int32_t>(std::floor(exact))) << s;
        }
        EXPECT_GE(magnitude, 6'250);
        EXPECT_LE(magnitude, 1'600'000);
    }
}

TEST(SettingsChord, Position) {
    using P = ChordPosition;
    // 133'483 and 133'484 are both Exact at 5, but 133'485 is Between with 0 cents, so Exact is
    // not the same as zero cents. Negative ratios place by magnitude, and 103'000 lies 49 cents
    // below semitone 1.
    const std::vector<std::pair<std::int32_t, ChordPosition>> cases = {
        {133'483, {P::Kind::Exact, 5, 0}},
        {133'484, {P::Kind::Exact, 5, 0}},
        {133'485, {P::Kind::Between, 5, 0}},
        {200'000, {P::Kind::Exact, 12, 0}},
        {-150'000, {P::Kind::Between, 7, 2}},
        {6'250, {P::Kind::Exact, -48, 0}},
        {1'600'000, {P::Kind::Exact, 48, 0}},
        {-74'915, {P::Kind::Exact, -5, 0}},
        {103'000, {P::Kind::Between, 1, -49}},
        // Ratios outside the range still place, held to -48 to 48.
        {1'700'000, {P::Kind::Between, 48, 105}},
        {0, {P::Kind::Between, -48, INT32_MIN}},
    };
    for (const auto& [ratio, want] : cases) {
        EXPECT_EQ(position(ChordRatio{ratio}), want) << ratio;
    }
    // Every semitone's own ratio is exact at that semitone, in both directions.
    for (std::int32_t s = -48; s <= 48; ++s) {
        // An odd s passes reverse = true, so half of the ratios are negative and still place at
        // their own semitone.
        EXPECT_EQ(position(*from_semitones(s, s % 2 != 0)), (ChordPosition{P::Kind::Exact, s, 0})) << s;
    }
}

}  // namespace
}  // namespace tessal_morphagene::settings::chord::chord_test
