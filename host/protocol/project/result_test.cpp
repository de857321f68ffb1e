// Every project answer written byte for byte, and checked against the
// published contract by an independent validator; the contract's own texts
// where they hold a line feed or a section sign.
#include "host/protocol/project/result.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace project_result_test {

using namespace tessal_host::protocol::project;
using namespace tessal_host;
namespace json = tessal_platform::json;

namespace {

// Dereferences the result of `make` directly, so every string passed here must be one that
// `Label::make` accepts.
text::Label label(const std::string& s) { return *text::Label::make(s); }

// A result paired with the exact bytes it must encode to.
struct Case {
    OperationResult result;
    std::string json;
};

// The source counts of a document with no sources, spliced into the expected text of the cases
// that have none.
const std::string zero_counts = R"({"sources":0,"unchanged":0,"newer":0,"changed":0,"unavailable":0})";

// Covers all fifteen alternatives with edge values. These include 4294967295 for unsigned fields,
// empty labels, quotes and a backslash that must be escaped, and non-ASCII UTF-8 bytes that are
// written as they are.
std::vector<Case> cases() {
    using namespace wire;
    namespace ws = wire::sources;
    const Opened opened{label("Live set"), 9, 7, false, Previous::ended_unexpectedly, {3, 2, 1, 0, 1}, 2,
                        AutosaveFound::other_project, false};
    // The expected texts also pin which members are optional. `managed_audio` appears only on a
    // row where it is true, a recovery document carries `untitled`, and an untitled document has
    // no name.
    return {
        {result::State{{document::Untitled{false}, {}, autosave::None{}, 0, false}},
         R"({"op":"project.state","project":{"document":{"document":"untitled","unsaved":false},"sources":)" +
             zero_counts + R"(,"autosave":{"autosave":"none"},"job":0,"exporting":false}})"},
        {result::State{{document::Project{label("Take"), true, 4294967295u, 0}, {5, 2, 1, 1, 1},
                        autosave::Failed{reason::Disk{DiskStage::sync}}, 12, true}},
         R"({"op":"project.state","project":{"document":{"document":"project","name":"Take","unsaved":true,"saved":4294967295,"autosaved":0},)"
         R"("sources":{"sources":5,"unchanged":2,"newer":1,"changed":1,"unavailable":1},)"
         R"("autosave":{"autosave":"failed","reason":{"code":"disk","stage":"sync"}},"job":12,"exporting":true}})"},
        {result::State{{document::Recovery{label(""), 3, 5, true}, {}, autosave::Autosaved{5}, 0, false}},
         R"({"op":"project.state","project":{"document":{"document":"recovery","name":"","saved":3,"autosaved":5,"untitled":true},"sources":)" +
             zero_counts + R"(,"autosave":{"autosave":"autosaved","revision":5},"job":0,"exporting":false}})"},
        {result::Save{saved::Saved{label("a \"b\" \\ \xc3\xa9"), 2, true}},
         R"({"op":"project.save","outcome":{"outcome":"saved","name":"a \"b\" \\ )" "\xc3\xa9" R"(","revision":2,"left_autosave":true}})"},
        {result::Save{saved::Refused{Code::untitled}},
         R"({"op":"project.save","outcome":{"outcome":"refused","reason":{"code":"untitled"}}})"},
        {result::SaveAs{saved::Saved{label("Take"), 1, false}},
         R"({"op":"project.save_as","outcome":{"outcome":"saved","name":"Take","revision":1,"left_autosave":false}})"},
        {result::New{closed::Closed{false}},
         R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":false}})"},
        {result::New{closed::Refused{reason::Busy{77}}},
         R"({"op":"project.new","outcome":{"outcome":"refused","reason":{"code":"busy","job":77}}})"},
        {result::Open{start::Started{5}}, R"({"op":"project.open","outcome":{"outcome":"started","job":5}})"},
        {result::Recover{start::Refused{Code::no_recovery}},
         R"({"op":"project.recover","outcome":{"outcome":"refused","reason":{"code":"no_recovery"}}})"},
        {result::Collect{start::Started{6}}, R"({"op":"project.collect","outcome":{"outcome":"started","job":6}})"},
        {result::Search{start::Started{7}}, R"({"op":"project.search","outcome":{"outcome":"started","job":7}})"},
        {result::Relink{start::Started{8}}, R"({"op":"project.relink","outcome":{"outcome":"started","job":8}})"},
        {result::Accept{start::Started{9}}, R"({"op":"project.accept","outcome":{"outcome":"started","job":9}})"},
        {result::Sources{0, 3, {}}, R"({"op":"project.sources","total":0,"start":3,"rows":[]})"},
        {result::Sources{2, 0,
                         {{1, label("kick.wav"), false, ws::SourceStorage::referenced, ws::SourceCheck::unchecked, 0,
                           label("")},
                          {4294967295u, label("b.wav"), true, ws::SourceStorage::included,
                           ws::SourceCheck::newer_version, 2, label("b copy.wav")}}},
         R"({"op":"project.sources","total":2,"start":0,"rows":[)"
         R"({"source":1,"name":"kick.wav","storage":"referenced","check":"unchecked","found":0,"found_name":""},)"
         R"({"source":4294967295,"name":"b.wav","managed_audio":true,"storage":"included","check":"newer_version","found":2,"found_name":"b copy.wav"}]})"},
        {result::Job{state::Running{0, 0}}, R"({"op":"project.job","state":{"state":"running","done":0,"total":0}})"},
        {result::Job{state::Finished{outcome::Opened{opened}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"opened","opened":{"name":"Live set","revision":9,"saved":7,"recovered":false,"previous":"ended_unexpectedly",)"
         R"("sources":{"sources":3,"unchanged":2,"newer":1,"changed":0,"unavailable":1},"removed_partials":2,"autosave":"other_project","untitled":false}}}})"},
        {result::Job{state::Finished{outcome::Discarded{}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"discarded"}}})"},
        {result::Job{state::Finished{outcome::RecoveryOffered{{label("Set"), 3, 4, Previous::closed}}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"recovery_offered","offer":{"name":"Set","saved":3,"autosaved":4,"previous":"closed"}}}})"},
        {result::Job{state::Finished{outcome::Collected{label("Set 2"), 3, false}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"collected","name":"Set 2","files":3,"parent_synced":false}}})"},
        {result::Job{state::Finished{outcome::Found{3, 5, 4294967295u, SearchBound::none}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"found","sources":3,"candidates":5,"files_seen":4294967295,"bound":"none"}}})"},
        {result::Job{state::Finished{outcome::Relinked{2}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"relinked","source":2}}})"},
        {result::Job{state::Finished{outcome::Accepted{2, false}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"accepted","source":2,"already_known":false}}})"},
        {result::Job{state::Finished{outcome::Refused{Code::stopped}}},
         R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"refused","reason":{"code":"stopped"}}}})"},
        {result::Job{state::Cancelled{}}, R"({"op":"project.job","state":{"state":"cancelled"}})"},
        {result::Job{state::Unknown{}}, R"({"op":"project.job","state":{"state":"unknown"}})"},
        {result::Cancel{false}, R"({"op":"project.cancel","cancelled":false})"},
        {result::Reels{{{3, label(""), 12, 960, true, {}}, {4, label("B"), 0, 0, false, {{label("Live"), 32}}}},
                       reels::removed::None{}},
         R"({"op":"project.reels","reels":[{"reel":3,"name":"","splices":12,"frames":960,"edited":true,"slots":[]},)"
         R"({"reel":4,"name":"B","splices":0,"frames":0,"edited":false,"slots":[{"set":"Live","slot":32}]}],"removed":{"removed":"none"}})"},
        {result::Reels{{}, reels::removed::Kept{4, label(""), 2}},
         R"({"op":"project.reels","reels":[],"removed":{"removed":"kept","reel":4,"name":"","count":2}})"},
        {result::Reel{reels::changed::Changed{5, 5}},
         R"({"op":"project.reel","outcome":{"outcome":"changed","edited":5,"reel":5}})"},
        {result::Reel{reels::changed::Refused{reels::ReelRefusal::last_reel}},
         R"({"op":"project.reel","outcome":{"outcome":"refused","reason":"last_reel"}})"},
    };
}

// One reason of each code, with members where the code has them.
std::vector<std::pair<wire::Reason, std::string>> reasons() {
    using namespace wire;
    std::vector<std::pair<Reason, std::string>> out;
    // Codes whose reasons carry members. The plain loop skips them, and each is covered with its
    // members in `with_members` below.
    const Code carry_members[] = {Code::busy,          Code::open_elsewhere,  Code::newer_schema,
                                  Code::unreadable,    Code::changed_on_disk, Code::source_place,
                                  Code::verify_failed, Code::not_collectable, Code::source_changed,
                                  Code::copy_mismatch, Code::disk};
    // Relies on the codes being numbered from 0 to `code_count - 1`, so that each cast names a
    // real code.
    for (std::size_t i = 0; i < code_count; ++i) {
        const auto code = static_cast<Code>(i);
        if (std::find(std::begin(carry_members), std::end(carry_members), code) != std::end(carry_members)) continue;
        out.emplace_back(code, R"({"code":")" + std::string(name(code)) + R"("})");
    }
    // Sixteen problems, the most `CollectProblems` allows: the first is `older_version`, the last
    // is `unavailable`, and the fourteen between are `changed`.
    const auto problems = [] {
        std::vector<CollectProblem> p;
        for (int i = 0; i < 16; ++i) p.push_back({CollectIssue::changed, label("s" + std::to_string(i))});
        p.front().issue = CollectIssue::older_version;
        p.back().issue = CollectIssue::unavailable;
        return p;
    }();
    // The same list spelled out by hand: s0 is `older_version`, s1 to s14 are `changed`, and s15
    // is `unavailable`.
    std::string problems_json = R"([{"issue":"older_version","name":"s0"})";
    for (int i = 1; i < 15; ++i) problems_json += R"(,{"issue":"changed","name":"s)" + std::to_string(i) + R"("})";
    problems_json += R"(,{"issue":"unavailable","name":"s15"}])";
    // Includes the extremes: the largest job number, pid 0, and a `not_collectable` with no
    // problems and `more` 0.
    const std::pair<Reason, std::string> with_members[] = {
        {reason::Busy{4294967295u}, R"({"code":"busy","job":4294967295})"},
        {reason::OpenElsewhere{0}, R"({"code":"open_elsewhere","pid":0})"},
        {reason::NewerSchema{ProjectFileName::project, 4, 1, 3},
         R"({"code":"newer_schema","file":"project","found":4,"oldest":1,"newest":3})"},
        {reason::Unreadable{ProjectFileName::discarded_autosave, Unreadable::not_canonical},
         R"({"code":"unreadable","file":"discarded_autosave","why":"not_canonical"})"},
        {reason::ChangedOnDisk{ProjectFileName::autosave}, R"({"code":"changed_on_disk","file":"autosave"})"},
        {reason::SourcePlace{3}, R"({"code":"source_place","source":3})"},
        {reason::VerifyFailed{ProjectFileName::project}, R"({"code":"verify_failed","file":"project"})"},
        {reason::NotCollectable{problems, 4}, R"({"code":"not_collectable","problems":)" + problems_json + R"(,"more":4})"},
        {reason::NotCollectable{{}, 0}, R"({"code":"not_collectable","problems":[],"more":0})"},
        {reason::SourceChanged{label("kick.wav")}, R"({"code":"source_changed","name":"kick.wav"})"},
        {reason::CopyMismatch{label("")}, R"({"code":"copy_mismatch","name":""})"},
        {reason::Disk{DiskStage::lock}, R"({"code":"disk","stage":"lock"})"},
    };
    for (const auto& r : with_members) out.push_back(r);
    return out;
}

// The contract bundle in canonical text, which is the form the validator reads.
std::string contract_text() { return json::canonical(tessal_host::contract::bundle()); }

}  // namespace

// Every case is compared byte for byte, and then all written texts are validated in one batch. An
// empty failure string means every one passed.
TEST(ProjectResults, EveryVariantIsWrittenByteForByteAndValidatesAgainstTheContract) {
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& c : cases()) {
        auto written = encode(c.result);
        EXPECT_EQ(written, c.json);
        checks.push_back({"OperationResult", "", written});
    }
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), checks), "");
}

TEST(ProjectResults, EveryReasonIsItsCodeFirstThenItsMembersAndValidates) {
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& [reason, json] : reasons()) {
        // Each reason rides inside a save refusal, because `saved::Refused` takes any reason and
        // so reaches every code.
        auto written = encode(result::Save{wire::saved::Refused{reason}});
        EXPECT_EQ(written, R"({"op":"project.save","outcome":{"outcome":"refused","reason":)" + json + "}}");
        checks.push_back({"OperationResult", "", written});
    }
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), checks), "");
    // A plain code given members it does not carry is caught by the contract.
    auto failures = tessal_test::contract_failures(
        contract_text(),
        {{"OperationResult", "", R"({"op":"project.save","outcome":{"outcome":"refused","reason":{"code":"untitled","job":1}}})"},
         {"OperationResult", "", R"({"op":"project.save","outcome":{"outcome":"refused","reason":{"code":"busy"}}})"}});
    // The validator names each failing check by its 1-based position. Both the plain code given a
    // member and the `busy` code missing one must fail.
    EXPECT_NE(failures.find("1: "), std::string::npos) << failures;
    EXPECT_NE(failures.find("2: "), std::string::npos) << failures;
}

TEST(ProjectResults, TheContractCarriesTheTypesUnderTheirNamesWithTheirTexts) {
    const auto bundle = tessal_host::contract::bundle();
    const auto& defs = bundle["schemas"]["OperationResult"]["$defs"];

    std::vector<std::string> codes;
    // Collects the code constants in `oneOf` order. The count of 36 and the positions of
    // `untitled`, `busy` and `stopped` pin that order.
    for (const auto& v : defs["ProjectReason"]["oneOf"]) codes.push_back(v["properties"]["code"]["const"]);
    ASSERT_EQ(codes.size(), 36u);
    EXPECT_EQ(codes.front(), "untitled");
    EXPECT_EQ(codes[10], "busy");
    EXPECT_EQ(codes.back(), "stopped");
    EXPECT_EQ(defs["ProjectReason"]["description"],
              "Why a project operation did nothing. The window has the words; a path is never sent.");

    // The list's own name has no prefix; its items do, and it holds at most 128.
    EXPECT_EQ(defs["SourceCheckRows"]["maxItems"], 128);
    // The page cap of 128 matches the `count` limit that `project.sources` enforces.
    EXPECT_EQ(defs["SourceCheckRows"]["items"]["$ref"], "#/$defs/ProjectSourceCheckRow");
    EXPECT_FALSE(defs["SourceCheckRows"].contains("description"));
    const auto& row = defs["ProjectSourceCheckRow"];
    // `managed_audio` is not required, because it is written only when true.
    EXPECT_EQ(row["required"], (json::Value{"source", "name", "storage", "check", "found", "found_name"}));
    EXPECT_EQ(defs["CollectProblems"]["maxItems"], 16);
    EXPECT_EQ(defs["ReelRows"]["maxItems"], 256);
    EXPECT_EQ(defs["SlotsHolding"]["maxItems"], 64);

    // Texts keep their section signs and line feeds.
    EXPECT_EQ(defs["ProjectPrevious"]["description"], "How the session before this one ended (ADR 0011 \u00a75).");
    // The first branch of `ProjectClosed` must keep its line feed exactly as written.
    const auto& closed = defs["ProjectClosed"]["oneOf"][0]["properties"]["autosave_left"]["description"];
    EXPECT_EQ(closed, "Whether closing the project could not set its autosave aside (the lock is released\n"
                      "all the same; ADR 0011 \u00a76).");
    EXPECT_EQ(defs["ProjectUnreadable"]["oneOf"][2]["description"], "Not an Tessal project.");

    const auto& operations = bundle["schemas"]["Operation"]["oneOf"];
    // `found` makes the test fail if no `project.sources` branch exists, instead of passing with
    // nothing checked.
    bool found = false;
    for (const auto& branch : operations) {
        if (branch["properties"]["op"]["const"] != "project.sources") continue;
        found = true;
        EXPECT_EQ(branch["properties"]["count"]["description"], "How many rows, 1 to [`MAX_PAGE`].");
        EXPECT_EQ(branch["required"], (json::Value{"op", "start", "count"}));
        // A request with a member the branch does not list is refused by the contract.
        EXPECT_EQ(branch["additionalProperties"], false);
    }
    EXPECT_TRUE(found);
}

}  // namespace project_result_test
