/*
 * Pins the value rules: canonical chord ratio text and its exact hundred-thousandths, to_text
 * round trips through parse, the choice and chord checks with the reason each refusal carries, and
 * the MG204 catalog's keys, limits, display order and built-in defaults. Tables pair each input
 * with either an accepted result or the expected refusal, where an empty reason or message means
 * out of range.
 */
#include "morphagene/options/profile.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "morphagene/options/ratio.hpp"
#include "morphagene/settings/catalog.hpp"

namespace tessal_morphagene::options::profile::options_profile_test {
namespace {

using ratio::ChordRatio;
using ratio::ChordRatioError;
using settings::catalog::MG204;

TEST(OptionsChordRatio, ParsesOnlyCanonicalText) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> value;
        std::optional<std::string_view> message;  // when refused
    };
    const auto form = ratio::kFormMessage;
    const auto zeros = ratio::kLeadingZerosMessage;
    // "100.00000" and "-0.00000" are well formed yet out of range, while "001.00000" reports
    // leading zeros because that check runs before the digit count.
    const std::vector<Case> cases = {
        {"2.00000", 200'000, {}},
        {"-1.50000", -150'000, {}},
        {"16.00000", 1'600'000, {}},
        {"0.06250", 6'250, {}},
        {"-0.06250", -6'250, {}},
        {"1.33333", 133'333, {}},
        {"16.00001", {}, {}},
        {"0.06249", {}, {}},
        {"100.00000", {}, {}},
        {"-0.00000", {}, {}},
        {"99.99999", {}, {}},
        {"00.06250", {}, zeros},
        {"01.00000", {}, zeros},
        {"-00.10000", {}, zeros},
        {"001.00000", {}, zeros},
        {"", {}, form},
        {"-", {}, form},
        {"1.5", {}, form},
        {".50000", {}, form},
        {"-.50000", {}, form},
        {"1.000000", {}, form},
        {"+1.00000", {}, form},
        {"1,00000", {}, form},
        {"1.0000a", {}, form},
        {"1", {}, form},
        {"--1.00000", {}, form},
        {" 1.00000", {}, form},
        {"1.0.000", {}, form},
    };
    for (const auto& c : cases) {
        auto parsed = ChordRatio::parse(c.text);
        if (c.value) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->hundred_thousandths, *c.value) << c.text;
            // Accepted text must come back unchanged from to_text, so only canonical spellings
            // parse.
            EXPECT_EQ(parsed->to_text(), c.text);
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed.error(), ChordRatioError{c.message}) << c.text;
        }
    }
}

TEST(OptionsChordRatio, TextRoundTripsOverTheWholeRange) {
    EXPECT_EQ(ChordRatio{-6'250}.to_text(), "-0.06250");
    EXPECT_EQ(ChordRatio{133'484}.to_text(), "1.33484");
    EXPECT_EQ(ChordRatio{1'600'000}.to_text(), "16.00000");
    // magnitude widens to 64 bits before negating, so the most negative int32 formats instead of
    // overflowing.
    EXPECT_EQ(ChordRatio{INT32_MIN}.to_text(), "-21474.83648");  // never crashes
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> dist(6'250, 1'600'000);
    for (int i = 0; i < 20'000; ++i) {
        // Random ratios across the valid magnitude range with alternating signs; the first four
        // iterations are pinned to the range's two ends.
        ChordRatio r{(i % 2) ? dist(rng) : -dist(rng)};
        if (i < 4) r.hundred_thousandths = i < 2 ? 6'250 : 1'600'000;
        // to_text must always produce text that parse accepts and maps back to the same count.
        auto back = ChordRatio::parse(r.to_text());
        ASSERT_TRUE(back.has_value()) << r.to_text();
        ASSERT_EQ(*back, r);
    }
}

TEST(OptionsValueRules, ChoiceAndChordKeys) {
    const KeySpec& vsop = *MG204.key("vsop");
    const KeySpec& inop = *MG204.key("inop");
    const KeySpec& mcr1 = *MG204.key("mcr1");
    const auto single = std::optional<std::string_view>(kSingleDigitReason);
    const auto zeros = std::optional<std::string_view>(kChoiceZerosReason);
    // An empty reason stands for out of range, matching ValueProblem::out_of_range.
    const std::optional<std::string_view> range;
    struct Case {
        const KeySpec* spec;
        std::string text;
        std::string accepted;  // canonical text when accepted
        std::optional<std::string_view> reason = {};
    };
    // Choice cases cover each branch of check_choice: in range, too large with one digit or
    // several and with or without a minus, leading zero or -0, and malformed text including a
    // two-byte UTF-8 letter. Chord cases show ratio messages passing through as reasons.
    const std::vector<Case> cases = {
        {&vsop, "0", "0"}, {&vsop, "2", "2"}, {&inop, "1", "1"},
        {&vsop, "3", "", range}, {&inop, "2", "", range}, {&vsop, "12", "", range},
        {&vsop, "-1", "", range}, {&vsop, "-12", "", range},
        {&vsop, "00", "", zeros}, {&vsop, "-0", "", zeros}, {&vsop, "05", "", zeros},
        {&vsop, "", "", single}, {&vsop, "-", "", single}, {&vsop, "a", "", single},
        {&vsop, "1.0", "", single}, {&vsop, " 1", "", single}, {&vsop, "--1", "", single},
        {&vsop, "\xC3\xA9", "", single},
        {&mcr1, "2.00000", "2.00000"}, {&mcr1, "-0.06250", "-0.06250"},
        {&mcr1, "2.5", "", ratio::kFormMessage}, {&mcr1, "20.00000", "", range},
        {&mcr1, "02.00000", "", ratio::kLeadingZerosMessage},
    };
    for (const auto& c : cases) {
        auto value = check_value(*c.spec, c.text);
        if (!c.accepted.empty()) {
            ASSERT_TRUE(value.has_value()) << c.spec->key << " " << c.text;
            EXPECT_EQ(value->to_text(), c.accepted);
        } else {
            ASSERT_FALSE(value.has_value()) << c.spec->key << " " << c.text;
            EXPECT_EQ(value.error().reason, c.reason) << c.spec->key << " " << c.text;
        }
    }
    EXPECT_EQ(allowed_text(vsop), "0 to 2");
    EXPECT_EQ(allowed_text(inop), "0 to 1");
    EXPECT_EQ(allowed_text(mcr1), "magnitude 0.06250 to 16.00000, negative reverses");
}

// Flattens an entry into key, default text and group number so the display list compares as
// strings.
std::string fmt_entry(const CatalogEntry& e) {
    return std::string(e.key) + " " + std::string(e.default_text) + " " +
           std::to_string(static_cast<int>(e.group));
}

// Keys come in catalog order with their choice max, or c for a chord. Entries come in display
// order grouped 0 to 3, and the single built-in lists exactly the entries' defaults in the same
// order.
TEST(SettingsCatalog, Mg204) {
    EXPECT_EQ(MG204.name, "MG204");
    std::vector<std::string> keys, maxes;
    for (const auto& k : MG204.keys) {
        keys.emplace_back(k.key);
        maxes.push_back(k.kind == ValueKind::Chord ? "c" : std::to_string(k.max));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"vsop", "inop", "pmin", "omod", "gnsm", "rsop", "pmod",
                                              "ckop", "cvop", "mcr1", "mcr2", "mcr3"}));
    EXPECT_EQ(maxes, (std::vector<std::string>{"2", "1", "1", "1", "1", "1", "2", "2", "1", "c", "c", "c"}));
    ASSERT_EQ(MG204.groups.size(), 4u);
    EXPECT_EQ(MG204.groups[3], Group::MorphChord);

    std::vector<std::string> shown;
    for (const auto& e : MG204.entries) {
        shown.push_back(fmt_entry(e));
    }
    ASSERT_EQ(MG204.builtins.size(), 1u);
    EXPECT_EQ(MG204.builtins[0].id, "firmware_defaults");
    ASSERT_EQ(MG204.builtins[0].entries.size(), MG204.entries.size());
    for (std::size_t i = 0; i < MG204.entries.size(); ++i) {
        const auto& entry = MG204.entries[i];
        EXPECT_EQ(MG204.builtins[0].entries[i].key, entry.key);
        EXPECT_EQ(MG204.builtins[0].entries[i].value, entry.default_text);
        // Every default is a valid, canonical value of its key.
        auto value = check_value(*MG204.key(entry.key), entry.default_text);
        ASSERT_TRUE(value.has_value()) << entry.key;
        EXPECT_EQ(value->to_text(), entry.default_text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "vsop 0 0", "pmod 0 0", "ckop 0 0", "gnsm 0 0", "inop 0 1", "rsop 0 1",
                         "omod 0 2", "pmin 0 2", "cvop 0 2", "mcr1 2.00000 3", "mcr2 1.50000 3",
                         "mcr3 1.33333 3"}));
    // Lookup is byte-exact, and has_entry answers only for keys in the display entries.
    EXPECT_EQ(MG204.key("VSOP"), nullptr);
    EXPECT_TRUE(MG204.has_entry("mcr3"));
    EXPECT_FALSE(MG204.has_entry("mcr4"));
}

}  // namespace
}  // namespace tessal_morphagene::options::profile::options_profile_test
