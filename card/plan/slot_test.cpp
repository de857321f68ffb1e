/*
 * Tests how targets map to card names in each direction, how they sort, and how they read and
 * write as JSON, and that tokens are exactly twelve lowercase hex digits.
 */
#include "card/plan/slot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tessal_card::plan::slot::plan_slot_test {
namespace {

Target reel(std::uint8_t n) { return Target::reel(*Slot::from_number(n)); }

// Serializes one target into a string so the exact JSON bytes can be compared.
std::string written(Target t) {
    std::string out;
    tessal_platform::json::Writer w(out);
    write(w, t);
    return out;
}

// Names match in any ASCII case; slot codes run 1 to 9 then letters, so mga is 10 and mgw is 32,
// while a longer, shorter, prefixed or folder name matches nothing.
TEST(Targets, NamesOnTheCardInAnyCaseAndOnlyThose) {
    struct Case { std::string_view name; std::optional<Target> target; };
    const std::vector<Case> cases = {
        {"options.txt", Target::settings()}, {"OPTIONS.TXT", Target::settings()}, {"Options.txt", Target::settings()},
        {"options.TXT", Target::settings()}, {"options.txt.bak", {}}, {"options.tx", {}}, {" options.txt", {}},
        {"MG1.WAV", reel(1)}, {"mg1.wav", reel(1)}, {"mgA.wav", reel(10)}, {"mga.wav", reel(10)},
        {"mgw.wav", reel(32)}, {"mg0.wav", {}}, {"mgx.wav", {}}, {"mg10.wav", {}}, {"mg.wav", {}},
        {"._mg1.wav", {}}, {"sub/mg1.wav", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Target::of_file_name(c.name), c.target) << c.name;
}

TEST(Targets, FileNamesAreLowercaseAndDisplayAsThemselves) {
    EXPECT_EQ(reel(9).file_name(), "mg9.wav");
    EXPECT_EQ(reel(10).file_name(), "mga.wav");
    EXPECT_EQ(reel(32).file_name(), "mgw.wav");
    EXPECT_EQ(Target::settings().file_name(), "options.txt");
    // The formatter ignores the width, so the name prints without padding.
    EXPECT_EQ(fmt::format("[{:>20}]", reel(10)), "[mga.wav]");
    EXPECT_EQ(*Target::of_file_name("MGA.WAV")->slot(), *Slot::from_number(10));
}

// The settings code 33 sorts after slot 32.
TEST(Targets, SortReelsBySlotThenSettings) {
    std::vector<Target> targets = {reel(3), Target::settings(), reel(1), reel(32)};
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<Target>{reel(1), reel(3), reel(32), Target::settings()}));
}

TEST(Targets, WriteExactBytes) {
    // Kind comes first, and the settings target carries no slot member.
    EXPECT_EQ(written(reel(7)), R"({"kind":"reel","slot":7})");
    EXPECT_EQ(written(Target::settings()), R"({"kind":"settings"})");
}

// One table covers parse and read: each case yields either the target or the exact refusal text.
TEST(Targets, ReadStrictly) {
    struct Case { std::string json; std::optional<Target> target; std::string refusal; };
    const std::vector<Case> cases = {
        {R"({"slot":5,"kind":"reel"})", reel(5), ""},
        {R"({"kind":"settings","slot":null})", Target::settings(), ""},
        {R"({"kind":"settings"})", Target::settings(), ""},
        {R"({"kind":"reel","slot":0})", {}, "a slot is 1 to 32"},
        {R"({"kind":"reel","slot":33})", {}, "a slot is 1 to 32"},
        {R"({"kind":"reel","slot":256})", {}, "invalid value: integer `256`, expected u8"},
        {R"({"kind":"reel","slot":"1"})", {}, "invalid type: string \"1\", expected u8"},
        {R"({"kind":"Reel","slot":1})", {}, "unknown variant `Reel`, expected `reel` or `settings`"},
        {R"({"kind":"reel"})", {}, "missing field `slot`"},
        {R"({"slot":1})", {}, "missing field `kind`"},
        {R"({})", {}, "missing field `kind`"},
        {R"({"kind":"reel","slot":1,"size":2})", {}, "unknown field `size`, expected `kind` or `slot`"},
        {R"({"kind":"reel","kind":"reel","slot":1})", {}, "duplicate field `kind`"},
        {R"({"kind":"settings","slot":3})", {}, "invalid type: integer `3`, expected unit"},
    };
    for (const auto& c : cases) {
        auto value = strict::parse(c.json);
        // A parse failure, such as the duplicate kind, is carried as the refusal, so errors from
        // both layers share the table.
        std::expected<Target, strict::ReadError> got =
            value ? read_target(*value) : std::expected<Target, strict::ReadError>(std::unexpected(value.error()));
        if (c.target) {
            ASSERT_TRUE(got) << c.json << ": " << got.error().message;
            EXPECT_EQ(*got, *c.target) << c.json;
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error().message, c.refusal) << c.json;
        }
    }
}

TEST(Tokens, TwelveLowercaseDigitsAndNothingElse) {
    const std::array<std::uint8_t, 6> zeros{};
    // All-zero bytes give twelve zeros, the same text as a default Token.
    EXPECT_EQ(Token::from_bytes(zeros).text(), "000000000000");
    const std::array<std::uint8_t, 6> bytes = {0x01, 0xab, 0x0f, 0xff, 0x10, 0x00};
    EXPECT_EQ(Token::from_bytes(bytes).text(), "01ab0fff1000");
    EXPECT_TRUE(Token::parse("0123456789af"));
    EXPECT_FALSE(Token::parse("0123456789aF"));
    EXPECT_FALSE(Token::parse("0123456789a"));
    EXPECT_FALSE(Token::parse("0123456789abc"));
    // A string of the right length with capitals gets the token message; a non-string gets the
    // strict layer's type error.
    auto refused = read_token(strict::Value("ABCDEF012345"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a token is twelve lowercase hex digits");
    EXPECT_EQ(read_token(strict::Value(5)).error().message, "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace tessal_card::plan::slot::plan_slot_test
