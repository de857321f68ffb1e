/*
 * Checks the strict reader and the writers with gtest. It covers which texts parse, the depth
 * limit and duplicate members in both modes. It also checks width-checked integer reads with their
 * exact error texts, and the canonical and compact outputs.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform_json_test {

namespace json = tessal_platform::json;

TEST(JsonRead, AcceptsOneValueWithSurroundingWhitespace) {
    for (const char* text : {"{}", " \t{\"a\":1}\r\n", "[1,2]", "\"x\"", "0", "true"}) {
        EXPECT_TRUE(json::parse(text).has_value()) << text;
    }
}

TEST(JsonRead, RefusesWhatIsNotExactlyOneValue) {
    // Each text fails for its own reason: empty or blank input, a second value, trailing text, a
    // missing value, a leading byte-order mark, a string byte that is not UTF-8, single quotes, a
    // trailing comma, and a form feed before the value.
    for (const char* text : {"", " ", "{} {}", "{}x", "{\"a\":}", "\xEF\xBB\xBF{}", "{\"a\":\"\xff\"}", "{'a':1}",
                             "[1,]", "\x0c{}"}) {
        EXPECT_FALSE(json::parse(text).has_value()) << text;
    }
}

TEST(JsonRead, DepthLimitIs127Levels) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    // 127 brackets fill the stack exactly to max_depth; the 128th opening bracket fails inside the
    // builder with its own message.
    EXPECT_TRUE(json::parse(nested(127)).has_value());
    auto err = json::parse(nested(128));
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().text(), "recursion limit exceeded");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Objects count toward the same depth limit as arrays.
    EXPECT_FALSE(json::parse(objects).has_value());
}

TEST(JsonRead, DuplicateMembersKeepLastOrAreRefused) {
    auto v = json::parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 3);
    EXPECT_EQ(v->size(), 2u);
    // The inner object's `a` is allowed; only the outer `a` given twice is refused, since each
    // object has its own set of names.
    auto refused = json::parse(R"({"a":1,"b":{"a":1,"c":2},"a":3})", json::Duplicates::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "duplicate field `a`");
    EXPECT_TRUE(json::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", json::Duplicates::refuse));
}

TEST(JsonRead, IntegersAreIntegersOnlyAndFitTheirWidth) {
    struct Case { const char* text; int bits; bool ok; const char* error; };
    // `-0` parses as a float, so it is an invalid type even for u32; `1.0` and `1e3` are floats
    // although they hold whole numbers.
    const Case cases[] = {
        {"0", 32, true, ""},
        {"4294967295", 32, true, ""},
        {"4294967296", 32, false, "invalid value: integer `4294967296`, expected u32"},
        {"-1", 32, false, "invalid value: integer `-1`, expected u32"},
        {"-0", 32, false, "invalid type: floating point `-0.0`, expected u32"},
        {"1.0", 32, false, "invalid type: floating point `1.0`, expected u32"},
        {"1e3", 64, false, "invalid type: floating point `1000.0`, expected u64"},
        {"2.5", 32, false, "invalid type: floating point `2.5`, expected u32"},
        {"0.1", 32, false, "invalid type: floating point `0.1`, expected u32"},
        {"1e300", 64, false, "invalid type: floating point `1e300`, expected u64"},
        {"\"7\"", 32, false, "invalid type: string \"7\", expected u32"},
        {"18446744073709551615", 64, true, ""},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        auto n = json::read_unsigned(*v, c.bits);
        EXPECT_EQ(n.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(n.error().text(), c.error) << c.text;
        }
    }
    auto s = json::parse("-2147483648");
    // The i32 minimum, -2^31, is accepted, while 2^31, one above the maximum, is refused.
    EXPECT_EQ(json::read_signed(*s, 32).value(), -2147483648LL);
    auto s2 = json::parse("2147483648");
    EXPECT_FALSE(json::read_signed(*s2, 32));
}

TEST(JsonWrite, CanonicalSortsMembersAtEveryDepthAndEscapesMinimally) {
    json::Ordered a;
    a["b"] = 1;
    a["a"] = json::Ordered{{"z", "\x01/é\"\\\n"}, {"_", nullptr}};
    json::Ordered b;
    b["a"] = json::Ordered{{"_", nullptr}, {"z", "\x01/é\"\\\n"}};
    b["b"] = 1;
    const std::string expected = "{\"a\":{\"_\":null,\"z\":\"\\u0001/é\\\"\\\\\\n\"},\"b\":1}";
    EXPECT_EQ(json::canonical(a), expected);
    EXPECT_EQ(json::canonical(b), expected);
    // byte order: '.' < 'Z' < '_' < 'a' and a prefix first
    json::Value c = json::Value::object();
    for (const char* k : {"a_", "ab", "a", "Z", "a.b"}) c[k] = 0;
    EXPECT_EQ(json::canonical(c), R"({"Z":0,"a":0,"a.b":0,"a_":0,"ab":0})");
}

TEST(JsonWrite, CompactKeepsMemberOrderAndFailsOnlyOnBadUtf8) {
    json::Ordered v;
    v["op"] = "x";
    v["a"] = 1;
    EXPECT_EQ(json::compact(v).value(), R"({"op":"x","a":1})");
    v["bad"] = std::string("\xff");
    // A lone 0xFF byte is not UTF-8, so the default dump throws and compact returns an error.
    EXPECT_FALSE(json::compact(v));
}

}  // namespace platform_json_test
