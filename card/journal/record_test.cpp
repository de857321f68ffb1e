/*
 * Tests the record JSON both ways. A golden table pairs one record of each of the twenty events
 * with the exact text it writes; each is written, read back equal and wrapped in its journal line.
 * Further tests read members out of order, leave optional members out, refuse malformed records
 * with exact messages, and check that a plan that fails to encode leaves the output untouched.
 */
#include "card/journal/record.hpp"

#include "card/journal/store.hpp"

#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

namespace tessal_card::journal::record::record_test {
namespace {

using plan::testing::digest_of;
using plan::types::Expected;

// Dereferences without a check, so n must be a valid slot number; the tests use 1 to 32.
Target reel(std::uint8_t n) { return Target::reel(*plan::slot::Slot::from_number(n)); }

// On an encode failure the test is marked failed and "" returned, so the comparison after it fails
// as well.
std::string json_of(const Record& record) {
    auto out = to_json(record);
    EXPECT_TRUE(out);
    return out.value_or("");
}

// Parse errors come back through the same Read type as read errors, so refusal() shows both alike.
plan::strict::Read<Record> read_text(const std::string& text) {
    auto value = plan::strict::parse(text);
    if (!value) return std::unexpected(value.error());
    return read(*value);
}

// "(read)" matches no expected message, so text that is wrongly accepted fails its case.
std::string refusal(const std::string& text) {
    auto got = read_text(text);
    return got ? "(read)" : got.error().message;
}

// One record of every event with the exact JSON it is written as.
std::vector<std::pair<Record, std::string>> golden() {
    // The hex forms are spliced into the expected JSON below.
    const std::string d = digest_of("d").to_hex();
    const std::string e = digest_of("e").to_hex();
    const Token token = *Token::parse("0123456789ab");
    const std::string plan_json = *plan::testing::sample_plan().canonical();
    // Edge values: an empty untouched list that writes no key, the largest u64 size, the largest
    // u32 run, slot 32, a null digest, and a quote and a tab that must be escaped.
    return {
        {event::Plan{plan::testing::sample_plan()}, R"({"event":"plan","plan":)" + plan_json + "}"},
        {event::Run{1, token}, R"({"event":"run","run":1,"token":"0123456789ab"})"},
        {event::Precondition{1, {}, {}}, R"({"event":"precondition","run":1,"changed":[]})"},
        {event::Precondition{2,
                             {Changed{reel(3), Expected::absent(), Expected::of(7, digest_of("d"))}},
                             {UntouchedChange{"mg4.wav", digest_of("d"), std::nullopt},
                              UntouchedChange{"MG9.WAV", std::nullopt, digest_of("e")}}},
         R"({"event":"precondition","run":2,"changed":[{"target":{"kind":"reel","slot":3},"expected":{"state":"absent"},"found":{"state":"present","size":7,"sha256":")" +
             d + R"("}}],"untouched":[{"name":"mg4.wav","expected":")" + d +
             R"(","found":null},{"name":"MG9.WAV","expected":null,"found":")" + e + R"("}]})"},
        {event::Staging{1, reel(10), "tessal-tmp-a-0123456789ab.wav"},
         R"({"event":"staging","run":1,"target":{"kind":"reel","slot":10},"temp":"tessal-tmp-a-0123456789ab.wav"})"},
        {event::NameTaken{1, Target::settings(), "tessal-tmp-options-0123456789ab.txt"},
         R"({"event":"name_taken","run":1,"target":{"kind":"settings"},"temp":"tessal-tmp-options-0123456789ab.txt"})"},
        {event::Staged{1, reel(1), "t", 18446744073709551615ull, digest_of("d")},
         R"({"event":"staged","run":1,"target":{"kind":"reel","slot":1},"temp":"t","size":18446744073709551615,"sha256":")" +
             d + R"("})"},
        {event::Cleaned{1, reel(1), "t", true},
         R"({"event":"cleaned","run":1,"target":{"kind":"reel","slot":1},"temp":"t","sidecar_removed":true})"},
        {event::Publishing{1, reel(1), "t", Mode::Exclusive},
         R"({"event":"publishing","run":1,"target":{"kind":"reel","slot":1},"temp":"t","mode":"exclusive"})"},
        {event::Publishing{1, reel(1), "t", Mode::Replace},
         R"({"event":"publishing","run":1,"target":{"kind":"reel","slot":1},"temp":"t","mode":"replace"})"},
        {event::Published{4294967295u, reel(32)},
         R"({"event":"published","run":4294967295,"target":{"kind":"reel","slot":32}})"},
        {event::Flushed{1, reel(1)}, R"({"event":"flushed","run":1,"target":{"kind":"reel","slot":1}})"},
        {event::ReadBack{1, reel(1), digest_of("d"), true},
         R"({"event":"read_back","run":1,"target":{"kind":"reel","slot":1},"sha256":")" + d + R"(","matches":true})"},
        {event::ReadBack{1, reel(1), std::nullopt, false},
         R"({"event":"read_back","run":1,"target":{"kind":"reel","slot":1},"sha256":null,"matches":false})"},
        {event::Written{3}, R"({"event":"written","run":3})"},
        {event::Stopped{1, "mg1.wav appeared on the card \"now\""},
         R"({"event":"stopped","run":1,"reason":"mg1.wav appeared on the card \"now\""})"},
        {event::Remounted{false, {reel(2), Target::settings()}},
         R"({"event":"remounted","verified":false,"mismatched":[{"kind":"reel","slot":2},{"kind":"settings"}]})"},
        {event::Ejected{}, R"({"event":"ejected"})"},
        {event::EjectedUnconfirmed{"still listed"}, R"({"event":"ejected_unconfirmed","why":"still listed"})"},
        {event::EjectRefused{"busy\tnow"}, R"({"event":"eject_refused","message":"busy\tnow"})"},
        {event::Reconciled{"safe to continue"}, R"({"event":"reconciled","outcome":"safe to continue"})"},
        {event::Removing{"t"}, R"({"event":"removing","temp":"t"})"},
        {event::Removed{"t", false}, R"({"event":"removed","temp":"t","sidecar_removed":false})"},
    };
}

TEST(JournalRecords, EveryEventWritesItsExactFormAndReadsBack) {
    // The indexes seen prove that the table covers every variant.
    std::set<std::size_t> events;
    for (const auto& [record, json] : golden()) {
        events.insert(record.index());
        EXPECT_EQ(json_of(record), json);
        auto back = read_text(json);
        ASSERT_TRUE(back) << json << ": " << back.error().message;
        EXPECT_EQ(*back, record) << json;
        // Its journal line: the envelope, a tab, the envelope's SHA-256, a line feed.
        const std::string envelope = R"({"seq":7,"record":)" + json + "}";
        EXPECT_EQ(*store::line(7, record), envelope + "\t" + tessal_platform::sha256_hex(envelope) + "\n");
    }
    // Twenty distinct indexes: every alternative of Record appears at least once.
    EXPECT_EQ(events.size(), 20u);
}

TEST(JournalRecords, MembersInAnyOrderAndOptionalOnesLeftOut) {
    // Members arrive in reverse order; writing puts them back in the fixed order.
    auto run = read_text(R"({"token":"0123456789ab","run":1,"event":"run"})");
    ASSERT_TRUE(run);
    EXPECT_EQ(json_of(*run), R"({"event":"run","run":1,"token":"0123456789ab"})");
    // An explicit empty untouched list reads fine but is dropped when written again.
    auto precondition = read_text(R"({"event":"precondition","run":1,"changed":[],"untouched":[]})");
    ASSERT_TRUE(precondition);
    EXPECT_EQ(json_of(*precondition), R"({"event":"precondition","run":1,"changed":[]})");
    // sha256 is left out entirely and reads as none.
    auto read_back = read_text(R"({"event":"read_back","run":1,"target":{"kind":"settings"},"matches":false})");
    ASSERT_TRUE(read_back);
    EXPECT_FALSE(std::get<event::ReadBack>(*read_back).sha256);
    // An untouched entry with only its name reads with both digests none.
    auto untouched = read_text(R"({"event":"precondition","run":1,"changed":[],"untouched":[{"name":"x"}]})");
    ASSERT_TRUE(untouched);
    EXPECT_EQ(std::get<event::Precondition>(*untouched).untouched, (std::vector<UntouchedChange>{{"x", {}, {}}}));
    // 4294967295, the largest u32, is accepted; one more is refused below.
    EXPECT_TRUE(read_text(R"({"event":"run","run":4294967295,"token":"0123456789ab"})"));
    EXPECT_TRUE(read_text(R"({"event":"publishing","run":1,"target":{"kind":"settings"},"temp":"t","mode":"exclusive"})"));
}

TEST(JournalRecords, RefusalsNameWhatIsWrong) {
    // The tags in declared order, as unknown-variant refusals quote them.
    const std::string tags =
        "one of `plan`, `run`, `precondition`, `staging`, `name_taken`, `staged`, `cleaned`, `publishing`, "
        "`published`, `flushed`, `read_back`, `written`, `stopped`, `remounted`, `ejected`, `ejected_unconfirmed`, "
        "`eject_refused`, `reconciled`, `removing`, `removed`";
    // One character short of a digest's 64.
    const std::string d63(63, 'a');
    struct Case { std::string json; std::string refusal; };
    // Among the cases: tags are case-sensitive ("Plan"), a repeated key is refused, an event with
    // no members refuses any field, 4294967296 is one past u32, and a token must be lowercase and
    // twelve long.
    const std::vector<Case> cases = {
        {R"("ejected")", "invalid type: string \"ejected\", expected internally tagged enum Record"},
        {R"(null)", "invalid type: null, expected internally tagged enum Record"},
        {R"({"run":1})", "missing field `event`"},
        {R"({"event":"run","event":"run"})", "duplicate field `event`"},
        {R"({"event":"Plan"})", "unknown variant `Plan`, expected " + tags},
        {R"({"event":"rn"})", "unknown variant `rn`, expected " + tags},
        {R"({"event":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"event":"ejected","why":"x"})", "unknown field `why`, there are no fields"},
        {R"({"event":"written","run":1,"x":1})", "unknown field `x`, expected `run`"},
        {R"({"event":"run","run":1,"tokn":"0123456789ab"})", "unknown field `tokn`, expected `run` or `token`"},
        {R"({"event":"staging","run":1,"target":{"kind":"settings"},"tmp":"t"})",
         "unknown field `tmp`, expected one of `run`, `target`, `temp`"},
        {R"({"event":"read_back","run":1,"target":{"kind":"settings"},"sha256":null})", "missing field `matches`"},
        {R"({"event":"run","run":4294967296,"token":"0123456789ab"})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"event":"run","run":-1,"token":"0123456789ab"})", "invalid value: integer `-1`, expected u32"},
        {R"({"event":"run","run":1,"token":"0123456789AB"})", "a token is twelve lowercase hex digits"},
        {R"({"event":"run","run":1,"token":"0123456789a"})", "a token is twelve lowercase hex digits"},
        {R"({"event":"publishing","run":1,"target":{"kind":"settings"},"temp":"t","mode":"Replace"})",
         "unknown variant `Replace`, expected `replace` or `exclusive`"},
        {R"({"event":"staged","run":1,"target":{"kind":"settings"},"temp":"t","size":1,"sha256":")" + d63 + R"("})",
         "a SHA-256 digest is 64 lowercase hexadecimal characters"},
        {R"({"event":"staged","run":1,"target":{"kind":"settings"},"temp":"t","size":1.5,"sha256":null})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"event":"precondition","run":1,"changed":[5]})", "invalid type: integer `5`, expected struct Changed"},
        {R"({"event":"precondition","run":1,"changed":[],"untouched":["x"]})",
         "invalid type: string \"x\", expected struct UntouchedChange"},
        {R"({"event":"precondition","run":1,"changed":[{"target":{"kind":"settings"},"expected":{"state":"absent"}}]})",
         "missing field `found`"},
        {R"({"event":"cleaned","run":1,"target":{"kind":"settings"},"temp":"t","sidecar_removed":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
    };
    // Each text must be refused with exactly its message; an accepted text shows as "(read)".
    for (const auto& c : cases) EXPECT_EQ(refusal(c.json), c.refusal) << c.json;
}

TEST(JournalRecords, APlanThatCannotBeEncodedWritesNothing) {
    auto plan = plan::testing::sample_plan();
    // The plan's first file path gets a byte the encoder refuses as invalid UTF-8, so encoding the
    // plan fails.
    std::get<plan::types::content::File>(plan.targets[0].new_file.content).path = "/\xc0";
    std::string out = "kept";
    auto written = write(out, event::Plan{plan});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "path contains invalid UTF-8 characters");
    // The failed write leaves what out already held unchanged.
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace tessal_card::journal::record::record_test
