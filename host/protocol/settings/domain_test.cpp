// The settings domain's answers that read no card: the catalog, chord
// conversions, and the open and preview answers for each kind of source.
#include "host/protocol/settings/domain.hpp"

#include "host/protocol/settings/testing/options_text.hpp"
#include "morphagene/settings/catalog.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace settings_domain_test {

using namespace tessal_host::protocol::settings;
using namespace tessal_host;
using samples::options_text;

namespace {

// The origin every file-backed test uses: a card label, no second field, and a read time of
// 1700000000, which comes back as `read_at_unix_s` in missing-file and opened-file answers.
const card_file::CardOrigin card_origin{text::Detail::lossy("MGCARD"), std::nullopt, 1700000000};

// Preview requests name the digest of the bytes they expect, and expected `sha256_after` strings
// are built from this same helper, so both sides hash the same way.
std::string sha256(const std::string& bytes) { return tessal_platform::sha256_hex(bytes); }

// Runs a chord conversion and encodes it as a full `settings.chord` frame, so each case compares
// the exact wire text, refusals included.
std::string chord_json(const ChordFrom& from) {
    auto outcome = chord(from);
    EXPECT_TRUE(outcome);
    return encode(result::Chord{*outcome});
}

// Only wire-level text validity is checked here; the tests pass values such as "x" or "9" that the
// domain itself refuses later.
wire::ValueText value(const std::string& s) { return *wire::ValueText::make(s); }

// Entries keep the given order and any duplicates, which the refusal tests rely on to see issues
// reported in entry order.
op::Preview preview_of(const std::string& digest, std::vector<std::pair<const char*, std::string>> entries) {
    op::Preview p{*text::Digest::make(digest), {}, std::nullopt};
    for (const auto& [key, v] : entries) p.profile.entries.push_back({*wire::SettingKey::from_name(key), value(v)});
    return p;
}

// Encodes a preview as a full `settings.preview` frame; a file-level or entry-level refusal still
// counts as an answer here.
std::string preview_json(const source::Source& source, const op::Preview& request) {
    auto answer = preview(source, request);
    EXPECT_TRUE(answer);
    return encode(result::Preview{*answer});
}

// Encodes an open answer as a full `settings.open` frame, whatever state the source is in.
std::string open_json(const source::Source& source) {
    auto answer = open(source);
    EXPECT_TRUE(answer);
    return encode(result::Open{*answer});
}

}  // namespace

// Twelve keys in four groups: nine choice keys with a max of 1 or 2, three chord keys sharing one
// range, and a `firmware_defaults` profile that lists each key's default.
TEST(SettingsDomain, TheCatalogOfMg204) {
    auto answer = catalog();
    ASSERT_TRUE(answer);
    const std::string json = encode(*answer);
    EXPECT_EQ(json,
              R"({"op":"settings.catalog","firmware":"MG204","groups":["playback","recording","organize_and_cv","morph_chord"],"keys":[)"
              R"({"key":"vsop","group":"playback","kind":{"kind":"choice","max":2,"default":0}},)"
              R"({"key":"pmod","group":"playback","kind":{"kind":"choice","max":2,"default":0}},)"
              R"({"key":"ckop","group":"playback","kind":{"kind":"choice","max":2,"default":0}},)"
              R"({"key":"gnsm","group":"playback","kind":{"kind":"choice","max":1,"default":0}},)"
              R"({"key":"inop","group":"recording","kind":{"kind":"choice","max":1,"default":0}},)"
              R"({"key":"rsop","group":"recording","kind":{"kind":"choice","max":1,"default":0}},)"
              R"({"key":"omod","group":"organize_and_cv","kind":{"kind":"choice","max":1,"default":0}},)"
              R"({"key":"pmin","group":"organize_and_cv","kind":{"kind":"choice","max":1,"default":0}},)"
              R"({"key":"cvop","group":"organize_and_cv","kind":{"kind":"choice","max":1,"default":0}},)"
              R"({"key":"mcr1","group":"morph_chord","kind":{"kind":"chord","min_hundred_thousandths":6250,"max_hundred_thousandths":1600000,"max_semitones":48,"default":"2.00000"}},)"
              R"({"key":"mcr2","group":"morph_chord","kind":{"kind":"chord","min_hundred_thousandths":6250,"max_hundred_thousandths":1600000,"max_semitones":48,"default":"1.50000"}},)"
              R"({"key":"mcr3","group":"morph_chord","kind":{"kind":"chord","min_hundred_thousandths":6250,"max_hundred_thousandths":1600000,"max_semitones":48,"default":"1.33333"}}],)"
              R"("profiles":[{"id":"firmware_defaults","entries":[{"key":"vsop","value":"0"},{"key":"pmod","value":"0"},)"
              R"({"key":"ckop","value":"0"},{"key":"gnsm","value":"0"},{"key":"inop","value":"0"},{"key":"rsop","value":"0"},)"
              R"({"key":"omod","value":"0"},{"key":"pmin","value":"0"},{"key":"cvop","value":"0"},{"key":"mcr1","value":"2.00000"},)"
              R"({"key":"mcr2","value":"1.50000"},{"key":"mcr3","value":"1.33333"}]}]})");
}

// A default converts only in its exact catalog form: vsop's max is 2, so "3" fails; "00" is not
// canonical; the name is case-sensitive; a chord default needs five decimals, so "2.0" fails while
// "-0.06250" (the minimum magnitude, reversed) converts.
TEST(SettingsDomain, ACatalogEntryThatDoesNotConvertIsNoKeyInfo) {
    using tessal_morphagene::options::profile::CatalogEntry;
    using tessal_morphagene::options::profile::Group;
    const auto& firmware = tessal_morphagene::settings::catalog::MG204;
    EXPECT_TRUE(key_info(CatalogEntry{"vsop", "2", Group::Playback}, firmware));
    EXPECT_FALSE(key_info(CatalogEntry{"vsop", "3", Group::Playback}, firmware));
    EXPECT_FALSE(key_info(CatalogEntry{"vsop", "00", Group::Playback}, firmware));
    EXPECT_FALSE(key_info(CatalogEntry{"VSOP", "0", Group::Playback}, firmware));
    EXPECT_FALSE(key_info(CatalogEntry{"mcr1", "2.0", Group::MorphChord}, firmware));
    EXPECT_TRUE(key_info(CatalogEntry{"mcr1", "-0.06250", Group::MorphChord}, firmware));
}

// Three kinds of input reach one outcome: typed ratio text, semitones with a direction, and a
// stored hundred-thousandths magnitude given a direction.
TEST(SettingsDomain, ChordConversions) {
    using wire::Direction;
    const auto typed = [](const char* text) { return chord_from::Ratio{value(text)}; };
    const auto accepted = [](const char* ratio, const char* direction, const char* placement) {
        return std::string(R"({"op":"settings.chord","outcome":{"outcome":"accepted","ratio":")") + ratio +
               R"(","direction":")" + direction + R"(","placement":)" + placement + "}}";
    };
    const auto refused = [](const char* problem) {
        return std::string(R"({"op":"settings.chord","outcome":{"outcome":"refused","problem":)") + problem + "}}";
    };
    // A comma counts as a decimal point. Spaces are trimmed and the text is truncated, not
    // rounded: "-2.000009" becomes -2.00000, an exact octave reversed. "-0,0624999" truncates to
    // -0.06249, below 0.06250. Five semitones give 1.33484, and -48 gives 0.06250 shown as
    // -0.06250 reversed. Both 49 and the lowest int are refused. A direction entry keeps the
    // magnitude and applies the given direction, so -150000 forward is 1.50000.
    const std::pair<ChordFrom, std::string> cases[] = {
        {typed("1,5"), accepted("1.50000", "forward", R"({"kind":"between","semitones":7,"cents":2})")},
        {typed("1.5"), accepted("1.50000", "forward", R"({"kind":"between","semitones":7,"cents":2})")},
        {typed("  -2.000009 "), accepted("-2.00000", "reverse", R"({"kind":"exact","semitones":12})")},
        {typed("0.06249"), refused(R"({"reason":"below_minimum","truncated":"0.06249"})")},
        {typed("-0,0624999"), refused(R"({"reason":"below_minimum","truncated":"-0.06249"})")},
        {typed("16.00001"), refused(R"({"reason":"above_maximum"})")},
        {typed("1.2.3"), refused(R"({"reason":"not_a_number"})")},
        {typed("x"), refused(R"({"reason":"not_a_number"})")},
        {typed("   "), refused(R"({"reason":"empty"})")},
        {typed(""), refused(R"({"reason":"empty"})")},
        {chord_from::Semitones{49, Direction::forward}, refused(R"({"reason":"semitones_out_of_range"})")},
        {chord_from::Semitones{-2147483647 - 1, Direction::reverse}, refused(R"({"reason":"semitones_out_of_range"})")},
        {chord_from::Semitones{5, Direction::forward}, accepted("1.33484", "forward", R"({"kind":"exact","semitones":5})")},
        {chord_from::Semitones{-48, Direction::reverse}, accepted("-0.06250", "reverse", R"({"kind":"exact","semitones":-48})")},
        {chord_from::Semitones{0, Direction::forward}, accepted("1.00000", "forward", R"({"kind":"exact","semitones":0})")},
        {chord_from::Direction{{150000}, Direction::reverse},
         accepted("-1.50000", "reverse", R"({"kind":"between","semitones":7,"cents":2})")},
        {chord_from::Direction{{-150000}, Direction::forward},
         accepted("1.50000", "forward", R"({"kind":"between","semitones":7,"cents":2})")},
        {chord_from::Direction{{-1600000}, Direction::reverse},
         accepted("-16.00000", "reverse", R"({"kind":"exact","semitones":48})")},
    };
    // Each case must encode to exactly the expected frame, so field order and number formatting
    // are checked too.
    for (const auto& [from, want] : cases) EXPECT_EQ(chord_json(from), want);
}

TEST(SettingsDomain, AFileIsDescribedKeyByKey) {
    // A sample settings file: a header line, twelve known keys, and one line the engine does not
    // recognize.
    const std::string bytes = options_text(11, "1");
    auto answer = opened(bytes, card_origin);
    ASSERT_TRUE(answer);
    const auto* file = std::get_if<wire::open_file::File>(&*answer);
    ASSERT_TRUE(file);
    // The digest and size describe the raw bytes as given, so a later preview can be checked
    // against this exact file.
    EXPECT_EQ(file->sha256.str(), sha256(bytes));
    EXPECT_EQ(file->size, bytes.size());
    ASSERT_EQ(file->header.size(), 8u);  // of eleven fields
    EXPECT_EQ(file->header[1].str(), "45875");
    EXPECT_EQ(file->header[7].str(), "7");
    EXPECT_EQ(file->firmware, 204u);
    EXPECT_EQ(file->unknown_lines, 1u);
    ASSERT_EQ(file->settings.size(), 12u);
    std::string order;
    for (const auto& s : file->settings) order += std::string(s.key.name()) + " ";
    EXPECT_EQ(order, "vsop pmod ckop gnsm inop rsop omod pmin cvop mcr1 mcr2 mcr3 ");
    EXPECT_EQ(file->settings[0].current, (wire::CurrentValue{wire::current_value::Value{3, text::Detail::lossy("1")}}));
    EXPECT_EQ(file->settings[11].current,
              (wire::CurrentValue{wire::current_value::Value{14, text::Detail::lossy("1.33333")}}));
    EXPECT_EQ(file->origin, (wire::FileOrigin{wire::file_origin::Card{text::Detail::lossy("MGCARD"), 1700000000}}));
}

TEST(SettingsDomain, WhatAFileHoldsForAKeyThatIsNotAPlainValue) {
    std::string bytes = "1 2 3\nvsop \"1\\\nckop 7\nMCR1 2.00000\n";
    for (int i = 0; i < 10; ++i) bytes += "pmod 1\n";
    const std::string json = open_json(source::kind::File{bytes, card_origin});
    EXPECT_NE(json.find(R"({"key":"vsop","current":{"status":"invalid","line":2,"text":"\"1\\","problem":"malformed"}})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"({"key":"pmod","current":{"status":"duplicate","lines":[5,6,7,8,9,10,11,12]}})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"({"key":"ckop","current":{"status":"invalid","line":3,"text":"7","problem":"out_of_range"}})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"({"key":"mcr1","current":{"status":"ambiguous","line":4}})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"({"key":"gnsm","current":{"status":"absent"}})"), std::string::npos) << json;
}

TEST(SettingsDomain, OpenAnswersForEachSource) {
    // With no source there is only a state, and a missing file echoes the card origin it was
    // looked for on.
    EXPECT_EQ(open_json(source::kind::None{}), R"({"op":"settings.open","file":{"state":"none"}})");
    EXPECT_EQ(open_json(source::kind::Missing{card_origin}),
              R"({"op":"settings.open","file":{"state":"missing","origin":{"origin":"card","card":"MGCARD","read_at_unix_s":1700000000}}})");
    std::string large = options_text();
    // Newline padding changes only the size. A file of exactly `card_file::most_held_bytes` bytes
    // is already too large, while 65,536 bytes still reads as a file.
    large.resize(card_file::most_held_bytes, '\n');
    EXPECT_EQ(open_json(source::kind::File{large, card_origin}),
              R"({"op":"settings.open","file":{"state":"unreadable","reason":"too_large"}})");
    large.resize(65'536);
    EXPECT_NE(open_json(source::kind::File{large, card_origin}).find(R"("state":"file")"), std::string::npos);
    EXPECT_EQ(open_json(source::kind::File{"vsop 1\n", card_origin}),
              R"({"op":"settings.open","file":{"state":"unreadable","reason":"missing_header"}})");
    EXPECT_EQ(open_json(source::kind::File{"", card_origin}),
              R"({"op":"settings.open","file":{"state":"unreadable","reason":"missing_header"}})");
}

// With no entries, the digest after equals the one before, there are no rows, all twelve settings
// are untouched, and no bytes are replaced or written.
TEST(SettingsDomain, APreviewOfAnEmptyProfileChangesNothing) {
    const std::string bytes = options_text();
    EXPECT_EQ(preview_json(source::kind::File{bytes, card_origin}, preview_of(sha256(bytes), {})),
              R"({"op":"settings.preview","preview":{"outcome":"diff","sha256_after":")" + sha256(bytes) +
                  R"(","size_before":)" + std::to_string(bytes.size()) + R"(,"size_after":)" +
                  std::to_string(bytes.size()) +
                  R"(,"rows":[],"untouched_settings":12,"unknown_lines":1,"bytes_replaced":0,"bytes_written":0}})");
}

// Rows follow the file's line order (vsop 3, pmod 9, mcr2 13) rather than the request's order.
// pmod, written with its current value, still gets a row with `changed` false and counts as named,
// so 12 − 3 = 9 stay untouched.
TEST(SettingsDomain, APreviewGivesARowPerNamedKeyInFileOrder) {
    const std::string bytes = options_text();
    std::string patched = bytes;
    // The expected result is patched by hand. Its digest must equal `sha256_after`, so the
    // preview's edits must match these byte for byte.
    patched.replace(patched.find("mcr2 1.50000"), 12, "mcr2 -1.50000");
    patched.replace(patched.find("vsop 0"), 6, "vsop 2");
    const std::string json = preview_json(source::kind::File{bytes, card_origin},
                                          preview_of(sha256(bytes), {{"mcr2", "-1.50000"}, {"pmod", "0"}, {"vsop", "2"}}));
    // Only changed values count toward the byte totals. "0" and "1.50000" replaced is 8 bytes; "2"
    // and "-1.50000" written is 9 bytes. The file therefore grows by one byte.
    EXPECT_EQ(json, R"({"op":"settings.preview","preview":{"outcome":"diff","sha256_after":")" + sha256(patched) +
                        R"(","size_before":)" + std::to_string(bytes.size()) + R"(,"size_after":)" +
                        std::to_string(patched.size()) + R"(,"rows":[)"
                        R"({"key":"vsop","line":3,"before":"0","after":"2","changed":true},)"
                        R"({"key":"pmod","line":9,"before":"0","after":"0","changed":false},)"
                        R"({"key":"mcr2","line":13,"before":"1.50000","after":"-1.50000","changed":true}],)"
                        R"("untouched_settings":9,"unknown_lines":1,"bytes_replaced":8,"bytes_written":9}})");
}

// A file-level problem is reported alone: the bad entries (vsop out of range, vsop repeated)
// produce no entry issues once the file itself is refused.
TEST(SettingsDomain, APreviewRefusedForTheFileHoldsThatProblemAlone) {
    const std::string bytes = options_text();
    const auto bad_entries = std::vector<std::pair<const char*, std::string>>{{"vsop", "9"}, {"vsop", "x"}};
    const auto file_issue = [](const char* problem) {
        return std::string(R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":")") +
               problem + R"("}]}})";
    };
    // A digest other than the file's own makes the request `stale`.
    EXPECT_EQ(preview_json(source::kind::File{bytes, card_origin}, preview_of(std::string(64, '0'), bad_entries)),
              file_issue("stale"));
    std::string large = bytes;
    large.resize(card_file::most_held_bytes, '\n');
    // The digest matches here, so the refusal comes from the size limit alone.
    EXPECT_EQ(preview_json(source::kind::File{large, card_origin}, preview_of(sha256(large), bad_entries)),
              file_issue("too_large"));
    EXPECT_EQ(preview_json(source::kind::File{"x\n", card_origin}, preview_of(sha256("x\n"), {})),
              file_issue("missing_header"));
    // Both a missing source and a file missing from the card refuse as `no_file`, whatever the
    // entries say.
    EXPECT_EQ(preview_json(source::kind::None{}, preview_of(sha256(bytes), {})), file_issue("no_file"));
    EXPECT_EQ(preview_json(source::kind::Missing{card_origin}, preview_of(sha256(bytes), bad_entries)),
              file_issue("no_file"));
}

TEST(SettingsDomain, APreviewRefusedForItsEntriesNamesEachInEntryOrder) {
    std::string bytes = "1 2 3\nvsop 0\nmcr1 2.00000 junk\n";
    for (int i = 0; i < 10; ++i) bytes += "pmod 1\n";
    const std::string json =
        preview_json(source::kind::File{bytes, card_origin},
                     preview_of(sha256(bytes), {{"gnsm", "1"},
                                                {"vsop", "3"},
                                                {"pmod", "2"},
                                                {"vsop", "1"},
                                                {"mcr1", "1.5"},
                                                {"mcr1", "1.00000"},
                                                {"ckop", "0"}}));
    EXPECT_EQ(json, R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[)"
                    R"({"scope":"entry","key":"gnsm","problem":{"problem":"key_absent"}},)"
                    R"({"scope":"entry","key":"vsop","problem":{"problem":"out_of_range"}},)"
                    R"({"scope":"entry","key":"pmod","problem":{"problem":"duplicate_key_in_file","lines":[4,5,6,7,8,9,10,11]}},)"
                    R"({"scope":"entry","key":"vsop","problem":{"problem":"duplicate_entry"}},)"
                    R"({"scope":"entry","key":"mcr1","problem":{"problem":"malformed"}},)"
                    R"({"scope":"entry","key":"mcr1","problem":{"problem":"duplicate_entry"}},)"
                    R"({"scope":"entry","key":"ckop","problem":{"problem":"key_absent"}}]}})");
}

}  // namespace settings_domain_test
