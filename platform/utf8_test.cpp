#include "platform/utf8.hpp"

#include <gtest/gtest.h>

using namespace tessal_platform::utf8;

TEST(Utf8, NextScalarDecodesCharactersAndRefusesMalformedOnes) {
    struct Case { std::string text; bool ok; char32_t value; std::size_t len; };
    const Case cases[] = {
        {"A", true, U'A', 1},
        {"\xC3\xA9", true, 0xE9, 2},
        {"\xE6\x97\xA5", true, 0x65E5, 3},
        {"\xF0\x9F\x8E\xB5", true, 0x1F3B5, 4},
        {"\xC0\x80", false, 0, 0},          // overlong
        {"\xE0\x80\x80", false, 0, 0},      // overlong
        {"\xED\xA0\x80", false, 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", false, 0, 0},  // past U+10FFFF
        {"\xC3", false, 0, 0},              // cut short
        {"\xC3(", false, 0, 0},             // bad continuation
        {"\x80", false, 0, 0},
        {"\xFF", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        char32_t out = 0;
        EXPECT_EQ(next_scalar(c.text, pos, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value);
            EXPECT_EQ(pos, c.len);
        } else {
            EXPECT_EQ(pos, 0u);
        }
    }
}

TEST(Utf8, FreeOfControls) {
    EXPECT_TRUE(free_of_controls(""));
    EXPECT_TRUE(free_of_controls("caf\xC3\xA9 \xC2\xA0"));
    EXPECT_FALSE(free_of_controls("a\tb"));
    EXPECT_FALSE(free_of_controls("\x7F"));
    EXPECT_FALSE(free_of_controls("\xC2\x85"));
    EXPECT_FALSE(free_of_controls("\xFF"));
}

TEST(Utf8, LossyReplacesEachMalformedStretchOnce) {
    struct Case { std::string text, want; };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE6\x97", r},                 // a character cut short is one replacement
        {"\xE6\x97x", r + "x"},
        {"\xED\xA0\x80", r + r + r},     // a surrogate: its second byte is out of range
        {"\xF0\x9F\x8E", r},
        {"\x80\x80", r + r},
        {"\xC0\x80", r + r},             // overlong lead bytes are stray bytes
    };
    for (const auto& c : cases) EXPECT_EQ(lossy(c.text), c.want) << c.text;
}

TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
    struct Case { std::string text, want; };
    const Case cases[] = {
        {"", ""},
        {"  a b \n", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},          // no-break space, ideographic space
        {"\xE2\x80\xA8\t", ""},                   // line separator
        {"\xC3\xA9 ", "\xC3\xA9"},                 // a character ending in a continuation byte stays
        {"\xFF ", "\xFF"},
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},         // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.want) << c.text;
    EXPECT_TRUE(valid("caf\xC3\xA9"));
    EXPECT_FALSE(valid("\xC3"));
}
