/*
 * Google Test checks for the `return` domain's wire format. The tests pin the exact JSON text of
 * change rows and row details, which request objects read_operation accepts, how answers encode,
 * and how the contract bundle files the row definitions. A last test fuzzes requests. The helpers
 * d and written shorten building text values and rendering row values to a string.
 */
#include "host/contract.hpp"
#include "host/protocol/returns/wire.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tessal_host::protocol::returns::returns_wire_test {
namespace {

namespace json = tessal_platform::json;

// Builds a Detail through lossy, which the test expects to carry plain ASCII such as "mg1.wav"
// through unchanged.
text::Detail d(std::string_view s) { return text::Detail::lossy(s); }

// Renders any value that has a rows::write overload into a fresh string, so tests can compare its
// exact text.
template <class T>
std::string written(const T& value) {
    std::string out;
    rows::Writer w(out);
    rows::write(w, value);
    return out;
}

// Only some members are set; the expected text shows the defaults for the rest, such as
// "unsettled":false and "settings":{"state":"not_compared"}. The comparison pins every member's
// name and position.
TEST(ReturnRows, TheRowAndItsDetailAreWrittenExactlyAsPublished) {
    rows::ChangeRow row;
    row.index = 0;
    row.can_play_before = true;
    row.can_play_after = true;
    row.path = d("mg1.wav");
    row.file = rows::FileKind::slot;
    row.slot = 1;
    row.status = rows::RowStatus::changed;
    row.writer = {rows::WriterKind::module, {rows::Evidence::fresh_recording}};
    row.audio = rows::audio::Appended{480, 960};
    row.boundaries_added_count = 1;
    row.labels = rows::labels::Same{};
    row.layout = true;
    row.splice_count = 2;
    EXPECT_EQ(written(row),
              R"({"index":0,"can_play_before":true,"can_play_after":true,"path":"mg1.wav","file":"slot","slot":1,"status":"changed","unsettled":false,"writer":{"kind":"module","evidence":["fresh_recording"]},"audio":{"change":"appended","before":480,"after":960},"boundaries_removed_count":0,"boundaries_added_count":1,"labels":{"change":"same"},"layout":true,"settings":{"state":"not_compared"},"moved_from":{"kind":"none"},"moved_to":{"kind":"none"},"previous_gone":false,"copy_of":{"kind":"none"},"splice_count":2,"mac_sidecar":false,"unreadable":{"side":"none"},"damage":"none"})");

    // The aggregate is filled by position: index 0, rate 48000, no removed boundaries, one added
    // boundary at 480, two splices, then splice_count 2 and kept_splice_count 2. The expected text
    // shows the same values under their names.
    rows::RowDetail detail{0, 48000, {}, {480},
                           {{0, 480, rows::identity::Kept{0}, d("loop")}, {480, 960, rows::identity::NewAudio{}, d("loop")}},
                           2, 2};
    EXPECT_EQ(written(detail),
              R"({"index":0,"rate":48000,"boundaries_removed":[],"boundaries_added":[480],"splices":[{"start":0,"end":480,"identity":{"kind":"kept","from":0},"name":"loop"},{"start":480,"end":960,"identity":{"kind":"new_audio"},"name":"loop"}],"splice_count":2,"kept_splice_count":2})");
}

TEST(ReturnRows, SettingsJoinedSplicesAndCopiesKeepTheirMemberOrder) {
    rows::ChangeRow row;
    row.path = d("options.txt");
    row.file = rows::FileKind::settings;
    // Filled by position: header_before "1 0", header_after "2 0", loaded_reel true, header_other
    // false, one change to "vsop" from absent to "4", change_count 70, other_lines 1, line_endings
    // false.
    row.settings = rows::settings::Compared{
        d("1 0"), d("2 0"), true, false, {{d("vsop"), rows::setting_value::Absent{}, rows::setting_value::Value{d("4")}}},
        70, 1, false};
    row.copy_of = rows::copy::OtherCard{d("TAPES"), d("mg3.wav")};
    row.unreadable = rows::unreadable::After{rows::UnreadableReason::markers_incomplete};
    row.damage = rows::RowDamage::cut_to_header;
    const auto text = written(row);
    // Each check searches for a fragment rather than the whole text, so each one pins only the
    // order of members inside that fragment.
    EXPECT_NE(text.find(R"("settings":{"state":"compared","header_before":"1 0","header_after":"2 0","loaded_reel":true,"header_other":false,"changes":[{"key":"vsop","before":{"state":"absent"},"after":{"state":"value","text":"4"}}],"change_count":70,"other_lines":1,"line_endings":false})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("copy_of":{"kind":"other_card","card":"TAPES","path":"mg3.wav"})"), std::string::npos);
    EXPECT_NE(text.find(R"("unreadable":{"side":"after","reason":"markers_incomplete"},"damage":"cut_to_header"})"),
              std::string::npos);
    rows::RowDetail detail;
    detail.splices = {{1, 2, rows::identity::Joined{3, 5}, d("")}};
    EXPECT_NE(written(detail).find(R"("identity":{"kind":"joined","first":3,"last":5})"), std::string::npos);
}

struct ReadCase {
    std::string_view name;
    std::string_view json;
    bool accepted;
};

// Every request is checked for exact acceptance. The op must be a string in exactly the right
// case, no extra members are allowed, digests must be 64 characters in lowercase, and jobs and
// slots must fit their ranges. The "how" member accepts "source", 1, or an object whose only
// member is "source" with a null or empty-object value.
TEST(ReturnRequests, TheReaderTakesObjectsWithATextTagAndExactlyTheirMembers) {
    const std::string h(64, 'a');
    const std::string H(64, 'A');
    // Replaces only the first occurrence of from, so applying it twice with "B" fills "before"
    // first and "after" second. The text must contain from.
    const auto with = [](std::string s, std::string_view from, std::string_view to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string extract = R"({"op":"return.extract","before":"B","after":"B","slot":SLOT})";
    const std::string import = R"({"before":"B","after":"B","slot":1,"at":{"session":1,"reel":1,"revision":1},"how":HOW,"op":"return.import"})";
    struct Case {
        std::string name;
        std::string json;
        bool accepted;
    };
    // The boundary cases are a job of 4294967295, which is accepted, and 4294967296, which is
    // refused; slot 255 is accepted and 256 refused. A slot given as 1.5 or -1 is also refused.
    std::vector<Case> cases = {
        {"snapshots", R"({"op":"return.snapshots"})", true},
        {"snapshots with a member", R"({"op":"return.snapshots","x":1})", false},
        {"op in capitals", R"({"op":"Return.snapshots"})", false},
        {"op with a trailing space", R"({"op":"return.snapshots "})", false},
        {"a numeric tag", R"({"op":3})", false},
        {"the array form", R"(["return.snapshots"])", false},
        {"capture", with(R"({"op":"return.capture","volume":"V"})", "V", h), true},
        {"a volume in capitals", with(R"({"op":"return.capture","volume":"V"})", "V", H), false},
        {"a volume of 63", with(R"({"op":"return.capture","volume":"V"})", "V", h.substr(1)), false},
        {"a volume of 65", with(R"({"op":"return.capture","volume":"V"})", "V", h + "a"), false},
        {"job 0", R"({"op":"return.status","job":0})", true},
        {"the largest job", R"({"op":"return.capture_cancel","job":4294967295})", true},
        {"a job past 32 bits", R"({"op":"return.import_status","job":4294967296})", false},
        {"slot 0", with(with(with(extract, "SLOT", "0"), "B", h), "B", h), true},
        {"slot 255", with(with(with(extract, "SLOT", "255"), "B", h), "B", h), true},
        {"slot 256", with(with(with(extract, "SLOT", "256"), "B", h), "B", h), false},
        {"slot -1", with(with(with(extract, "SLOT", "-1"), "B", h), "B", h), false},
        {"slot 1.5", with(with(with(extract, "SLOT", "1.5"), "B", h), "B", h), false},
        {"how source", with(with(with(import, "HOW", R"("source")"), "B", h), "B", h), true},
        {"how 1", with(with(with(import, "HOW", "1"), "B", h), "B", h), true},
        {"how as an object", with(with(with(import, "HOW", R"({"source":null})"), "B", h), "B", h), true},
        {"how Source", with(with(with(import, "HOW", R"("Source")"), "B", h), "B", h), false},
        {"how 2", with(with(with(import, "HOW", "2"), "B", h), "B", h), false},
        {"how with a value", with(with(with(import, "HOW", R"({"source":1})"), "B", h), "B", h), false},
        {"compare, op last", with(with(R"({"before":"B","after":"B","first":300,"op":"return.compare"})", "B", h), "B", h),
         true},
        {"compare without first", with(with(R"({"op":"return.compare","before":"B","after":"B"})", "B", h), "B", h),
         false},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.json);
        // Every case must first parse as JSON, so a refusal here comes from read_operation and not
        // from the parser.
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(wire::read_operation(*value).has_value(), c.accepted) << c.name;
    }
    // An empty object as the value of "source" is read the same as null: the parsed import's how
    // is source.
    auto how = json::parse(with(with(with(import, "HOW", R"({"source":{}})"), "B", h), "B", h));
    auto read = wire::read_operation(*how);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<wire::op::Import>(*read).how, wire::ReturnImportHow::source);
}

// The expected strings show that "op" comes first in every answer. They also show that an outcome
// with no members is written as its tag alone, and that a default Snapshots answer writes an empty
// list and three zero counts.
TEST(ReturnResults, EveryAnswerBeginsWithItsOpAndOutcomesWithoutMembersCarryTheirTagAlone) {
    EXPECT_EQ(wire::encode(wire::result::Row{wire::row_outcome::NotFound{}}),
              R"({"op":"return.row","outcome":{"status":"not_found"}})");
    EXPECT_EQ(wire::encode(wire::result::Compare{wire::compare_outcome::DifferentCards{}}),
              R"({"op":"return.compare","outcome":{"status":"different_cards"}})");
    EXPECT_EQ(wire::encode(wire::result::Snapshots{}),
              R"({"op":"return.snapshots","snapshots":[],"older":0,"newer":0,"unreadable":0})");
    EXPECT_EQ(wire::encode(wire::result::Import{wire::import_start::Busy{}}),
              R"({"op":"return.import","outcome":{"outcome":"busy"}})");
    EXPECT_EQ(wire::encode(wire::result::CaptureCancel{false}), R"({"op":"return.capture_cancel","cancelled":false})");
    EXPECT_EQ(wire::encode(wire::result::Extract{wire::extract_outcome::Failed{d("The receipt named no digest."), 1}}),
              R"({"op":"return.extract","outcome":{"status":"failed","explanation":"The receipt named no digest.","published":1}})");
    // Only row_count and the record are set; the encoding writes "rows":[] beside "row_count":300,
    // because nothing checks one against the other.
    wire::Comparison empty;
    empty.row_count = 300;
    empty.tessal_record = wire::TessalRecord::partial;
    EXPECT_EQ(wire::encode(wire::result::Compare{wire::compare_outcome::Compared{empty}}),
              R"({"op":"return.compare","outcome":{"status":"compared","comparison":{"rows":[],"row_count":300,"change_count":0,"bookkeeping":0,"before_partial":false,"after_partial":false,"tessal_record":"partial","other_cards_partial":false}}})");
}

// In every schema document whose "$defs" holds RowDetail, the splices items must refer to
// SpliceRow2, while SpliceRow stays defined in the same "$defs" alongside it.
TEST(ReturnContract, TheDomainsSpliceRowIsFiledAfterTheReelDomains) {
    const auto bundle = contract::bundle();
    const auto text = bundle.dump();
    ASSERT_NE(text.find(R"("SpliceRow2")"), std::string::npos);
    for (const auto& [name, document] : bundle["schemas"].items()) {
        if (!document.contains("$defs") || !document["$defs"].contains("RowDetail")) continue;
        EXPECT_EQ(document["$defs"]["RowDetail"]["properties"]["splices"]["items"]["$ref"], "#/$defs/SpliceRow2")
            << name;
        EXPECT_TRUE(document["$defs"].contains("SpliceRow")) << name;
    }
    // Texts with characters beyond ASCII reach the contract unchanged.
    for (std::string_view piece : {"2\u00b2\u00b3 frames", "1\u201332", "`mg1.wav`\u2026`mgw.wav`",
                                   "ADR 0018 \u00a75", "\\\"exported (verified)\\\""})
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

// Applies between one and four random edits to a valid seed request: replacing a character,
// erasing one to three characters, or inserting a character. Mutated texts that fail to parse as
// JSON are skipped. The fixed generator seed repeats the same 20000 rounds on every run, and the
// test requires at least one mutated text to still read as a request.
TEST(ReturnRequests, MutatedRequestsReadOrAreRefused) {
    const std::string h(64, 'b');
    const std::vector<std::string> seeds = {
        R"({"op":"return.import","before":")" + h + R"(","after":")" + h +
            R"(","slot":3,"at":{"session":1,"reel":2,"revision":3},"how":{"source":null}})",
        R"({"op":"return.compare","before":")" + h + R"(","after":")" + h + R"(","first":256})",
        R"({"op":"return.reference","snapshot":")" + h + R"("})",
        R"({"op":"return.snapshots"})",
    };
    const std::string alphabet = "{}[]\":,0123456789-.eE abcdefhnorstuvwxyz\\";
    std::mt19937 random(0x33);
    int read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        // The loop stops once the text is empty, because picking a position with random() %
        // text.size() needs at least one character.
        for (int edits = 1 + random() % 4; edits > 0 && !text.empty(); --edits) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = alphabet[random() % alphabet.size()]; break;
            // std::string::erase removes fewer characters when the count would pass the end, so
            // erasing near the end stays within the string.
            case 1: text.erase(at, 1 + random() % 3); break;
            default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            }
        }
        auto value = json::parse(text);
        if (!value) continue;
        if (wire::read_operation(*value)) ++read;
    }
    // Only requires that some mutations still read; refused texts simply count for nothing.
    EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace tessal_host::protocol::returns::returns_wire_test
