/*
 * Checks the streaming Writer against nlohmann. It writes one object through every kind of Writer
 * call and compares the text with the compact dump of an Ordered value built with the same members
 * in the same order.
 */
#include "platform/json_writer.hpp"

#include "platform/json.hpp"

#include <gtest/gtest.h>

namespace json_writer_test {

using tessal_platform::json::Writer;

TEST(JsonWriter, WritesWhatNlohmannDumpsForTheSameValue) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.member("n", 4294967295u);
    w.member_signed("neg", -2147483647 - 1);
    w.member_bool("t", true);
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("nested");
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.unsigned_number(0);
    w.begin_array();
    w.boolean(false);
    w.end_array();
    w.end_array();
    // The texts cover an embedded NUL (hence the explicit length of 10), every short escape, other
    // control bytes, 0x7f (which passes unchanged) and multi-byte UTF-8.
    const std::string texts[] = {"", "plain", "quote \" and \\ reverse", std::string("nul \0 byte", 10),
                                 "\b\f\n\r\t\x01\x1f\x7f", "caf\xc3\xa9 \xe2\x88\x92 \xf0\x9f\x8e\xb5"};
    w.key("texts");
    w.begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
    // Arrays of numbers longer than the writer's own buffer, and empty ones.
    std::vector<std::int32_t> many;
    // 1000 values, half of them -2147483648 at 11 characters each, overrun the 2048-byte local
    // buffer in numbers, so its flush path runs.
    for (int i = 0; i < 1000; ++i) many.push_back(i % 2 ? -2147483647 - 1 : i * 7919);
    const std::vector<std::uint8_t> bytes = {0, 1, 255};
    w.key("many");
    w.numbers(std::span<const std::int32_t>(many));
    w.key("bytes");
    w.numbers(std::span<const std::uint8_t>(bytes));
    w.key("none");
    w.numbers(std::span<const std::uint32_t>());
    w.end_object();

    tessal_platform::json::Ordered expected;
    expected["n"] = 4294967295u;
    expected["neg"] = -2147483647 - 1;
    expected["t"] = true;
    expected["empty"] = tessal_platform::json::Ordered::array();
    expected["nested"] = {tessal_platform::json::Ordered::object(), 0, {false}};
    expected["texts"] = texts;
    expected["many"] = many;
    expected["bytes"] = bytes;
    expected["none"] = tessal_platform::json::Ordered::array();
    EXPECT_EQ(out, expected.dump());
}

}  // namespace json_writer_test
