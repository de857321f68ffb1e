/*
 * Checks next_scalar on accepted and refused sequences, as well as free_of_controls, trim and
 * lossy on small fixed cases. It then compares lossy with Python's 'replace' decoding on 2000
 * pseudo-random byte strings. The strings go to a temporary file as one hexadecimal line each,
 * Python is run through popen, and each printed line is compared with lossy's output in the same
 * hex form. The last test therefore needs python3 on the path and a writable TempDir.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace utf8_test {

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
            // A refused sequence must leave pos at 0, as next_scalar promises.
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

TEST(Utf8, LossyAgreesWithPythonsReplacementOnSeededBytes) {
    // Python replaces each maximal subpart of an ill-formed sequence with one
    // U+FFFD, as Unicode recommends; the texts go to it as hexadecimal lines.
    std::mt19937_64 rng(2024);
    static const unsigned char pieces[] = {0x41, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xA0, 0xED, 0x9F, 0xEF,
                                           0xF0, 0x90, 0xF4, 0x8F, 0xF5, 0xFF, 0xE6, 0x97, 0xA5, 0x0A, 0x20};
    std::vector<std::string> texts;
    std::string input;
    for (int k = 0; k < 2000; ++k) {
        std::string text;
        // Each text has 0 to 11 bytes, so empty texts are included; they give an empty hex line on
        // both sides.
        for (std::size_t n = rng() % 12; n > 0; --n) text.push_back(static_cast<char>(pieces[rng() % std::size(pieces)]));
        texts.push_back(text);
        // Hex keeps every byte, a newline included, from breaking the one-text-per-line format.
        for (unsigned char c : text) input += fmt::format("{:02x}", c);
        input += "\n";
    }
    const std::string dir = ::testing::TempDir();
    const std::string in_path = dir + "/tessal-utf8-in-" + std::to_string(::getpid());
    { std::ofstream(in_path) << input; }
    // The Python program goes in double quotes with an embedded newline, and the file path goes in
    // single quotes as its argument.
    const std::string command =
        "python3 -c \"import sys\nfor l in open(sys.argv[1]): "
        "print(bytes.fromhex(l.strip()).decode('utf-8','replace').encode('utf-8').hex())\" '" + in_path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // Zero means python3 was found and exited cleanly; the temporary file is removed only after
    // that.
    ASSERT_EQ(::pclose(pipe), 0);
    std::remove(in_path.c_str());
    std::istringstream lines(output);
    std::string line;
    for (const auto& text : texts) {
        ASSERT_TRUE(std::getline(lines, line));
        std::string ours;
        for (unsigned char c : lossy(text)) ours += fmt::format("{:02x}", c);
        // The pointer difference is the index of the text, which matches the line number in the
        // input file.
        EXPECT_EQ(ours, line) << "for the bytes of line " << &text - texts.data();
    }
}

}  // namespace utf8_test
