// Starts, refusals and plan problems: every variant written byte for byte
// inside its result and checked against the published contract, and the
// plan problem each compiler refusal shows.
#include "host/protocol/write/result.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace write_wire_test {

using namespace tessal_host::protocol::write;
using namespace tessal_host;
namespace error = tessal_card::plan::compile::error;
namespace patch = tessal_morphagene::options::patch;
using tessal_card::plan::compile::PlanError;
using tessal_morphagene::slot::Slot;

namespace {

// Passes through `Detail::lossy`, the same clearing the code under test uses; the Render case
// shows the two-byte "é" becoming a single "?".
text::Detail detail(std::string_view s) { return text::Detail::lossy(s); }

// Encodes the whole `write.prepare` result, so every case checks the outer "op" and "outcome"
// wrapping as well as the variant.
std::string prepare(const wire::WriteStarted& started) { return encode(result::Prepare{started}); }
// Nests the reason in a Refused start and then in a prepare result.
std::string refused(const wire::WriteRefusal& reason) { return prepare(wire::write_started::Refused{reason}); }

// The shared prefix; each expected text is this, then the reason object, then "}}" closing the
// outcome and the result.
const std::string refused_head = R"({"op":"write.prepare","outcome":{"outcome":"refused","reason":)";

}  // namespace

TEST(WriteStarts, EveryRefusalNestsItsReasonWithTheTagFirst) {
    using namespace wire::write_refusal;
    using namespace wire::plan_problem;
    // `json` holds only the reason object; the wrapping is added around it in the loop.
    struct Case {
        wire::WriteRefusal reason;
        std::string json;  // the `reason` object
    };
    // One case per refusal, with every plan problem, plus edge values: an empty slot list, an
    // empty `why`, quotes and backslashes, and a non-ASCII character.
    const Case cases[] = {
        {NoCard{}, R"({"reason":"no_card"})"},
        {NotWritable{detail("mounted read-only")}, R"({"reason":"not_writable","why":"mounted read-only"})"},
        {NoFolder{}, R"({"reason":"no_folder"})"},
        {Busy{}, R"({"reason":"busy"})"},
        {ReelEmpty{}, R"({"reason":"reel_empty"})"},
        {ReelOverLimit{}, R"({"reason":"reel_over_limit"})"},
        {wire::write_refusal::Slot{}, R"({"reason":"slot"})"},
        {wire::write_refusal::Settings{detail("vsop: \"9\" is out of range")},
         R"({"reason":"settings","why":"vsop: \"9\" is out of range"})"},
        {ReelChanged{}, R"({"reason":"reel_changed"})"},
        {Binding{}, R"({"reason":"binding"})"},
        {UnknownPlan{}, R"({"reason":"unknown_plan"})"},
        {AlreadyStarted{}, R"({"reason":"already_started"})"},
        {Snapshot{detail("the card could not be read completely, so no plan can be made")},
         R"({"reason":"snapshot","why":"the card could not be read completely, so no plan can be made"})"},
        {Render{detail("caf\xc3\xa9\\x")}, R"({"reason":"render","why":"caf?\\x"})"},
        {Plan{Gap{3}}, R"({"reason":"plan","problem":{"problem":"gap","missing":3}})"},
        {Plan{NoSpace{2, 0}}, R"({"reason":"plan","problem":{"problem":"no_space","needed_kib":2,"free_kib":0}})"},
        {Plan{SettingsMissing{}}, R"({"reason":"plan","problem":{"problem":"settings_missing"}})"},
        {Plan{wire::plan_problem::Settings{detail("unknown key")}},
         R"({"reason":"plan","problem":{"problem":"settings","why":"unknown key"}})"},
        {Plan{NothingToWrite{}}, R"({"reason":"plan","problem":{"problem":"nothing_to_write"}})"},
        {Plan{Other{detail("two reels for slot 1")}},
         R"({"reason":"plan","problem":{"problem":"other","why":"two reels for slot 1"}})"},
        {Unconsented{{{1, 4, 32}}}, R"({"reason":"unconsented","slots":[1,4,32]})"},
        {Unconsented{{}}, R"({"reason":"unconsented","slots":[]})"},
        {StoppedBeforeWriting{detail("the card's root holds more than 4096 entries")},
         R"({"reason":"stopped_before_writing","why":"the card's root holds more than 4096 entries"})"},
        {Failed{detail("")}, R"({"reason":"failed","why":""})"},
    };
    // Collected so that every encoding is validated against the contract in a single call at the
    // end.
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& c : cases) {
        // For NoCard, this gives refused_head + {"reason":"no_card"} + "}}".
        const std::string want = refused_head + c.json + "}}";
        EXPECT_EQ(refused(c.reason), want);
        // Each result is also checked against the contract's OperationResult definition.
        checks.push_back({"OperationResult", "", want});
    }
    const std::string started = prepare(wire::write_started::Started{7});
    EXPECT_EQ(started, R"({"op":"write.prepare","outcome":{"outcome":"started","job":7}})");
    checks.push_back({"OperationResult", "", started});
    // An empty failure report means every collected result matched the canonical contract bundle.
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

TEST(WriteStarts, TheFourStartingOperationsShareOneShape) {
    // The largest 32-bit job number shows the value written in full, without truncation or a sign.
    const wire::WriteStarted started = wire::write_started::Started{4294967295u};
    const std::string body = R"(,"outcome":{"outcome":"started","job":4294967295}})";
    EXPECT_EQ(encode(result::Prepare{started}), R"({"op":"write.prepare")" + body);
    EXPECT_EQ(encode(result::Publish{started}), R"({"op":"write.publish")" + body);
    EXPECT_EQ(encode(result::Eject{started}), R"({"op":"write.eject")" + body);
    EXPECT_EQ(encode(result::Resume{started}), R"({"op":"write.resume")" + body);
}

// Needed bytes round up to KiB and free bytes round down, and both clamp to 4294967295; for
// example, 1025 bytes needed is 2 KiB and 1023 bytes free is 0.
TEST(WriteStarts, TheKibRoundingsOfNoSpace) {
    struct Case {
        std::uint64_t needed, free;
        std::uint32_t needed_kib, free_kib;
    };
    // 2^42 bytes, which is 2^32 KiB, one past the largest 32-bit value. At 4 TiB − 1025, needed
    // rounds up to 4294967295 while free rounds down to 4294967294.
    const std::uint64_t tib4 = std::uint64_t{4} << 40;
    const Case cases[] = {
        {1025, 1023, 2, 0},
        {0, 0, 0, 0},
        {1, 1024, 1, 1},
        {1024, 2047, 1, 1},
        {3073, 2047, 4, 1},
        {tib4 - 1024, tib4 - 1, 4294967295u, 4294967295u},
        {tib4 - 1025, tib4 - 1025, 4294967295u, 4294967294u},
        {tib4, tib4, 4294967295u, 4294967295u},
        {~std::uint64_t{0}, ~std::uint64_t{0}, 4294967295u, 4294967295u},
    };
    for (const auto& c : cases) {
        auto n = wire::no_space(c.needed, c.free);
        EXPECT_EQ(n.needed_kib, c.needed_kib) << c.needed;
        EXPECT_EQ(n.free_kib, c.free_kib) << c.free;
    }
}

// Five compiler errors map to their own problems; every other error becomes Other with a fixed
// sentence.
TEST(WriteStarts, EachCompilerRefusalShowsItsProblem) {
    using namespace wire::plan_problem;
    // Used both to build the error and to build the expected `why`.
    const patch::Refusal key_absent{patch::refusal::KeyAbsent{"vsop"}};
    struct Case {
        PlanError error;
        wire::PlanProblem problem;
    };
    const Case cases[] = {
        {{error::NoOptionsFile{}}, SettingsMissing{}},
        {{error::Settings{key_absent}}, wire::plan_problem::Settings{detail(key_absent.text())}},
        {{error::Gap{*Slot::from_number(5)}}, Gap{5}},
        {{error::NoSpace{1025, 1023}}, NoSpace{2, 0}},
        {{error::NothingToWrite{}}, NothingToWrite{}},
        {{error::SnapshotIncomplete{}}, Other{detail("the snapshot is not complete, so it cannot support a plan")}},
        {{error::OtherCard{}}, Other{detail("the snapshot is of another card")}},
        {{error::TwoReels{*Slot::from_number(1)}}, Other{detail("two reels for slot 1")}},
        {{error::EmptyReel{*Slot::from_number(2)}}, Other{detail("the reel for slot 2 has no bytes")}},
        {{error::RelativeReelPath{*Slot::from_number(3)}}, Other{detail("the reel for slot 3 is not an absolute path")}},
        {{error::NotAFile{"MG1.WAV"}}, Other{detail("MG1.WAV on the card is not a file")}},
        {{error::OptionsMismatch{}}, Other{detail("the settings bytes are not the snapshot's options.txt")}},
        {{error::NoClusterSize{}}, Other{detail("the card reported no cluster size")}},
        {{error::BadRevisionDigest{}}, Other{detail("the card set's revision digest is not 64 lowercase hex digits")}},
    };
    // The error's text is streamed so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(wire::plan_problem_of(c.error), c.problem) << c.error.text();
    // The settings refusal's text stands alone, without the compiler's "settings: ".
    EXPECT_EQ(PlanError{error::Settings{key_absent}}.text(), "settings: " + key_absent.text());

    // The write domain's words replace its folders in the texts it passes on.
    const wire::Words words = [](std::string_view t) { return "worded " + std::string(t); };
    // The words function is applied to Other's text.
    EXPECT_EQ(wire::plan_problem_of({error::OtherCard{}}, words),
              wire::PlanProblem{Other{detail("worded the snapshot is of another card")}});
    // The words function is applied to the settings text too, without the "settings: " prefix.
    EXPECT_EQ(wire::plan_problem_of({error::Settings{key_absent}}, words),
              wire::PlanProblem{wire::plan_problem::Settings{detail("worded " + key_absent.text())}});
    // Gap carries a slot number and no text, so the words function leaves it unchanged.
    EXPECT_EQ(wire::plan_problem_of({error::Gap{*Slot::from_number(32)}}, words), wire::PlanProblem{Gap{32}});
}

}  // namespace write_wire_test
