// The settings domain's request readers: what each operation reads into, what
// is refused, and that everything read validates against the contract.
#include "host/protocol/settings/operation.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace settings_operation_test {

using namespace tessal_host::protocol::settings;
using namespace tessal_host;
using Value = tessal_platform::json::Value;

namespace {

// A 64-character lower-case digest; the refused cases show that the same length in upper case
// fails.
const std::string digest(64, 'a');
const std::string quoted_digest = "\"" + digest + "\"";

// Parses and reads in one step. The `EXPECT_TRUE` marks a case whose JSON text is itself broken,
// apart from any refusal by the reader.
wire::Read<Operation> decode(const std::string& text) {
    auto v = tessal_platform::json::parse(text);
    EXPECT_TRUE(v) << text;
    return read_operation(*v);
}

// Builds one profile entry with `value` as a JSON string. The value is pasted in unescaped, so a
// case that wants a tab passes `\\t` itself.
std::string entry(const std::string& key, const std::string& value) {
    return R"({"key":")" + key + R"(","value":")" + value + R"("})";
}

// `extra` is pasted after the profile inside the object, so it has to start with a comma.
std::string preview(const std::string& profile, const std::string& extra = "") {
    return R"({"op":"settings.preview","sha256":)" + quoted_digest + R"(,"profile":)" + profile + extra + "}";
}

// Makes n copies of the same `vsop` entry. Repeating a key is accepted because the reader judges
// shape only, so 16 entries pass and 17 are refused by the count alone.
std::string profile_of(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + entry("vsop", "1");
    return out + "]";
}

std::string chord(const std::string& from) { return R"({"op":"settings.chord","from":)" + from + "}"; }

// Goes through the `direction` chord entry, the one branch whose `ratio` member is read by
// `wire::read_ratio`.
std::string ratio_entry(const std::string& ratio) {
    return chord(R"({"entry":"direction","ratio":")" + ratio + R"(","direction":"forward"})");
}

// Dereferences without a check, so it is used only for texts the cases expect to be valid.
wire::ValueText value_text(const std::string& s) { return *wire::ValueText::make(s); }

}  // namespace

// Member order does not matter (`volume` may come before `op`), and an empty value or `-0,5 `
// passes as text. A semitone count of 60 or the least 32-bit integer also passes. A ratio of five
// decimals is held scaled by 100000: `1.50000` becomes 150000 and `0.06250` becomes 6250.
TEST(SettingsOperations, WhatEachOperationReadsInto) {
    const auto key = [](const char* name) { return *wire::SettingKey::from_name(name); };
    const auto d = *text::Digest::make(digest);
    struct Case {
        std::string text;
        Operation want;
    };
    const Case cases[] = {
        {R"({"op":"settings.catalog"})", op::Catalog{}},
        {R"({"op":"settings.open"})", op::Open{}},
        {R"({"op":"settings.open","volume":)" + quoted_digest + "}", op::Open{d}},
        {R"({"volume":)" + quoted_digest + R"(,"op":"settings.read_card"})", op::ReadCard{d}},
        {preview("[]"), op::Preview{d, {}, std::nullopt}},
        {preview("[" + entry("vsop", "1") + "," + entry("vsop", "") + "," + entry("mcr3", "-0,5 ") + "]",
                 R"(,"volume":)" + quoted_digest),
         op::Preview{d,
                     {{{key("vsop"), value_text("1")}, {key("vsop"), value_text("")}, {key("mcr3"), value_text("-0,5 ")}}},
                     d}},
        {preview(profile_of(16)), op::Preview{d, {std::vector<wire::ProfileEntry>(16, {key("vsop"), value_text("1")})}, {}}},
        {chord(R"({"entry":"ratio","text":"1,5"})"), op::Chord{chord_from::Ratio{value_text("1,5")}}},
        {chord(R"({"text":"  -2.000009 ","entry":"ratio"})"), op::Chord{chord_from::Ratio{value_text("  -2.000009 ")}}},
        {chord(R"({"entry":"semitones","semitones":60,"direction":"reverse"})"),
         op::Chord{chord_from::Semitones{60, wire::Direction::reverse}}},
        {chord(R"({"entry":"semitones","semitones":-2147483648,"direction":"forward"})"),
         op::Chord{chord_from::Semitones{-2147483647 - 1, wire::Direction::forward}}},
        {ratio_entry("1.50000"), op::Chord{chord_from::Direction{{150000}, wire::Direction::forward}}},
        {ratio_entry("-1.50000"), op::Chord{chord_from::Direction{{-150000}, wire::Direction::forward}}},
        {ratio_entry("0.06250"), op::Chord{chord_from::Direction{{6250}, wire::Direction::forward}}},
        {ratio_entry("-0.06250"), op::Chord{chord_from::Direction{{-6250}, wire::Direction::forward}}},
        {ratio_entry("16.00000"), op::Chord{chord_from::Direction{{1600000}, wire::Direction::forward}}},
    };
    // Each case must read and then equal its value under the types' defaulted `==`, so a member
    // read into the wrong field fails here.
    for (const auto& c : cases) {
        auto got = decode(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

// Each refusal departs from an accepted shape in one way: a member too many or missing, a `null`
// for a digest, more than 16 entries, or a value over 32 bytes or holding a non-printable or
// non-ASCII byte. Others are a tag that differs in case, or a count that is not a 32-bit integer.
TEST(SettingsOperations, WhatIsRefused) {
    const std::pair<const char*, std::string> refused[] = {
        {"catalog with a member", R"({"op":"settings.catalog","volume":)" + quoted_digest + "}"},
        {"open with a null volume", R"({"op":"settings.open","volume":null})"},
        {"open with an upper-case volume", R"({"op":"settings.open","volume":")" + std::string(64, 'A') + "\"}"},
        {"read_card without volume", R"({"op":"settings.read_card"})"},
        {"read_card with a null volume", R"({"op":"settings.read_card","volume":null})"},
        {"preview without profile", R"({"op":"settings.preview","sha256":)" + quoted_digest + "}"},
        {"preview without sha256", R"({"op":"settings.preview","profile":[]})"},
        {"preview with a null volume", preview("[]", R"(,"volume":null)")},
        {"a profile of 17 entries", preview(profile_of(17))},
        {"a profile that is an object", preview(entry("vsop", "1"))},
        {"an entry with a third member", preview(R"([{"key":"vsop","value":"1","line":3}])")},
        {"an entry without value", preview(R"([{"key":"vsop"}])")},
        {"an upper-case key", preview("[" + entry("VSOP", "1") + "]")},
        {"an unknown key", preview("[" + entry("vso", "1") + "]")},
        {"a value of 33 bytes", preview("[" + entry("vsop", std::string(33, '1')) + "]")},
        {"a value with a tab", preview("[" + entry("vsop", "1\\t") + "]")},
        {"a value with a plain é", preview("[" + entry("vsop", "\xc3\xa9") + "]")},
        {"a value with an escaped é", preview("[" + entry("vsop", "\\u00e9") + "]")},
        {"a value that is a number", preview(R"([{"key":"vsop","value":1}])")},
        {"an unknown operation of the domain", R"({"op":"settings.write"})"},
        {"an operation name of another case", R"({"op":"Settings.open"})"},
        {"a chord of an unknown entry", chord(R"({"entry":"cents","text":"1"})")},
        {"a ratio entry with a direction", chord(R"({"entry":"ratio","text":"1,5","direction":"forward"})")},
        {"a ratio text of 33 bytes", chord(R"({"entry":"ratio","text":")" + std::string(33, '1') + "\"}")},
        {"a count of 1.5", chord(R"({"entry":"semitones","semitones":1.5,"direction":"forward"})")},
        {"a count past 32 bits", chord(R"({"entry":"semitones","semitones":2147483648,"direction":"forward"})")},
        {"a count without direction", chord(R"({"entry":"semitones","semitones":1})")},
        {"an upper-case direction", chord(R"({"entry":"semitones","semitones":1,"direction":"Forward"})")},
    };
    for (const auto& [what, text] : refused) EXPECT_FALSE(decode(text)) << what;

    // These are ratio texts the `direction` entry refuses. The accepted form has no leading zero,
    // plus sign or space, a dot and exactly five decimals, and a magnitude from 0.06250 to
    // 16.00000, so 0.06249 and 16.00001 fall just outside.
    for (const char* ratio : {"0.06249", "16.00001", "01.50000", "1.5", "1.500000", "+1.50000", "1,50000", "-", "",
                              "100.00000", "1.5000a", " 1.50000"})
        EXPECT_FALSE(decode(ratio_entry(ratio))) << ratio;
}

// Also pins the exact text of the count error and the order `engine_entries` keeps.
TEST(SettingsOperations, TheProfileReaderReadsEntriesBeforeItCountsThem) {
    // Nineteen good entries and a faulty twentieth: the entry refuses, not the count.
    std::string twenty = "[";
    for (int i = 0; i < 19; ++i) twenty += entry("pmod", "2") + ",";
    auto v = tessal_platform::json::parse(twenty + R"({"key":"pmod"}])");
    ASSERT_TRUE(v);
    auto refused = read_profile(*v);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "missing field `value`");

    // When every entry is good, 17 entries fail on the count, with the list's name in the text.
    auto seventeen = read_profile(*tessal_platform::json::parse(profile_of(17)));
    ASSERT_FALSE(seventeen);
    EXPECT_EQ(seventeen.error().text(), "Profile holds at most 16 items");

    // `engine_entries` keeps the draft's order and copies each key's name and value text as given.
    auto engine = engine_entries(*read_profile(*tessal_platform::json::parse(
        "[" + entry("mcr1", "2.00000") + "," + entry("vsop", "7") + "]")));
    ASSERT_EQ(engine.size(), 2u);
    EXPECT_EQ(engine[0].key, "mcr1");
    EXPECT_EQ(engine[0].value, "2.00000");
    EXPECT_EQ(engine[1].key, "vsop");
    EXPECT_EQ(engine[1].value, "7");
}

// Everything the reader accepts here must also validate against the `Operation` schema of the
// bundled contract. That includes values the handler judges later, such as a count of −49, an
// empty ratio text and the value ` ~`. An empty failure text means no check failed.
TEST(SettingsOperations, EveryReadOperationValidatesAgainstTheContract) {
    std::vector<tessal_test::SchemaCheck> checks;
    for (const std::string& text : {
             std::string(R"({"op":"settings.catalog"})"),
             std::string(R"({"op":"settings.open"})"),
             R"({"op":"settings.open","volume":)" + quoted_digest + "}",
             R"({"op":"settings.read_card","volume":)" + quoted_digest + "}",
             preview(profile_of(16), R"(,"volume":)" + quoted_digest),
             preview("[" + entry("mcr2", " ~") + "]"),
             chord(R"({"entry":"ratio","text":""})"),
             chord(R"({"entry":"semitones","semitones":-49,"direction":"reverse"})"),
             ratio_entry("-16.00000"),
         }) {
        // Each text is read first, so a schema check never runs on input the reader refuses.
        ASSERT_TRUE(decode(text)) << text;
        checks.push_back({"Operation", "", text});
    }
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

}  // namespace settings_operation_test
