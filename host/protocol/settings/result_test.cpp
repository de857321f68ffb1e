// Every variant of every settings answer, written byte for byte and checked
// against the published contract by an independent validator; and what of
// the published schemas a client relies on.
#include "host/protocol/settings/result.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace settings_result_test {

using namespace tessal_host::protocol::settings;
using namespace tessal_host;
using Value = tessal_platform::json::Value;

namespace {

// Repeats one character 64 times. For example, `'a'` gives the same text as `a64`, which the
// expected JSON splices in as `sha256`.
text::Digest digest(char c) { return *text::Digest::make(std::string(64, c)); }
// `lossy` returns a `Detail` directly, so there is no optional to unwrap, unlike the neighbouring
// helpers.
text::Detail detail(std::string_view s) { return text::Detail::lossy(s); }
// Every name the cases pass is one of the twelve key words listed in the `SettingKey` schema.
wire::SettingKey key(const char* name) { return *wire::SettingKey::from_name(name); }
// The texts used, such as `"0"`, `"1.33333"` and `"-0.06249"`, are printable ASCII well under
// `ValueText`'s byte limit.
wire::ValueText value(const char* s) { return *wire::ValueText::make(s); }

// These match `digest('a')` and `digest('b')` and are concatenated into the expected JSON wherever
// a digest appears.
const std::string a64(64, 'a');
const std::string b64(64, 'b');

// One result paired with the exact compact JSON that `encode` must produce for it.
struct Case {
    OperationResult result;
    std::string json;
};

// The cases cover every alternative of every nested variant: full and empty catalogs, accepted and
// refused chords, each open-file state, each preview outcome and each card-read outcome.
std::vector<Case> cases() {
    using namespace wire;
    // The quotes in the label check string escaping: `MG "CARD"` must come out as `MG \"CARD\"`.
    const FileOrigin card_origin = file_origin::Card{detail("MG \"CARD\""), 1700000000};
    // The backslash checks escaping the other way (`REEL\S` becomes `REEL\\S`). The time
    // 4294967295, the largest 32-bit unsigned value, must appear as written and not wrap.
    const FileOrigin snapshot_origin = file_origin::Snapshot{detail("REEL\\S"), digest('b'), 4294967295u};
    // Worked numbers: the `mcr3` default of 133333 hundred-thousandths is written as `"1.33333"`.
    // A ratio of 6250 becomes `"0.06250"` with direction `forward`. A ratio of -1600000 becomes
    // `"-16.00000"` with direction `reverse`, because the sign alone picks the direction.
    return {
        {result::Catalog{*text::Token::make("MG204"),
                         {GroupId::playback, GroupId::morph_chord},
                         {{key("vsop"), GroupId::playback, key_kind::Choice{2, 0}},
                          {key("mcr3"), GroupId::morph_chord, key_kind::Chord{6250, 1600000, 48, {133333}}}},
                         {{BuiltinId::firmware_defaults, {{key("vsop"), value("0")}, {key("mcr3"), value("1.33333")}}}}},
         R"({"op":"settings.catalog","firmware":"MG204","groups":["playback","morph_chord"],"keys":[)"
         R"({"key":"vsop","group":"playback","kind":{"kind":"choice","max":2,"default":0}},)"
         R"({"key":"mcr3","group":"morph_chord","kind":{"kind":"chord","min_hundred_thousandths":6250,"max_hundred_thousandths":1600000,"max_semitones":48,"default":"1.33333"}}],)"
         R"("profiles":[{"id":"firmware_defaults","entries":[{"key":"vsop","value":"0"},{"key":"mcr3","value":"1.33333"}]}]})"},
        {result::Catalog{*text::Token::make("MG204"), {}, {}, {{BuiltinId::firmware_defaults, {}}}},
         R"({"op":"settings.catalog","firmware":"MG204","groups":[],"keys":[],"profiles":[{"id":"firmware_defaults","entries":[]}]})"},
        {result::Chord{chord_outcome::Accepted{{6250}, placement::Exact{-48}}},
         R"({"op":"settings.chord","outcome":{"outcome":"accepted","ratio":"0.06250","direction":"forward","placement":{"kind":"exact","semitones":-48}}})"},
        {result::Chord{chord_outcome::Accepted{{-1600000}, placement::Between{47, -50}}},
         R"({"op":"settings.chord","outcome":{"outcome":"accepted","ratio":"-16.00000","direction":"reverse","placement":{"kind":"between","semitones":47,"cents":-50}}})"},
        {result::Chord{chord_outcome::Refused{chord_problem::BelowMinimum{value("-0.06249")}}},
         R"({"op":"settings.chord","outcome":{"outcome":"refused","problem":{"reason":"below_minimum","truncated":"-0.06249"}}})"},
        {result::Chord{chord_outcome::Refused{chord_problem::AboveMaximum{}}},
         R"({"op":"settings.chord","outcome":{"outcome":"refused","problem":{"reason":"above_maximum"}}})"},
        {result::Chord{chord_outcome::Refused{chord_problem::SemitonesOutOfRange{}}},
         R"({"op":"settings.chord","outcome":{"outcome":"refused","problem":{"reason":"semitones_out_of_range"}}})"},
        {result::Open{open_file::None{}}, R"({"op":"settings.open","file":{"state":"none"}})"},
        {result::Open{open_file::Missing{card_origin}},
         R"({"op":"settings.open","file":{"state":"missing","origin":{"origin":"card","card":"MG \"CARD\"","read_at_unix_s":1700000000}}})"},
        {result::Open{open_file::Unreadable{Unreadable::too_large}},
         R"({"op":"settings.open","file":{"state":"unreadable","reason":"too_large"}})"},
        {result::Open{open_file::Unreadable{Unreadable::refused_location}},
         R"({"op":"settings.open","file":{"state":"unreadable","reason":"refused_location"}})"},
        {result::Open{open_file::File{digest('a'),
                                      4294967295u,
                                      {detail("MG"), detail("v\"2\"")},
                                      std::nullopt,
                                      0,
                                      {{key("vsop"), current_value::Value{2, detail("1")}},
                                       {key("pmod"), current_value::Invalid{3, detail("0?"), ValueProblem::malformed}},
                                       {key("ckop"), current_value::Invalid{4, detail("7"), ValueProblem::out_of_range}},
                                       {key("gnsm"), current_value::Absent{}},
                                       {key("inop"), current_value::Duplicate{{5, 6, 7, 8, 9, 10, 11, 12}}},
                                       {key("mcr1"), current_value::Ambiguous{13}}},
                                      snapshot_origin}},
         R"({"op":"settings.open","file":{"state":"file","sha256":")" + a64 +
             R"(","size":4294967295,"header":["MG","v\"2\""],"firmware":{"claim":"none"},"unknown_lines":0,"settings":[)"
             R"({"key":"vsop","current":{"status":"value","line":2,"text":"1"}},)"
             R"({"key":"pmod","current":{"status":"invalid","line":3,"text":"0?","problem":"malformed"}},)"
             R"({"key":"ckop","current":{"status":"invalid","line":4,"text":"7","problem":"out_of_range"}},)"
             R"({"key":"gnsm","current":{"status":"absent"}},)"
             R"({"key":"inop","current":{"status":"duplicate","lines":[5,6,7,8,9,10,11,12]}},)"
             R"({"key":"mcr1","current":{"status":"ambiguous","line":13}}],)"
             R"("origin":{"origin":"snapshot","card":"REEL\\S","snapshot":")" + b64 +
             R"(","read_at_unix_s":4294967295}}})"},
        {result::Open{open_file::File{digest('a'), 0, {}, 204, 3, {}, file_origin::Injected{}}},
         R"({"op":"settings.open","file":{"state":"file","sha256":")" + a64 +
             R"(","size":0,"header":[],"firmware":{"claim":"version","version":204},"unknown_lines":3,"settings":[],"origin":{"origin":"injected"}}})"},
        {result::Preview{previewed::Diff{digest('b'),
                                         100,
                                         101,
                                         {{key("pmod"), 2, detail("0"), detail("1"), true},
                                          {key("mcr2"), 9, detail("1.50000"), detail("1.50000"), false}},
                                         10,
                                         1,
                                         1,
                                         2}},
         R"({"op":"settings.preview","preview":{"outcome":"diff","sha256_after":")" + b64 +
             R"(","size_before":100,"size_after":101,"rows":[)"
             R"({"key":"pmod","line":2,"before":"0","after":"1","changed":true},)"
             R"({"key":"mcr2","line":9,"before":"1.50000","after":"1.50000","changed":false}],)"
             R"("untouched_settings":10,"unknown_lines":1,"bytes_replaced":1,"bytes_written":2}})"},
        {result::Preview{previewed::Refused{{preview_issue::Entry{key("vsop"), entry_problem::UnknownKey{}},
                                             preview_issue::Entry{key("vsop"), entry_problem::DuplicateEntry{}},
                                             preview_issue::Entry{key("pmod"), entry_problem::Malformed{}},
                                             preview_issue::Entry{key("ckop"), entry_problem::OutOfRange{}},
                                             preview_issue::Entry{key("gnsm"), entry_problem::KeyAbsent{}},
                                             preview_issue::Entry{key("inop"), entry_problem::DuplicateKeyInFile{{2, 3}}},
                                             preview_issue::Entry{key("rsop"), entry_problem::AmbiguousLine{4}}}}},
         R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[)"
         R"({"scope":"entry","key":"vsop","problem":{"problem":"unknown_key"}},)"
         R"({"scope":"entry","key":"vsop","problem":{"problem":"duplicate_entry"}},)"
         R"({"scope":"entry","key":"pmod","problem":{"problem":"malformed"}},)"
         R"({"scope":"entry","key":"ckop","problem":{"problem":"out_of_range"}},)"
         R"({"scope":"entry","key":"gnsm","problem":{"problem":"key_absent"}},)"
         R"({"scope":"entry","key":"inop","problem":{"problem":"duplicate_key_in_file","lines":[2,3]}},)"
         R"({"scope":"entry","key":"rsop","problem":{"problem":"ambiguous_line","line":4}}]}})"},
        {result::Preview{previewed::Refused{{preview_issue::File{FileProblem::stale}}}},
         R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"stale"}]}})"},
        {result::Preview{previewed::Refused{{preview_issue::File{FileProblem::no_file}}}},
         R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"no_file"}]}})"},
        {result::ReadCard{card_read::Read{true}}, R"({"op":"settings.read_card","outcome":{"outcome":"read","found":true}})"},
        {result::ReadCard{card_read::Read{false}}, R"({"op":"settings.read_card","outcome":{"outcome":"read","found":false}})"},
        {result::ReadCard{card_read::NoSuchCard{}}, R"({"op":"settings.read_card","outcome":{"outcome":"no_such_card"}})"},
        {result::ReadCard{card_read::NotACard{}}, R"({"op":"settings.read_card","outcome":{"outcome":"not_a_card"}})"},
        {result::ReadCard{card_read::Busy{}}, R"({"op":"settings.read_card","outcome":{"outcome":"busy"}})"},
        {result::ReadCard{card_read::Unreadable{}}, R"({"op":"settings.read_card","outcome":{"outcome":"unreadable"}})"},
    };
}

// The function-local static loads the contract bundle once, and `branch` and `def` then share it
// across every test.
const Value& contract() {
    static const Value c = contract::bundle();
    return c;
}

// Returns the first branch of a document's `oneOf` whose `op` constant equals `op`. It returns a
// default-constructed `Value` when no branch matches.
Value branch(const char* document, const std::string& op) {
    for (const auto& b : contract()["schemas"][document]["oneOf"])
        if (b["properties"]["op"]["const"] == op) return b;
    return Value();
}

// Definitions are looked up in `Operation`'s `$defs` first and only then in `OperationResult`'s. A
// name defined in both resolves to the request side.
const Value& def(const char* name) {
    const auto& operations = contract()["schemas"]["Operation"]["$defs"];
    if (operations.contains(name)) return operations[name];
    return contract()["schemas"]["OperationResult"]["$defs"][name];
}

}  // namespace

// Each case is checked twice. `encode` must match byte for byte, and the same text is queued for
// the independent validator. All texts are validated in one batch, and an empty report means every
// one passed.
TEST(SettingsResults, EveryVariantIsWrittenAsPublished) {
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& c : cases()) {
        EXPECT_EQ(encode(c.result), c.json);
        // Each expected text is checked against the `OperationResult` schema.
        checks.push_back({"OperationResult", "", c.json});
    }
    // The validator receives the canonical form of the bundle.
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

// Two answers that must be rejected. One is a `read` outcome without `found`. The other is an
// `above_maximum` problem carrying `truncated`, a member only `below_minimum` carries in the valid
// cases. Each must be named somewhere in the report.
TEST(SettingsResults, AnAnswerWithAMemberMissingIsCaughtByTheContract) {
    const auto failures = tessal_test::contract_failures(
        tessal_platform::json::canonical(contract::bundle()),
        {{"OperationResult", "", R"({"op":"settings.read_card","outcome":{"outcome":"read"}})"},
         {"OperationResult", "", R"({"op":"settings.chord","outcome":{"outcome":"refused","problem":{"reason":"above_maximum","truncated":"17"}}})"}});
    // A substring search is used, so the test relies only on the report naming the operation, not
    // on its exact wording.
    EXPECT_NE(failures.find("settings.read_card"), std::string::npos) << failures;
    EXPECT_NE(failures.find("above_maximum"), std::string::npos) << failures;
}

// Pins the parts of the request schemas that a client builds against: required members, property
// counts, descriptions, and the shapes of `Profile`, `Ratio`, `ValueText` and `SettingKey`.
TEST(SettingsSchema, RequestsAsTheClientSendsThem) {
    EXPECT_EQ(branch("Operation", "settings.open")["required"], Value::array({"op"}));
    EXPECT_EQ(branch("Operation", "settings.preview")["required"], Value::array({"op", "sha256", "profile"}));
    EXPECT_EQ(branch("Operation", "settings.read_card")["required"], Value::array({"op", "volume"}));
    // The catalog request has exactly one property.
    EXPECT_EQ(branch("Operation", "settings.catalog")["properties"].size(), 1u);
    // `size()` counts bytes, so this pins the description's exact text length.
    EXPECT_EQ(branch("Operation", "settings.read_card")["description"].get<std::string>().size(), 119u);
    // The property carries both a `$ref` and its own description; the comparison is with the whole
    // object.
    EXPECT_EQ(branch("Operation", "settings.preview")["properties"]["profile"],
              (Value{{"$ref", "#/$defs/Profile"}, {"description", "The keys to change; it names only those."}}));
    // A profile holds at most 16 entries, the same bound as the catalog's keys.
    EXPECT_EQ(def("Profile"),
              (Value{{"type", "array"}, {"items", {{"$ref", "#/$defs/ProfileEntry"}}}, {"maxItems", 16}}));
    // These bounds match `ratio_text`'s output: `"0.06250"` is 7 characters and `"-16.00000"` is
    // 9.
    EXPECT_EQ(def("Ratio"), (Value{{"type", "string"},
                                   {"minLength", 7},
                                   {"maxLength", 9},
                                   {"pattern", "^-?[0-9]{1,2}\\.[0-9]{5}$"}}));
    // This character class runs from space to tilde (0x20–0x7E), the range `ValueText::valid`
    // accepts.
    EXPECT_EQ(def("ValueText")["pattern"], "^[ -~]*$");
    EXPECT_EQ(def("ProfileEntry")["required"], Value::array({"key", "value"}));
    // Index 1 is the `ChordFrom` branch that takes an entry, a semitone count and a direction.
    EXPECT_EQ(def("ChordFrom")["oneOf"][1]["required"], Value::array({"entry", "semitones", "direction"}));
    EXPECT_EQ(def("ChordFrom")["oneOf"][1]["properties"]["semitones"],
              (Value{{"type", "integer"}, {"format", "int32"}, {"description", "The count, \u221248 to 48."}}));
    // `ASSERT_EQ` stops the test before `keys[11]` is indexed if the count is not twelve.
    const auto& keys = def("SettingKey")["oneOf"];
    ASSERT_EQ(keys.size(), 12u);
    // The first branch is `vsop` and the last is `mcr3`, the same order as `setting_key_schema`
    // lists them and `options_text` writes them.
    EXPECT_EQ(keys[0], (Value{{"type", "string"}, {"const", "vsop"}, {"description", "Varispeed option."}}));
    EXPECT_EQ(keys[11]["const"], "mcr3");
}

// Pins the parts of the answer schemas that a client parses against.
TEST(SettingsSchema, AnswersAsTheClientReadsThem) {
    // Index 2 is the origin branch requiring `snapshot`, the shape the `snapshot_origin` case
    // writes.
    EXPECT_EQ(def("FileOrigin")["oneOf"][2]["description"].get<std::string>().size(), 172u);
    EXPECT_EQ(def("FileOrigin")["oneOf"][2]["required"], Value::array({"origin", "card", "snapshot", "read_at_unix_s"}));
    EXPECT_EQ(def("ChordProblem")["oneOf"][5]["description"], "A semitone count outside \u221248\u202648.");
    // Worked count: the text is 32 characters, but `size()` counts UTF-8 bytes. The minus sign
    // (U+2212) and the ellipsis (U+2026) each take 3 bytes, which gives 36.
    EXPECT_EQ(def("ChordProblem")["oneOf"][5]["description"].get<std::string>().size(), 36u);
    // The description contains a literal newline, and it is compared exactly.
    EXPECT_EQ(def("CardRead")["description"],
              "What reading the card's settings file found (`settings.read_card`, ST2). Only `read` changes\n"
              "what `settings.open` gives.");
    // Index 3 is the `file` state. Its eight required members appear in the same order as the
    // expected JSON in the two file cases.
    EXPECT_EQ(def("OpenFile")["oneOf"][3]["required"],
              Value::array({"state", "sha256", "size", "header", "firmware", "unknown_lines", "settings", "origin"}));
    // A header holds at most 8 fields.
    EXPECT_EQ(def("OpenFile")["oneOf"][3]["properties"]["header"],
              (Value{{"type", "array"},
                     {"items", {{"$ref", "#/$defs/Detail"}}},
                     {"maxItems", 8},
                     {"description", "The header's blank-separated fields, as written."}}));
    // Index 0 is the `choice` kind. Its `max` is bounded as a `uint8`, 0 to 255.
    EXPECT_EQ(def("KeyKind")["oneOf"][0]["properties"]["max"],
              (Value{{"type", "integer"},
                     {"format", "uint8"},
                     {"minimum", 0},
                     {"maximum", 255},
                     {"description", "The largest accepted digit."}}));
    // Index 5 is the branch with `lines`, as `duplicate_key_in_file` carries in the refused
    // preview case. Its line numbers are non-negative `uint32` values.
    EXPECT_EQ(def("EntryProblem")["oneOf"][5]["properties"]["lines"]["items"],
              (Value{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}));
    // A refused preview lists at most 32 issues.
    EXPECT_EQ(def("Previewed")["oneOf"][1]["properties"]["issues"]["maxItems"], 32);
    // The required list matches the member order that `write` emits for a catalog.
    EXPECT_EQ(branch("OperationResult", "settings.catalog")["required"],
              Value::array({"op", "firmware", "groups", "keys", "profiles"}));
    EXPECT_EQ(branch("OperationResult", "settings.catalog")["properties"]["profiles"]["maxItems"], 4);
}

}  // namespace settings_result_test
