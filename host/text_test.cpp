/*
 * Tests the checked text types: each type's byte and length rules, the exact messages their
 * readers return, lossy conversion to Detail with its debug form, and the canonical text of two
 * schemas. The reads helper wraps a string in a JSON value and reports only whether T::read
 * accepts it.
 */
#include "host/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text_test {

using namespace tessal_host::text;
namespace json = tessal_platform::json;

namespace {
template <class T>
bool reads(const std::string& s) {
    return T::read(json::Value(s)).has_value();
}
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
}  // namespace

TEST(TextTypes, CharacterTypesCheckLengthAndBytes) {
    struct Case { std::string text; bool request_id; bool token; };
    // Each case gives the expected verdict for RequestId and for Token. They differ only on '.'
    // and '+', which only Token allows. The cases cover the empty text, exactly 64 bytes, 65 bytes
    // and a non-ASCII word that fails both rules.
    const Case cases[] = {
        {"a", true, true},
        {"A-z_09", true, true},
        {"", false, false},
        {std::string(64, 'x'), true, true},
        {std::string(65, 'x'), false, false},
        {"a.b", false, true},
        {"a+b", false, true},
        {"a b", false, false},
        {"caf\xC3\xA9", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reads<RequestId>(c.text), c.request_id) << c.text;
        EXPECT_EQ(reads<Token>(c.text), c.token) << c.text;
    }
}

TEST(TextTypes, DigestAndCommitAreLowercaseHexOfExactLength) {
    const std::string d(64, 'a');
    EXPECT_TRUE(Digest::make(d));
    EXPECT_TRUE(reads<Digest>("0123456789abcdef" + std::string(48, '0')));
    // Each bad digest breaks one rule: one byte short, one byte long, an uppercase letter, or a
    // non-hex letter. All four get the same reader message.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'),
                                   "g" + std::string(63, 'a')}) {
        EXPECT_FALSE(Digest::make(bad)) << bad;
        auto r = Digest::read(json::Value(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Digest must be 64 to 64 characters matching ^[0-9a-f]{64}$");
    }
    // Commit follows the same rule as Digest, but with exactly 40 lowercase hex digits.
    EXPECT_TRUE(Commit::make(std::string(40, 'f')));
    EXPECT_FALSE(Commit::make(std::string(41, 'f')));
}

TEST(TextTypes, LabelAndHostPathCountBytesAndRefuseControls) {
    // Label may be empty. Its upper bound of 255 is in bytes, not characters, as the
    // two-byte-character cases show.
    EXPECT_TRUE(reads<Label>(""));
    EXPECT_TRUE(reads<Label>(std::string(255, 'x')));
    EXPECT_FALSE(reads<Label>(std::string(256, 'x')));
    EXPECT_TRUE(reads<Label>(repeat("\xC3\xA9", 127) + "x"));  // 255 bytes
    EXPECT_FALSE(reads<Label>(repeat("\xC3\xA9", 128)));       // 256 bytes
    EXPECT_FALSE(reads<Label>("a\tb"));
    EXPECT_FALSE(reads<Label>("a\x7F"));
    EXPECT_FALSE(reads<Label>("a\xC2\x85"));  // U+0085
    EXPECT_TRUE(reads<Label>("a\xC2\xA0"));   // U+00A0
    // Multibyte characters with no controls among them are accepted.
    EXPECT_TRUE(reads<Label>("\xE6\x97\xA5\xF0\x9F\x8E\xB5"));

    EXPECT_TRUE(reads<HostPath>("/"));
    EXPECT_FALSE(reads<HostPath>(""));
    EXPECT_FALSE(reads<HostPath>("relative/path"));
    // The 1024-byte limit includes the leading slash.
    EXPECT_TRUE(reads<HostPath>("/" + std::string(1023, 'p')));
    EXPECT_FALSE(reads<HostPath>("/" + std::string(1024, 'p')));
    EXPECT_FALSE(reads<HostPath>("/a\nb"));
}

TEST(TextTypes, ReaderMessagesAndTypeErrors) {
    EXPECT_EQ(RequestId::read(json::Value("")).error(),
              "RequestId must be 1 to 64 characters matching ^[A-Za-z0-9_-]+$");
    EXPECT_EQ(Token::read(json::Value(" ")).error(), "Token must be 1 to 64 characters matching ^[A-Za-z0-9._+-]+$");
    EXPECT_EQ(Label::read(json::Value("\t")).error(),
              "Label must be 0 to 255 bytes of UTF-8 matching ^[^\\u0000-\\u001f\\u007f-\\u009f]*$");
    EXPECT_EQ(HostPath::read(json::Value("x")).error(),
              "HostPath must be 1 to 1024 bytes of UTF-8 matching ^/[^\\u0000-\\u001f\\u007f-\\u009f]*$");
    // A non-string value gets the JSON reader's type error rather than RequestId's message.
    EXPECT_EQ(RequestId::read(json::Value(7)).error(), "invalid type: integer `7`, expected a string");
}

TEST(TextTypes, DetailLossyAndItsDebugForm) {
    // Each multibyte character becomes a single '?'. The 256 cut counts output characters, so 300
    // two-byte characters give 256 '?'.
    EXPECT_EQ(Detail::lossy("caf\xC3\xA9").str(), "caf?");
    EXPECT_EQ(Detail::lossy("a\tb").str(), "a?b");
    EXPECT_EQ(Detail::lossy("~ ").str(), "~ ");
    EXPECT_EQ(Detail::lossy("\xF0\x9F\x8E\xB5").str(), "?");
    EXPECT_EQ(Detail::lossy("").str(), "");
    EXPECT_EQ(Detail::lossy(std::string(300, 'z')).str(), std::string(256, 'z'));
    EXPECT_EQ(Detail::lossy(repeat("\xC3\xA9", 300)).str(), std::string(256, '?'));
    // Each quote and the backslash get a backslash in front of them inside Detail("...").
    EXPECT_EQ(Detail::lossy("say \"hi\" \\o/").debug(), "Detail(\"say \\\"hi\\\" \\\\o/\")");
}

TEST(TextTypes, SchemasAreTheFourKeywords) {
    // canonical sorts the keys, so the four keywords appear in alphabetical order whatever order
    // string_schema used.
    EXPECT_EQ(json::canonical(Label::schema()),
              R"({"maxLength":255,"minLength":0,"pattern":"^[^\\u0000-\\u001f\\u007f-\\u009f]*$","type":"string"})");
    EXPECT_EQ(json::canonical(Detail::schema()), R"({"maxLength":256,"minLength":0,"pattern":"^[ -~]*$","type":"string"})");
}

}  // namespace text_test
