/*
 * Tests the JSON writers against fixed expectations: which bytes string escapes and which it
 * copies, object keeping the given order and repeated keys, arrays, and the extremes of the number
 * types. A second string test writes 200 texts, hex-encoded one per line, for a small Python
 * script whose json.dumps output, compact and without ASCII escaping, must equal what string gives
 * byte for byte.
 */
#include "store/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "media/testing/audio_fixtures.hpp"

namespace tessal_store::json::store_json_test {
namespace {

namespace fx = tessal_media::testing::fixtures;

// Two lowercase hexadecimal digits per byte, the form bytes.fromhex reads back in the script.
std::string fmt_hex(unsigned char c) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[c >> 4], digits[c & 0xF]};
}

TEST(JsonString, EscapesOnlyWhatTheFormNames) {
    struct Case {
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"\t\n\x01\x1f", R"("\t\n\u0001\u001f")"},
        {std::string("\0\x0b\x0e", 3), R"("\u0000\u000b\u000e")"},
        {"\b\f\r", R"("\b\f\r")"},
        {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"\xf0\x9f\x8e\xb5 \xe2\x80\xa8", "\"\xf0\x9f\x8e\xb5 \xe2\x80\xa8\""},
    };
    for (const auto& c : cases) EXPECT_EQ(string(c.text), c.json) << c.json;
}

TEST(JsonObject, KeepsTheGivenOrderAndNothingElse) {
    EXPECT_EQ(object({}), "{}");
    EXPECT_EQ(object({{"zeta", number(std::uint64_t{1})}, {"alpha", string("x")}}), R"({"zeta":1,"alpha":"x"})");
    // The writer neither sorts nor removes a repeated key.
    EXPECT_EQ(object({{"a", "1"}, {"a", "2"}}), R"({"a":1,"a":2})");
    EXPECT_EQ(object({{"inner", object({{"list", "[]"}})}}), R"({"inner":{"list":[]}})");
}

TEST(JsonArray, MapsEachElementInOrder) {
    const std::vector<int> none;
    EXPECT_EQ(array(none, [](int v) { return number(v); }), "[]");
    const std::vector<int> three = {3, -1, 20};
    EXPECT_EQ(array(three, [](int v) { return number(v); }), "[3,-1,20]");
}

TEST(JsonNumber, PlainDecimal) {
    EXPECT_EQ(number(std::uint64_t{0}), "0");
    EXPECT_EQ(number(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(number(std::int32_t{-600}), "-600");
    EXPECT_EQ(number(std::int32_t{2400}), "2400");
    EXPECT_EQ(number(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// Python's json module, asked for the same compact form without ASCII
// escaping, is an independent writer of the same escapes.
TEST(JsonString, AgreesWithPython) {
    // A fixed seed gives the same texts on every run.
    std::mt19937 random(16);
    // Every character below U+0080, then a few wider ones.
    std::vector<std::string> pieces;
    for (int c = 0; c < 0x80; ++c) pieces.emplace_back(1, static_cast<char>(c));
    // Multi-byte pieces; the script decodes each line as UTF-8, so every text built from the
    // pieces must be valid UTF-8.
    for (const char* wide : {"\xc2\x80", "\xc2\x9f", "\xc2\xa0", "\xc3\xa9", "\xe2\x80\xa8", "\xef\xbf\xbf",
                             "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"})
        pieces.emplace_back(wide);

    fx::TempDir dir;
    std::string texts;  // one per line, hex-encoded so that any byte survives
    std::vector<std::string> expected;
    for (int n = 0; n < 200; ++n) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        // The first 136 texts, one for each piece, are replaced by that piece alone so each piece
        // is tested on its own; the random draws still happen, so the later texts come out the
        // same.
        if (n < static_cast<int>(pieces.size())) text = pieces[n];
        // Hex keeps line feeds and zero bytes from breaking the one-text-per-line file.
        for (unsigned char c : text) texts += fmt_hex(c);
        texts += '\n';
        expected.push_back(string(text));
    }
    fx::write_file(dir / "texts", fx::Bytes(texts.begin(), texts.end()));
    const std::string script = dir.path().string() + "/dump.py";
    const std::string code =
        "import json, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    s = bytes.fromhex(line.strip()).decode('utf-8')\n"
        "    sys.stdout.buffer.write((json.dumps(s, ensure_ascii=False) + '\\n').encode('utf-8'))\n";
    fx::write_file(script, fx::Bytes(code.begin(), code.end()));
    const std::string out = fx::run_output("python3 " + script + " " + (dir / "texts").string());
    std::string ours;
    // Each expected text is followed by the line feed that the script writes after each result.
    for (const auto& e : expected) ours += e + '\n';
    EXPECT_EQ(out, ours);
}

}  // namespace
}  // namespace tessal_store::json::store_json_test
