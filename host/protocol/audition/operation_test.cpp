// The audition operations' reader and answers' writer: what is read, what is
// refused, and that mutated requests are always either read or refused.
#include "host/protocol/audition/operation.hpp"
#include "host/protocol/audition/result.hpp"
#include "host/protocol/operation.hpp"

#include <gtest/gtest.h>

#include <random>

namespace audition_operation_test {

namespace {

namespace au = tessal_host::protocol::audition;
using Json = nlohmann::json;

// Sixty-four lowercase `a`s form a digest the reader accepts. The cases below refuse it when it is
// one character short, one character long, or has an uppercase first character.
const std::string d64(64, 'a');

// Each case is checked twice, by the audition reader alone and by the frame's decode_operation
// over all domains, and both must give the same verdict.
TEST(AuditionOperation, ReadsTheSevenOperationsAndRefusesEverythingElse) {
    struct Case {
        Json request;
        bool read;
    };
    // A revision reference for open_splice. at_extra adds an unknown member to show that
    // strictness reaches nested objects.
    const Json at = {{"session", 1}, {"reel", 2}, {"revision", 3}};
    Json at_extra = at;
    at_extra["x"] = 1;
    // The counts probe the u32 range: 4294967295 is read, while 4294967296, -1 and 1.5 are
    // refused. A request with `op` after another member is still read. A missing or extra member
    // refuses it, and so do an unknown op name, an array and a numeric `op`.
    const std::vector<Case> cases = {
        {{{"op", "audition.reset"}}, true},
        {{{"op", "audition.usage"}}, true},
        {{{"op", "audition.reset"}, {"session", 1}}, false},
        {{{"op", "audition.usage"}, {"x", 1}}, false},
        {{{"session", 4294967295u}, {"op", "audition.status"}}, true},
        {{{"op", "audition.status"}, {"session", 4294967296u}}, false},
        {{{"op", "audition.status"}, {"session", -1}}, false},
        {{{"op", "audition.status"}, {"session", 1.5}}, false},
        {{{"op", "audition.status"}}, false},
        {{{"op", "audition.close"}, {"session", 0}}, true},
        {{{"op", "audition.open"}, {"reel", 1}, {"revision", 2}, {"plan_digest", d64}}, true},
        {{{"op", "audition.open"}, {"reel", 1}, {"revision", 2}, {"plan_digest", "A" + d64.substr(1)}}, false},
        {{{"op", "audition.open"}, {"reel", 1}, {"revision", 2}, {"plan_digest", d64.substr(1)}}, false},
        {{{"op", "audition.open"}, {"reel", 1}, {"revision", 2}, {"plan_digest", d64 + "a"}}, false},
        {{{"op", "audition.open"}, {"reel", 1}, {"plan_digest", d64}}, false},
        {{{"op", "audition.open_return"}, {"before", d64}, {"after", d64}, {"index", 0}, {"side", "before"}}, true},
        {{{"op", "audition.open_return"}, {"before", d64}, {"after", d64}, {"index", 0}, {"side", "after"}}, true},
        {{{"op", "audition.open_return"}, {"before", d64}, {"after", d64}, {"index", 0}, {"side", "Before"}}, false},
        {{{"op", "audition.open_splice"}, {"at", at}, {"splice", 7}}, true},
        {{{"op", "audition.open_splice"}, {"at", at_extra}, {"splice", 7}}, false},
        {{{"op", "audition.open_splice"}, {"at", at}, {"splice", 7}, {"x", 1}}, false},
        {{{"op", "audition.opened"}}, false},
        {Json::array({"audition.reset"}), false},
        {{{"op", 5}}, false},
    };
    for (const auto& given : cases) {
        // As the frame hands it on: parsed from text, so that counts are unsigned.
        const Case c{Json::parse(given.request.dump()), given.read};
        auto read = au::read_operation(c.request);
        EXPECT_EQ(read.has_value(), c.read) << c.request.dump();
        // Through the frame's union: read by audition, or refused for every domain.
        auto decoded = tessal_host::protocol::decode_operation(c.request);
        EXPECT_EQ(decoded.has_value(), c.read) << c.request.dump();
    }
    // Beyond acceptance, the read values are checked. Parsed from literal text, `at` lands in
    // RevisionRef as session 1, reel 2, revision 3, and the splice as 7.
    auto splice = au::read_operation(Json::parse(R"({"op":"audition.open_splice","at":{"session":1,"reel":2,"revision":3},"splice":7})"));
    ASSERT_TRUE(splice);
    EXPECT_EQ(std::get<au::op::OpenSplice>(*splice), (au::op::OpenSplice{{1, 2, 3}, 7}));
}

// Each expected string fixes both the member names and their order, so a reordering in
// result.cpp's writers fails here.
TEST(AuditionOperation, AnswersAreWrittenInTheirPublishedOrder) {
    const auto digest = *tessal_host::text::Digest::make(d64);
    // Reel 1, revision 2, the same digest three times, 100 bytes, 20 frames, converted, cached,
    // and one splice with id 5 starting at frame 0 for 20 frames.
    const au::AuditionEntry entry{1, 2, digest, digest, digest, 100, 20, true, au::Origin::cached, {{5, 0, 20}}};
    EXPECT_EQ(au::encode(au::result::Status{au::session_state::Ready{entry}}),
              R"({"op":"audition.status","state":{"state":"ready","entry":{"reel":1,"revision":2,"plan_digest":")" +
                  d64 + R"(","audio_digest":")" + d64 + R"(","file_sha256":")" + d64 +
                  R"(","file_bytes":100,"frames":20,"converted":true,"origin":"cached","splices":[{"id":5,"start":0,"frames":20}]}}})");
    EXPECT_EQ(au::encode(au::result::Status{au::session_state::Unknown{}}),
              R"({"op":"audition.status","state":{"state":"unknown"}})");
    // A NewOver writes all its fields even when splice and over_hundredths_db are 0.
    EXPECT_EQ(au::encode(au::result::Status{au::session_state::Failed{
                  au::failure::NewOver{7, 1, au::wire::OverCause::conversion, 0, 0}}}),
              R"({"op":"audition.status","state":{"state":"failed","failure":{"reason":"new_over","frame":7,"channel":1,"cause":"conversion","splice":0,"over_hundredths_db":0}}})");
    EXPECT_EQ(au::encode(au::result::Open{au::open_outcome::Refused{au::OpenRefusal::return_audio_unavailable}}),
              R"({"op":"audition.open","outcome":{"status":"refused","reason":"return_audio_unavailable"}})");
    EXPECT_EQ(au::encode(au::result::OpenSplice{au::open_outcome::Opened{3}}),
              R"({"op":"audition.open_splice","outcome":{"status":"opened","session":3}})");
    // Close answers with a boolean and Reset with a count, both under the key `closed`.
    EXPECT_EQ(au::encode(au::result::Close{false}), R"({"op":"audition.close","closed":false})");
    EXPECT_EQ(au::encode(au::result::Reset{0}), R"({"op":"audition.reset","closed":0})");
    EXPECT_EQ(au::encode(au::result::Usage{{1, 2, 3, 4, 32, 1024}}),
              R"({"op":"audition.usage","usage":{"entries":1,"mebibytes":2,"pinned":3,"sessions":4,"max_entries":32,"max_mebibytes":1024}})");
}

// Mutated requests of every operation (seeded): each is read, or refused with
// the frame's one text.
TEST(AuditionOperation, MutatedRequestsAreReadOrRefused) {
    // A fixed seed makes every run draw the same mutations, so a failure repeats.
    std::mt19937 rng(21104);
    const Json at = {{"session", 1}, {"reel", 2}, {"revision", 3}};
    const std::vector<Json> seeds = {
        {{"op", "audition.open"}, {"reel", 1}, {"revision", 2}, {"plan_digest", d64}},
        {{"op", "audition.open_splice"}, {"at", at}, {"splice", 7}},
        {{"op", "audition.open_return"}, {"before", d64}, {"after", d64}, {"index", 0}, {"side", "before"}},
        {{"op", "audition.status"}, {"session", 1}},
        {{"op", "audition.close"}, {"session", 1}},
        {{"op", "audition.reset"}},
        {{"op", "audition.usage"}},
    };
    // Values at the edges of what the reader checks: null, a bool, negative and fractional
    // numbers, the largest u32 and one past it, empty and wrong strings, containers, a revision
    // reference, another op name and negative zero.
    const std::vector<Json> values = {nullptr, true, -1, 0, 4294967295u, 4294967296u, 1.5, "", "before", d64,
                                      Json::array(), Json::object(), at, "audition.status", -0.0};
    // Every member name any operation uses, plus `x`, which none accepts.
    const std::vector<std::string> names = {"op", "reel", "revision", "plan_digest", "at", "splice", "before",
                                            "after", "index", "side", "session", "x"};
    int read = 0;
    for (int round = 0; round < 20'000; ++round) {
        Json request = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const auto& name = names[rng() % names.size()];
            // One edit in four removes the chosen member; otherwise the edit overwrites it.
            // Because `op` is among the names, it too can vanish or change.
            if (rng() % 4 == 0)
                request.erase(name);
            else
                request[name] = values[rng() % values.size()];
        }
        // The mutated request takes a text round trip and then goes through the full frame
        // decoder, the same path as in the first test.
        auto decoded = tessal_host::protocol::decode_operation(Json::parse(request.dump()));
        if (!decoded) {
            // Whatever the cause, a refusal carries this one text, with nothing about which member
            // failed.
            EXPECT_EQ(decoded.error(), "data did not match any variant of untagged enum Operation");
            continue;
        }
        ++read;
    }
    // At least one mutated request must still decode, so the loop cannot pass just by refusing
    // everything.
    EXPECT_GT(read, 0);
}

}  // namespace

}  // namespace audition_operation_test
