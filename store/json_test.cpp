#include "store/json.hpp"

#include <gtest/gtest.h>

using tessal_store::json::string;

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain words", R"("plain words")"},
        {"\t\n\x01\x1f", R"("\t\n\u0001\u001f")"},
        {"\b\f\r", R"("\b\f\r")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x0b\x0e", R"("\u000b\u000e")"},
        {"say \"hi\" \\ done", R"("say \"hi\" \\ done")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
    };
    for (const auto& c : cases) EXPECT_EQ(string(c.text), c.written) << c.written;
}
