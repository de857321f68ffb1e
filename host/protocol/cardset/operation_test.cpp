/*
 * Checks read_operation against exact refusal texts and checks that read values arrive unchanged.
 * The helper fault returns "" when a request reads and the error's text otherwise. Each table row
 * is then a single string comparison, and success and failure cases sit side by side.
 */
#include "host/protocol/cardset/operation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cardset_operation_test {

namespace {

namespace cardset = tessal_host::protocol::cardset;
using tessal_platform::json::Value;

// A valid set identifier (32 lowercase hex digits) and a valid card, so that rows can vary just
// one member.
const std::string set = R"("0123456789abcdef0123456789abcdef")";
const std::string card = R"({"nominal_gb":32,"cluster_bytes":32768})";

// The reader's text for one operation, or "" when it reads.
std::string fault(const std::string& text) {
    auto read = cardset::read_operation(Value::parse(text));
    return read ? std::string() : read.error().text();
}

// Wraps a change in a complete edit request at revision 1, so edit rows differ only in the change.
std::string edit(const std::string& change) {
    return R"({"op":"cardset.edit","set":)" + set + R"(,"revision":1,"edit":)" + change + "}";
}

// Each added character lies beyond the basic plane and counts as two UTF-16 code units. So
// astral(24) is 48 units and is accepted, while astral(25) is 50 units and is refused.
std::string astral(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xF0\x9F\x8E\xB5";  // U+1F3B5
    return out;
}

}  // namespace

// The rows cover several limits. Name length is measured in UTF-16 units, and a leading space is
// accepted. Uppercase hex fails the SetId pattern. The revision must be an integer from 0 to
// 4294967295. A null destination is refused even though an absent one reads. Cluster size 1000
// passes here because only planning's card_facts requires a power of two.
TEST(CardSetRequests, ReadersRefuseWithTheClientsOwnWords) {
    struct Case {
        std::string json, text;
    } cases[] = {
        {R"({"op":"cardset.open"})", ""},
        {R"({"op":"cardset.open","x":1})", "unknown field `x`, there are no fields"},
        {R"("cardset.open")", "invalid type: string \"cardset.open\", expected internally tagged enum Operation"},
        {R"({"op":"cardset.close"})",
         "unknown variant `cardset.close`, expected one of `cardset.open`, `cardset.create`, `cardset.edit`, "
         "`cardset.plan`, `cardset.export`, `cardset.progress`, `cardset.cancel`"},
        {R"({"op":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"op":"cardset.create","name":"Live"})", "missing field `fill`"},
        {R"({"op":"cardset.create","name":"Live","fill":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"op":"cardset.create","name":"","fill":true})",
         "SetName must be 1 to 48 UTF-16 code units and not one the type refuses"},
        {R"({"op":"cardset.create","name":")" + std::string(48, 'a') + R"(","fill":true})", ""},
        {R"({"op":"cardset.create","name":")" + std::string(49, 'a') + R"(","fill":true})",
         "SetName must be 1 to 48 UTF-16 code units and not one the type refuses"},
        {R"({"op":"cardset.create","name":")" + astral(24) + R"(","fill":true})", ""},
        {R"({"op":"cardset.create","name":")" + astral(25) + R"(","fill":true})",
         "SetName must be 1 to 48 UTF-16 code units and not one the type refuses"},
        {R"({"op":"cardset.create","name":" Live","fill":true})", ""},
        {R"({"op":"cardset.plan","set":"0123456789ABCDEF0123456789abcdef","revision":1,"card":)" + card + "}",
         "SetId must be 32 to 32 characters matching ^[0-9a-f]{32}$"},
        {R"({"op":"cardset.plan","set":"0123456789abcdef0123456789abcde","revision":1,"card":)" + card + "}",
         "SetId must be 32 to 32 characters matching ^[0-9a-f]{32}$"},
        {R"({"op":"cardset.plan","set":7,"revision":1,"card":)" + card + "}",
         "invalid type: integer `7`, expected a string"},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":-1,"card":)" + card + "}",
         "invalid value: integer `-1`, expected u32"},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":4294967296,"card":)" + card + "}",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":2.5,"card":)" + card + "}",
         "invalid type: floating point `2.5`, expected u32"},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":true,"card":)" + card + "}",
         "invalid type: boolean `true`, expected u32"},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":1,"card":{"nominal_gb":32}})",
         "missing field `cluster_bytes`"},
        {R"({"op":"cardset.plan","set":)" + set +
             R"(,"revision":1,"card":{"nominal_gb":32,"cluster_bytes":512,"label":"x"}})",
         "unknown field `label`, expected `nominal_gb` or `cluster_bytes`"},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":1,"card":{"nominal_gb":32,"cluster_bytes":1000}})",
         ""},
        {R"({"op":"cardset.plan","set":)" + set + R"(,"revision":1,"card":"big"})",
         "invalid type: string \"big\", expected struct CardChoice"},
        {R"({"op":"cardset.export","set":)" + set + R"(,"revision":1,"card":)" + card + "}", ""},
        {R"({"op":"cardset.export","set":)" + set + R"(,"revision":1,"destination":null,"card":)" + card + "}",
         "invalid type: unit value, expected a string"},
        {R"({"op":"cardset.export","set":)" + set + R"(,"revision":1,"destination":"/tmp","card":)" + card +
             R"(,"x":0})",
         "unknown field `x`, expected one of `set`, `revision`, `destination`, `card`"},
        {R"({"op":"cardset.export","set":)" + set + R"(,"revision":1,"destination":"/tmp"})", "missing field `card`"},
        {R"({"op":"cardset.progress"})", "missing field `job`"},
        {R"({"op":"cardset.progress","job":null})", "invalid type: unit value, expected u32"},
        {R"({"op":"cardset.create","name":null,"fill":true})", "invalid type: unit value, expected a string"},
        {R"({"op":null})", "invalid type: unit value, expected variant identifier"},
        {R"({"op":"cardset.cancel","job":4294967295})", ""},
        {edit(R"({"edit":"assign","slot":0,"reel":1})"), ""},
        {edit(R"({"edit":"assign","slot":256,"reel":1})"), "invalid value: integer `256`, expected u8"},
        {edit(R"({"edit":"move","from":1})"), "missing field `to`"},
        {edit(R"({"edit":"swap","a":1,"b":2,"c":3})"), "unknown field `c`, expected `a` or `b`"},
        {edit(R"("assign")"), "invalid type: string \"assign\", expected internally tagged enum SetEdit"},
        {edit(R"({"slot":1})"), "missing field `edit`"},
        {edit(R"({"edit":"undo"})"),
         "unknown variant `undo`, expected one of `assign`, `unassign`, `move`, `swap`, `make_contiguous`, "
         "`reserve`, `set_settings`, `clear_settings`, `rename`, `delete`"},
        {edit(R"({"edit":"reserve","slot":1,"frames":9000000})"), ""},
        {edit(R"({"edit":"delete","slot":1})"), "unknown field `slot`, there are no fields"},
        {edit(R"({"edit":"set_settings","profile":[{"key":"vsop","value":"1"}]})"), ""},
        {edit(R"({"edit":"rename","name":"Set "})"), ""},
    };
    // Labelling each row with its JSON shows which request failed.
    for (const auto& c : cases) EXPECT_EQ(fault(c.json), c.text) << c.json;
}

TEST(CardSetRequests, ReadValuesAreKeptAsGiven) {
    // nominal_gb 2049 and cluster 1000 lie outside what card_facts plans for, yet the reader keeps
    // them exactly as given.
    auto read = cardset::read_operation(Value::parse(
        R"({"op":"cardset.export","set":"0123456789abcdef0123456789abcdef","revision":4,"destination":"/x/y",)"
        R"("card":{"nominal_gb":2049,"cluster_bytes":1000}})"));
    ASSERT_TRUE(read.has_value());
    const auto* e = std::get_if<cardset::op::Export>(&*read);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->revision, 4u);
    ASSERT_TRUE(e->destination.has_value());
    EXPECT_EQ(e->destination->str(), "/x/y");
    EXPECT_EQ(e->card, (cardset::wire::CardChoice{2049, 1000}));

    // The members are given as b then a, so the check shows swap members are bound by name: a is
    // 200 and b is 9.
    auto swap = cardset::read_operation(Value::parse(edit(R"({"edit":"swap","b":9,"a":200})")));
    ASSERT_TRUE(swap.has_value());
    EXPECT_EQ(std::get<cardset::op::Edit>(*swap).edit, (cardset::wire::SetEdit{cardset::wire::edit::Swap{200, 9}}));
}

}  // namespace cardset_operation_test
