// The plan review, its lines and their pages: made from compiled plans,
// written byte for byte and checked against the published contract.
#include "host/protocol/write/result.hpp"

#include "card/plan/testing/plans.hpp"
#include "host/contract.hpp"
#include "host/protocol/write/testing/plans.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace review_test {

using namespace tessal_host::protocol::write;
using namespace tessal_host;
namespace types = tessal_card::plan::types;
namespace samples = tessal_host::protocol::write::testing;
using tessal_card::plan::slot::Target;
using tessal_morphagene::slot::Slot;
using tessal_store::snapshots::Sha256;

namespace {

text::Digest digest(char c) { return *text::Digest::make(std::string(64, c)); }
std::string hex(std::string_view text) { return Sha256::of(text).to_hex(); }

wire::Prepared prepared(std::uint8_t slot) {
    return {text::Detail::lossy("MG \"CARD\""), digest('d'), {3, 7, 12}, *Slot::from_number(slot), 2};
}

std::string encoded(const wire::LinesPage& page) { return encode(result::Lines{page}); }

std::string line_json(const wire::ReviewLine& line) {
    std::string out;
    wire::JsonWriter w(out);
    wire::write(w, line);
    return out;
}

std::string contract_text() { return tessal_platform::json::canonical(contract::bundle()); }

}  // namespace

TEST(PlanReview, TheSamplePlanAsTheWindowReviewsIt) {
    const auto plan = tessal_card::plan::testing::sample_plan();
    const auto id = Sha256::of("plan");
    const auto review = wire::review(plan, id, prepared(2));
    const std::string json = encode(result::Agree{wire::agreed::Planned{review}});
    EXPECT_EQ(json, R"({"op":"write.agree","outcome":{"outcome":"planned","review":{"plan":")" + id.to_hex() +
                        R"(","card":"MG \"CARD\"","volume":")" + std::string(64, 'd') +
                        R"(","reel":{"session":3,"reel":7,"revision":12},"slot":2,"slot_file":"mg2.wav","snapshot":")" +
                        hex("manifest") + R"(","binding":{"set":")" + std::string(32, 'a') +
                        R"(","revision":3,"digest":")" + std::string(64, 'b') +
                        R"("},"targets":[{"file":"mg1.wav","replaces":false,"bytes":1000,"writer":"unsaid","consented":false},)"
                        R"({"file":"mg2.wav","replaces":true,"bytes":2000,"writer":"not_tessal","consented":true},)"
                        R"({"file":"options.txt","replaces":true,"bytes":2,"writer":"unsaid","consented":false}],)"
                        R"("settings":[{"key":"vsop","line":3,"old":"0","new":"1"}],)"
                        R"("counts":{"adds":1,"replaces":2,"untouched":2,"macos_removes":1,"lines":6},)"
                        R"("space":{"cluster_bytes":32768,"free_kib":1048576,"peak_kib":64,"final_change_kib":0},)"
                        R"("unconsented":[],"unread_records":2}}})");
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), {{"OperationResult", "", json}}), "");
}

TEST(PlanReview, TheSlotFileIsNamedWhetherOrNotItIsATarget) {
    // The slot already holds the revision's bytes: only options.txt is written.
    auto plan = tessal_card::plan::testing::sample_plan();
    plan.targets.erase(plan.targets.begin(), plan.targets.begin() + 2);
    for (std::uint8_t slot : {10, 32, 1}) {
        const auto review = wire::review(plan, Sha256{}, prepared(slot));
        EXPECT_EQ(review.slot, slot);
        EXPECT_EQ(review.slot_file.str(), Target::reel(*Slot::from_number(slot)).file_name());
        ASSERT_EQ(review.targets.size(), 1u);
        EXPECT_EQ(review.targets[0].file.str(), "options.txt");
        EXPECT_EQ(review.targets[0].writer, wire::Writer::unsaid);
    }
    EXPECT_EQ(wire::review(plan, Sha256{}, prepared(10)).slot_file.str(), "mga.wav");
}

TEST(PlanReview, SpaceInKibRoundedEachItsOwnWay) {
    struct Case {
        types::SpaceEstimate estimate;
        wire::Space want;
    };
    const std::int64_t tib2 = std::int64_t{1} << 41;
    const Case cases[] = {
        {{4096, 1023, 0, 0}, {4096, 0, 0, 0}},
        {{4096, 1024, 1, 1500}, {4096, 1, 1, 1}},
        {{4096, 2047, 1025, -1500}, {4096, 1, 2, -1}},
        {{4096, 0, 1024, -1536}, {4096, 0, 1, -1}},
        {{4096, 0, 0, 1023}, {4096, 0, 0, 0}},
        {{4096, 0, 0, -1023}, {4096, 0, 0, 0}},
        {{4096, 0, 0, tib2 - 1024}, {4096, 0, 0, 2147483647}},
        {{4096, 0, 0, tib2}, {4096, 0, 0, 2147483647}},
        {{4096, 0, 0, -tib2}, {4096, 0, 0, -2147483647 - 1}},
        {{4096, 0, 0, -tib2 - 1024}, {4096, 0, 0, -2147483647 - 1}},
        {{std::uint64_t{1} << 32, std::uint64_t{1} << 42, std::uint64_t{1} << 42, 0},
         {4294967295u, 4294967295u, 4294967295u, 0}},
        {{4096, (std::uint64_t{1} << 42) - 1, (std::uint64_t{1} << 42) - 1024, 0}, {4096, 4294967295u, 4294967295u, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::space(c.estimate), c.want) << c.estimate.final_change;
}

TEST(PlanReview, SettingsChangesAreTheFirstSixteenUsableEdits) {
    auto plan = tessal_card::plan::testing::sample_plan();
    auto& settings = plan.targets.back();
    settings.edits.clear();
    for (std::uint64_t k = 1; k <= 17; ++k) settings.edits.push_back({"vsop", k, std::to_string(k), "x"});
    settings.edits.insert(settings.edits.begin() + 1, {"bad key", 99, "", ""});
    settings.edits[2].old_value = "\xc3\xa9\x7f" + std::string(300, 'v');
    settings.edits[2].line = std::uint64_t{1} << 32;
    const auto changes = wire::settings_changes(plan);
    ASSERT_EQ(changes.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(changes[i].key.str(), "vsop");
    EXPECT_EQ(changes[0].line, 1u);
    EXPECT_EQ(changes[1].line, 4294967295u);  // the edit after the one passed over
    EXPECT_EQ(changes[1].old_value.str(), "??" + std::string(254, 'v'));
    EXPECT_EQ(changes[15].line, 16u);
    // Every line still counts, settings or not.
    EXPECT_EQ(wire::counts(plan), (wire::Counts{1, 2, 2, 1, 6}));
}

TEST(PlanReview, UnconsentedSlotsAreTheReelsReplacedWithoutAgreement) {
    auto plan = tessal_card::plan::testing::sample_plan();
    plan.targets[1].consented = false;
    plan.targets[2].replaces = types::Writer::NotTessal;  // options.txt is never listed
    auto review = wire::review(plan, Sha256{}, prepared(2));
    EXPECT_EQ(review.unconsented, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(review.targets[1], (wire::TargetReview{*text::Token::make("mg2.wav"), true, 2000,
                                                     wire::Writer::not_tessal, false}));
    plan.targets[1].consented = true;
    EXPECT_TRUE(wire::review(plan, Sha256{}, prepared(2)).unconsented.empty());
}

TEST(PlanReview, CountsStopAtTheirLimitAndBytesAreHeld) {
    auto plan = tessal_card::plan::testing::sample_plan();
    plan.targets[0].new_file.size = std::uint64_t{1} << 32;
    plan.card_set.revision = std::uint64_t{1} << 40;
    const auto review = wire::review(plan, Sha256{}, prepared(1));
    EXPECT_EQ(review.targets[0].bytes, 4294967295u);
    EXPECT_EQ(review.binding.revision, 4294967295u);
    plan.lines.clear();
    EXPECT_EQ(wire::counts(plan), (wire::Counts{0, 0, 0, 0, 0}));
}

TEST(ReviewLines, EachPlanLineAndItsReviewLine) {
    const auto slot2 = Target::reel(*Slot::from_number(2));
    const auto old_sha = Sha256::of("old"), new_sha = Sha256::of("new");
    struct Case {
        types::Line line;
        std::string json;
    };
    const std::string long_path = std::string(254, 'p') + "\xc3\xa9";  // 256 bytes: the last letter does not fit
    const Case cases[] = {
        {types::line::Add{slot2, std::uint64_t{1} << 32, new_sha},
         R"({"line":"add","file":"mg2.wav","bytes":4294967295,"sha256":")" + new_sha.to_hex() + R"("})"},
        {types::line::Add{Target::settings(), 12, new_sha},
         R"({"line":"add","file":"options.txt","bytes":12,"sha256":")" + new_sha.to_hex() + R"("})"},
        {types::line::Replace{slot2, old_sha, new_sha, types::Writer::Tessal, false},
         R"({"line":"replace","file":"mg2.wav","old":")" + old_sha.to_hex() + R"(","new":")" + new_sha.to_hex() +
             R"(","writer":"tessal","consented":false})"},
        {types::line::Replace{Target::settings(), old_sha, new_sha, std::nullopt, true},
         R"({"line":"replace","file":"options.txt","old":")" + old_sha.to_hex() + R"(","new":")" + new_sha.to_hex() +
             R"(","writer":"unsaid","consented":true})"},
        {types::line::Untouched{"mg3.wav", old_sha, types::Writer::NotTessal},
         R"({"line":"untouched_file","path":"mg3.wav","sha256":")" + old_sha.to_hex() +
             R"(","writer":"not_tessal"})"},
        {types::line::Untouched{"a\"b\\c\nd\x7f\xc2\x85/\xc3\xa9.txt", old_sha, std::nullopt},
         R"({"line":"untouched_file","path":"a\"b\\c?d??/)" "\xc3\xa9" R"(.txt","sha256":")" + old_sha.to_hex() +
             R"(","writer":"unsaid"})"},
        {types::line::Untouched{long_path, std::nullopt, std::nullopt},
         R"({"line":"untouched_other","path":")" + std::string(254, 'p') + R"("})"},
        {types::line::Untouched{"folder/sub", std::nullopt, types::Writer::Tessal},
         R"({"line":"untouched_other","path":"folder/sub"})"},
        {types::line::MacosRemoves{"._MG2.WAV", slot2}, R"({"line":"macos_removes","path":"._MG2.WAV","file":"mg2.wav"})"},
    };
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& c : cases) {
        EXPECT_EQ(line_json(wire::review_line_of(c.line)), c.json);
        checks.push_back({"OperationResult", "ReviewLine", c.json});
    }
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), checks), "");
}

TEST(LinesPages, EdgesOfAPage) {
    const auto plan = tessal_card::plan::testing::sample_plan();
    // From `start` = `total`, or past it: no lines, the same total.
    EXPECT_EQ(encoded(wire::page_of(plan, 6, 128)), R"({"op":"write.lines","page":{"outcome":"page","total":6,"start":6,"lines":[]}})");
    EXPECT_EQ(encoded(wire::page_of(plan, 4294967295u, 1)),
              R"({"op":"write.lines","page":{"outcome":"page","total":6,"start":4294967295,"lines":[]}})");
    EXPECT_EQ(encoded(wire::page_of(plan, 5, 128)),
              R"({"op":"write.lines","page":{"outcome":"page","total":6,"start":5,"lines":[{"line":"untouched_other","path":"notes"}]}})");
    EXPECT_EQ(encoded(wire::lines_page::UnknownPlan{}), R"({"op":"write.lines","page":{"outcome":"unknown_plan"}})");
    EXPECT_EQ(wire::page_of(plan, 1, 2).lines.size(), 2u);

    // 128 short lines come whole; count bounds them.
    const auto many = samples::seeded_plan(1, 400, 8);
    EXPECT_EQ(wire::page_of(many, 0, 128).lines.size(), 128u);
    EXPECT_EQ(wire::page_of(many, 3, 1).lines.size(), 1u);

    // Long paths full of quotes and backslashes: the page ends at the line
    // that would carry the measured size past 61,440 bytes.
    auto heavy = tessal_card::plan::testing::sample_plan();
    heavy.lines.assign(200, types::line::Untouched{std::string(255, '"'), std::nullopt, std::nullopt});
    const std::size_t each = line_json(wire::review_line_of(heavy.lines[0])).size();
    EXPECT_EQ(each, 546u);
    const auto page = wire::page_of(heavy, 0, 128);
    EXPECT_EQ(page.lines.size(), (61440 - 2) / (each + 1));
    EXPECT_LT(page.lines.size(), 128u);
}

TEST(LinesPages, PagesOfSeededPlansGiveEveryLineOnceInOrder) {
    std::vector<tessal_test::SchemaCheck> checks;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const std::size_t untouched = seed % 10 == 0 ? 4096 : seed * 37 % 700;
        const auto plan = samples::seeded_plan(seed, untouched, seed % 5 == 0 ? 0 : seed % 3 == 0 ? 255 : 40);
        const std::uint32_t count = 1 + static_cast<std::uint32_t>(seed * 53 % 128);
        std::vector<std::string> want;
        for (const auto& line : plan.lines) {
            const auto review_line = wire::review_line_of(line);
            want.push_back(line_json(review_line));
            ASSERT_EQ(wire::encoded_size(review_line), want.back().size()) << want.back();
        }
        std::vector<std::string> got;
        std::uint32_t start = 0;
        while (start < plan.lines.size()) {
            const auto page = wire::page_of(plan, start, count);
            ASSERT_EQ(page.total, plan.lines.size());
            ASSERT_EQ(page.start, start);
            ASSERT_GE(page.lines.size(), 1u);
            ASSERT_LE(page.lines.size(), count);
            std::size_t measured = 2;
            for (const auto& line : page.lines) {
                got.push_back(line_json(line));
                measured += got.back().size() + 1;
            }
            if (page.lines.size() > 1) {
                EXPECT_LE(measured, 61440u) << seed;
            }
            // The whole answer stays within the host's frame.
            const std::string json = encoded(page);
            EXPECT_LT(json.size(), 65536u);
            if (start == 0 && seed % 8 == 0) checks.push_back({"OperationResult", "", json});
            start += static_cast<std::uint32_t>(page.lines.size());
        }
        EXPECT_EQ(got, want) << seed;
    }
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), checks), "");
}

}  // namespace review_test
