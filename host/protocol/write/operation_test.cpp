// The `write` domain's request reader: what each operation reads into, every
// refusal with the reader's own words, and that whatever reads validates
// against the published contract.
#include "host/protocol/write/operation.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace write_operation_test {

using namespace tessal_host::protocol::write;
using namespace tessal_host;
namespace settings = tessal_host::protocol::settings;

namespace {

// Both are 64 lowercase hexadecimal characters, the form a digest accepts.
const std::string a64(64, 'a');
const std::string b64(64, 'b');
// Dereferences `make` without checking, so it is only used with characters that give a valid
// digest.
text::Digest digest(char c) { return *text::Digest::make(std::string(64, c)); }

// Every text passed here is meant to be valid JSON. The expectation reports any text that does not
// parse.
wire::Read<Operation> decode(const std::string& text) {
    auto v = tessal_platform::json::parse(text);
    EXPECT_TRUE(v) << text;
    return read_operation(*v);
}

// A text that reads successfully yields "(read)", so a case that expects a refusal fails with a
// visible marker.
std::string refusal_of(const std::string& text) {
    auto read = decode(text);
    return read ? "(read)" : read.error().text();
}

// Its session, reel and revision of 1, 2 and 3 match the `revision` value the first test expects.
const std::string ref = R"({"session":1,"reel":2,"revision":3})";
// The value "-0,5 " is expected back unchanged, trailing space included, in `draft`.
const std::string profile = R"([{"key":"vsop","value":"1"},{"key":"mcr3","value":"-0,5 "}])";

// Builds n integers, each i mod 40. For example, `slots_of(3)` gives "[0,1,2]", and `slots_of(33)`
// ends with "31,32]", one item past the 32-item limit.
std::string slots_of(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i % 40);
    return out + "]";
}

// Sixteen copies read successfully; seventeen are refused by the settings reader.
std::string profile_of(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"key":"vsop","value":"0"})";
    return out + "]";
}

}  // namespace

// Every case must read and equal its expected value. Then each text is validated against the
// published contract as an `Operation`.
TEST(WriteOperations, WhatEachOperationReadsInto) {
    const auto entry = [](const char* key, const char* value) {
        return settings::wire::ProfileEntry{*settings::wire::SettingKey::from_name(key),
                                            *settings::wire::ValueText::make(value)};
    };
    const settings::Profile draft{{entry("vsop", "1"), entry("mcr3", "-0,5 ")}};
    const tessal_host::protocol::reel::wire::RevisionRef revision{1, 2, 3};
    struct Case {
        std::string text;
        Operation want;
    };
    // The cases place `op` first, last and in the middle, and use out-of-range values (slot 0 and
    // 255, count 0 and 129, repeated slots) that the reader passes on for the write domain to
    // judge.
    const Case cases[] = {
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","reel":)" + ref + R"(,"slot":32,"settings":)" + profile + "}",
         op::Prepare{digest('a'), revision, 32, draft}},
        // The reader leaves the slot's range to the write domain.
        {R"({"settings":[],"slot":0,"reel":)" + ref + R"(,"volume":")" + a64 + R"(","op":"write.prepare"})",
         op::Prepare{digest('a'), revision, 0, {}}},
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","reel":)" + ref + R"(,"slot":255,"settings":)" +
             profile_of(16) + "}",
         op::Prepare{digest('a'), revision, 255, {std::vector(16, entry("vsop", "0"))}}},
        {R"({"op":"write.job","job":7})", op::Job{7}},
        {R"({"job":7,"op":"write.job"})", op::Job{7}},
        {R"({"op":"write.job","job":4294967295})", op::Job{4294967295u}},
        {R"({"op":"write.lines","plan":")" + b64 + R"(","start":0,"count":0})", op::Lines{digest('b'), 0, 0}},
        {R"({"count":129,"start":4294967295,"plan":")" + b64 + R"(","op":"write.lines"})",
         op::Lines{digest('b'), 4294967295u, 129}},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":[]})", op::Agree{digest('a'), {}}},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":[3,3,0,255,1]})",
         op::Agree{digest('a'), {{3, 3, 0, 255, 1}}}},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":)" + slots_of(32) + "}",
         op::Agree{digest('a'), {[] {
                       // Builds 0 to 31, the same list that `slots_of(32)` writes.
                       std::vector<std::uint8_t> v;
                       for (int i = 0; i < 32; ++i) v.push_back(static_cast<std::uint8_t>(i));
                       return v;
                   }()}}},
        {R"({"op":"write.publish","plan":")" + b64 + R"(","reel":)" + ref + R"(,"slot":1,"settings":)" + profile + "}",
         op::Publish{digest('b'), revision, 1, draft}},
        {R"({"op":"write.eject","plan":")" + a64 + R"("})", op::Eject{digest('a')}},
        {R"({"op":"write.pending","volume":")" + b64 + R"("})", op::Pending{digest('b')}},
        {R"({"plan":")" + a64 + R"(","op":"write.resume"})", op::Resume{digest('a')}},
    };
    // Checks are gathered so the contract is validated once for all cases.
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& c : cases) {
        auto got = decode(c.text);
        // Stops at the first case that fails to read, since its value cannot be compared.
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.text;
        checks.push_back({"Operation", "", c.text});
    }
    // An empty string means every text validated against the canonical bundle.
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

// Each refusal is compared as exact text, so any change to a reader's wording shows up here.
TEST(WriteOperations, RefusalsInTheReadersWords) {
    // Uppercase letters and a 63-character digest are refused with this same text.
    const std::string digest_text = "Digest must be 64 to 64 characters matching ^[0-9a-f]{64}$";
    // Supplies valid `reel` and `settings` members, so only the slot can be what is refused.
    const std::string prepare_tail = R"(,"reel":)" + ref + R"(,"settings":[])";
    const std::string lines_head = R"({"op":"write.lines","plan":")" + a64 + R"(")";
    struct Case {
        std::string text;
        std::string refusal;
    };
    // Unknown-member refusals list the operation's own members in array order. Missing-member
    // refusals name the first absent member.
    const Case cases[] = {
        {R"({"job":7})", "missing field `op`"},
        {R"({"op":"write.job","job":7,"plan":")" + a64 + R"("})", "unknown field `plan`, expected `job`"},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":[],"x":1})",
         "unknown field `x`, expected `plan` or `slots`"},
        {lines_head + R"(,"start":0,"count":1,"x":1})", "unknown field `x`, expected one of `plan`, `start`, `count`"},
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","slot":1,"reel":)" + ref + R"(,"settings":[],"x":1})",
         "unknown field `x`, expected one of `volume`, `reel`, `slot`, `settings`"},
        {lines_head + R"(,"start":0})", "missing field `count`"},
        {R"({"op":"write.eject"})", "missing field `plan`"},
        {R"({"op":"write.resume"})", "missing field `plan`"},
        {R"({"op":"write.pending"})", "missing field `volume`"},
        {R"({"op":"write.lines","plan":")" + std::string(64, 'A') + R"(","start":0,"count":1})", digest_text},
        {R"({"op":"write.lines","plan":")" + std::string(63, 'a') + R"(","start":0,"count":1})", digest_text},
        {R"({"op":"write.eject","plan":7})", "invalid type: integer `7`, expected a string"},
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","slot":256)" + prepare_tail + "}",
         "invalid value: integer `256`, expected u8"},
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","slot":-1)" + prepare_tail + "}",
         "invalid value: integer `-1`, expected u8"},
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","slot":"1")" + prepare_tail + "}",
         "invalid type: string \"1\", expected u8"},
        {R"({"op":"write.job","job":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"op":"write.job","job":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"op":"write.job","job":null})", "invalid type: null, expected u32"},
        {lines_head + R"(,"start":-1,"count":1})", "invalid value: integer `-1`, expected u32"},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":)" + slots_of(33) + "}",
         "Slots holds at most 32 items"},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":[1,256]})",
         "invalid value: integer `256`, expected u8"},
        // Items are judged as they come, the count once all have read.
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":)" + slots_of(40).insert(1, "-1,") + "}",
         "invalid value: integer `-1`, expected u8"},
        {R"({"op":"write.prepare","volume":")" + a64 + R"(","slot":1,"reel":{"session":1,"reel":2},"settings":[]})",
         "missing field `revision`"},
    };
    // Each case is reported with its text if the refusal differs.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.text), c.refusal) << c.text;

    // A draft is read by the settings domain's one reader, with its words:
    // more than 16 entries, or a value past 32 printable bytes, is refused.
    const std::vector<std::string> drafts = {
        profile_of(17),
        R"([{"key":"vsop","value":")" + std::string(33, '1') + R"("}])",
        R"([{"key":"vsop","value":"\u00e9"}])",
        R"([{"key":"VSOP","value":"1"}])",
    };
    // Each draft must be refused when read alone. The operation reader must then give exactly that
    // text for both prepare and publish.
    for (const auto& draft : drafts) {
        const auto alone = settings::read_profile(*tessal_platform::json::parse(draft));
        ASSERT_FALSE(alone) << draft;
        // Prepare names its digest `volume` and publish names it `plan`. Every other member is
        // shared.
        for (const std::string op : {"write.prepare", "write.publish"}) {
            const std::string text = R"({"op":")" + op + R"(",")" + (op == "write.prepare" ? "volume" : "plan") +
                                     R"(":")" + a64 + R"(","slot":1,"reel":)" + ref + R"(,"settings":)" + draft + "}";
            EXPECT_EQ(refusal_of(text), alone.error().text()) << text;
        }
    }
}

// A tag outside `operation_names`, a non-string tag, an array and a bare string are all refused.
TEST(WriteOperations, OtherDomainsOperationsAreNotThisReaders) {
    for (const char* text : {R"({"op":"reel.state"})", R"({"op":"write.nothing","plan":"x"})", R"({"op":7})",
                             R"(["write.job",7])", R"("write.job")"})
        EXPECT_FALSE(decode(text)) << text;
}

// The schema bounds values only to their integer formats. A slot runs 0 to 255, not 1 to 32, and
// count has no maximum.
TEST(WriteOperations, TheSchemaLeavesRangesToTheDescriptions) {
    schema::Generator gen;
    const auto s = operation_schema(gen);
    EXPECT_EQ(s["description"], "An operation of the `write` domain.");
    ASSERT_EQ(s["oneOf"].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(s["oneOf"][i]["properties"]["op"]["const"], operation_names[i]);
        EXPECT_EQ(s["oneOf"][i]["additionalProperties"], false);
        EXPECT_EQ(s["oneOf"][i]["required"][0], "op");
    }
    const auto& prepare = s["oneOf"][0]["properties"];
    EXPECT_EQ(prepare["slot"]["minimum"], 0);
    EXPECT_EQ(prepare["slot"]["maximum"], 255);
    EXPECT_EQ(s["oneOf"][2]["properties"]["count"]["minimum"], 0);
    EXPECT_FALSE(s["oneOf"][2]["properties"]["count"].contains("maximum"));
    // `op` comes first, followed by the members in `prepare_members` order.
    EXPECT_EQ(s["oneOf"][0]["required"], (schema::Json{"op", "volume", "reel", "slot", "settings"}));
    // `root` collects the referenced definitions, which is where `Slots` and its 32-item limit
    // appear.
    const auto root = gen.root("Operation", s);
    EXPECT_EQ(root["$defs"]["Slots"], (schema::Json{{"type", "array"},
                                                    {"items", {{"type", "integer"},
                                                               {"format", "uint8"},
                                                               {"minimum", 0},
                                                               {"maximum", 255}}},
                                                    {"maxItems", 32}}));
}

}  // namespace write_operation_test
