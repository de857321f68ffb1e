/*
 * Tests diff_settings on a table of paired files and on the switch between ordered and multiset
 * line counting. It also tests first_field, and diff_settings on random bytes of several kinds.
 */
#include "store/returns/settings.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace settings_test {

using namespace tessal_store::returns::settings;

namespace {

// A header of three fields, three entries and a comment line, each ended by LF.
const std::string card = "1 45875 0\nvsop 1\ngnd 0\n// the clock\nckm 2\n";

std::string numbered(std::size_t count, std::size_t rotate = 0) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += "// line " + std::to_string((k + rotate) % count) + "\n";
    return out;
}

}  // namespace

TEST(SettingsDiff, CasesOfTwoFiles) {
    struct Case {
        const char* what;
        std::string before, after;
        std::vector<SettingChange> changes;
        std::optional<HeaderChange> header;
        std::uint32_t other_lines;
        bool line_endings, only_loaded_reel;
    };
    // In "a repeated key keeps its first value" the differing second lines are whole-line shapes,
    // giving one other line and no change; in "an added file" the header and the comment are the
    // two other lines, while the entries are reported as changes.
    const Case cases[] = {
        {"identical", card, card, {}, std::nullopt, 0, false, false},
        {"only the loaded reel", card, "7 45875 0\nvsop 1\ngnd 0\n// the clock\nckm 2\n", {},
         HeaderChange{"1 45875 0", "7 45875 0", true, false}, 0, false, true},
        {"one space against two", "1 0\nvsop 1\n", "1  0\nvsop 1\n", {}, HeaderChange{"1 0", "1  0", false, false}, 1,
         false, false},
        {"a header where there was none", "vsop 1\n", "1 0\nvsop 1\n", {}, HeaderChange{std::nullopt, "1 0", true, true},
         1, false, false},
        {"the loaded reel and another field", "1 0\n", "2 5\n", {}, HeaderChange{"1 0", "2 5", true, true}, 1, false,
         false},
        {"a value changed", card, "1 45875 0\nvsop 4\ngnd 0\n// the clock\nckm 2\n", {{"vsop", "1", "4"}},
         std::nullopt, 0, false, false},
        {"a key only after", "vsop 1\n", "vsop 1\nckm 2\n", {{"ckm", std::nullopt, "2"}}, std::nullopt, 0, false, false},
        {"a key only before", "vsop 1\nckm 2\n", "vsop 1\n", {{"ckm", "2", std::nullopt}}, std::nullopt, 0, false,
         false},
        {"a repeated key keeps its first value", "vsop 1\nvsop 2\n", "vsop 1\nvsop 3\n", {}, std::nullopt, 1, false,
         false},
        {"the first of a repeated key", "vsop 1\nvsop 2\n", "vsop 5\nvsop 2\n", {{"vsop", "1", "5"}}, std::nullopt, 0,
         false, false},
        {"CRLF against LF", "1 0\r\nvsop 1\r\n", "1 0\nvsop 1\n", {}, std::nullopt, 2, true, false},
        {"a comment and a blank line more", "vsop 1\n", "vsop 1\n\n// mine\n", {}, std::nullopt, 2, false, false},
        {"an unterminated last line", "vsop 1\n", "vsop 1", {}, std::nullopt, 1, true, false},
        {"the loaded reel and a value", card, "7 45875 0\nvsop 2\ngnd 0\n// the clock\nckm 2\n", {{"vsop", "1", "2"}},
         HeaderChange{"1 45875 0", "7 45875 0", true, false}, 0, false, false},
        // Value bytes are printable ASCII: other bytes make a line no entry.
        {"other bytes where a value stands", "vsop \xff\n", "vsop \xc3\n", {}, std::nullopt, 1, false, false},
        {"empty files", "", "", {}, std::nullopt, 0, false, false},
        {"an added file", "", card, {{"ckm", std::nullopt, "2"}, {"gnd", std::nullopt, "0"}, {"vsop", std::nullopt, "1"}},
         HeaderChange{std::nullopt, "1 45875 0", true, true}, 2, true, false},
    };
    // Each field is compared on its own, so a failure names both the case and the field.
    for (const auto& c : cases) {
        const auto diff = diff_settings(c.before, c.after);
        EXPECT_EQ(diff.changes, c.changes) << c.what;
        EXPECT_EQ(diff.header, c.header) << c.what;
        EXPECT_EQ(diff.other_lines, c.other_lines) << c.what;
        EXPECT_EQ(diff.line_endings, c.line_endings) << c.what;
        EXPECT_EQ(diff.only_loaded_reel, c.only_loaded_reel) << c.what;
    }
}

TEST(SettingsDiff, LongFilesCountTheirLinesAsAMultiset) {
    // Up to 2,000 lines a side order counts; beyond, only how often a line stands.
    EXPECT_EQ(diff_settings(numbered(2000), numbered(2000, 1)).other_lines, 1u);
    // 2,001 lines crosses the limit: both sides hold the same multiset, so no line is other.
    EXPECT_EQ(diff_settings(numbered(2001), numbered(2001, 1)).other_lines, 0u);
    // One side of 2,500 lines is enough for the multiset count: 1,500 lines shared out of 2,500
    // leaves 1,000 other.
    EXPECT_EQ(diff_settings(numbered(1500), numbered(2500)).other_lines, 1000u);
    // Against an empty file no line is common, so all 3,000 are other.
    EXPECT_EQ(diff_settings(numbered(3000), "").other_lines, 3000u);
}

TEST(SettingsDiff, TheFirstField) {
    // Leading spaces are skipped: the field 12 spans bytes 2 to 4.
    EXPECT_EQ(first_field("  12 0\nvsop 1\n"), (std::pair<std::size_t, std::size_t>{2, 4}));
    // A header without a line ending still has its field.
    EXPECT_EQ(first_field("12"), (std::pair<std::size_t, std::size_t>{0, 2}));
    // A first line that is an entry is no header.
    EXPECT_EQ(first_field("vsop 1\n"), std::nullopt);
    EXPECT_EQ(first_field(" \t \n"), std::nullopt);
    EXPECT_EQ(first_field(""), std::nullopt);
}

TEST(SettingsDiff, AnyBytesCompare) {
    // A fixed seed keeps every run on the same inputs.
    std::mt19937_64 rng(32);
    auto random_file = [&] {
        std::string out;
        switch (rng() % 4) {
            case 0:  // binary
                for (std::size_t k = rng() % 4096; k > 0; --k) out.push_back(static_cast<char>(rng()));
                break;
            case 1:  // no newline at all, or one very long line
                out.assign(rng() % 200'000, static_cast<char>('a' + rng() % 26));
                break;
            case 2:  // 3,000 lines
                for (int k = 0; k < 3000; ++k) out += (rng() % 3 ? "vsop " + std::to_string(rng() % 9) : "// x") + "\n";
                break;
            default:
                // The card with up to seven bytes overwritten at random places.
                out = card;
                for (std::size_t k = rng() % 8; k > 0; --k) out[rng() % out.size()] = static_cast<char>(rng());
        }
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        const std::string a = random_file(), b = random_file();
        const auto diff = diff_settings(a, b);
        // Newlines plus one, the bound that other_lines is held to.
        const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; };
        EXPECT_LE(diff.other_lines, std::max(lines(a), lines(b)));
        // A file against itself must give the empty diff, whatever its bytes.
        EXPECT_EQ(diff_settings(a, a), SettingsDiff{});
    }
}

}  // namespace settings_test
