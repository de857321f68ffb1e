// The `write` domain's requests through the real binary: each well-formed
// request is served by the write domain (here without write records, a card
// or a reel, so with its refusals) and each malformed one refused
// `invalid_operation` with the frame's one text; a repeated
// member keeps its last value; and a seeded run of damaged requests is
// answered line by line, in agreement with the published contract.
#include "contract_validation.hpp"
#include "host_process.hpp"
#include "platform/json.hpp"
#include "reel_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

namespace write_requests_test {

using tessal_test::HostProcess;
using Value = tessal_platform::json::Value;

namespace {

// A 64-character lowercase identifier used as plan and volume, and a reel reference that the reel
// session may refuse as stale.
const std::string a64(64, 'a');
const std::string ref = R"({"session":1,"reel":2,"revision":3})";
// The exact refusal text for any request that fits none of the operation shapes.
const std::string invalid =
    R"({"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"})";
// A request the write domain served: its result, or the reel session's
// refusal of a stale revision.
const std::string served = "(served)";
const std::string stale = R"({"code":"stale_revision"})";

// Joins n copies of one item into a JSON array; for example list_of(3, "7") gives "[7,7,7]".
std::string list_of(std::size_t n, const std::string& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// The slot is inserted as raw text, so "-1" and "256" become JSON numbers outside the slot's
// range.
std::string prepare(const std::string& slot, const std::string& settings = "[]") {
    return R"({"op":"write.prepare","volume":")" + a64 + R"(","reel":)" + ref + R"(,"slot":)" + slot +
           R"(,"settings":)" + settings + "}";
}
// The members text is appended right after the plan, so it has to start with a comma.
std::string lines(const std::string& members) { return R"({"op":"write.lines","plan":")" + a64 + "\"" + members + "}"; }
std::string agree(const std::string& slots) {
    return R"({"op":"write.agree","plan":")" + a64 + R"(","slots":)" + slots + "}";
}

// A session past its welcome that answers requests one by one.
class Session {
public:
    // Sends hello and discards the welcome line, so the next line read is the answer to the first
    // request.
    Session() {
        host_.send(tessal_test::hello);
        host_.line();
    }
    // Ids run w1, w2 and so on. A result or stale refusal maps to `served`, and a line that is not
    // a refusal comes back whole. Otherwise the head and the final brace are stripped, so
    // `{"frame":"refused","id":"w3","refusal":{"code":"x"}}` gives `{"code":"x"}`.
    std::string refusal(const std::string& operation) {
        const std::string id = "w" + std::to_string(++asked_);
        host_.send(tessal_test::request(id, operation));
        const std::string line = host_.line().value_or("(no answer)");
        const std::string head = R"({"frame":"refused","id":")" + id + R"(","refusal":)";
        if (line.rfind(R"({"frame":"result","id":")" + id + "\"", 0) == 0 || line == head + stale + "}") return served;
        if (line.rfind(head, 0) != 0) return line;
        return line.substr(head.size(), line.size() - head.size() - 1);
    }
    HostProcess& host() { return host_; }

private:
    HostProcess host_;
    int asked_ = 0;
};

}  // namespace

// The cases mark the frame's bounds. 32 slots pass but 33 do not; 16 settings pass but 17 do not.
// Slots 0 and 33 reach the domain, while 256 and -1 are refused at the frame. With a repeated "op"
// or "start", only the last value counts.
TEST(WriteRequests, MalformedAreInvalidAndWellFormedServed) {
    const std::string caps(64, 'A');
    struct Case {
        std::string operation, refusal;
    };
    const Case cases[] = {
        {R"({"op":"write.job","job":7})", served},
        {R"({"job":7,"op":"write.job"})", served},
        {R"({"op":"write.job","job":7,"plan":")" + a64 + R"("})", invalid},
        {R"({"op":"write.job"})", invalid},
        {agree("[]") , served},
        {agree(list_of(32, "7")), served},
        {agree(list_of(33, "7")), invalid},
        {R"({"op":"write.agree","plan":")" + a64 + R"(","slots":[],"x":1})", invalid},
        {lines(R"(,"start":0,"count":0)"), served},  // the count is the write domain's to judge
        {lines(R"(,"start":0)"), invalid},
        {lines(R"(,"start":0,"count":1,"x":1)"), invalid},
        {R"({"op":"write.lines","plan":")" + caps + R"(","start":0,"count":1})", invalid},
        {R"({"op":"write.lines","plan":")" + a64.substr(1) + R"(","start":0,"count":1})", invalid},
        {prepare("0"), served},
        {prepare("33"), served},
        {prepare("256"), invalid},
        {prepare("-1"), invalid},
        {prepare("1", list_of(16, R"({"key":"mcr1","value":"2.00000"})")), served},
        {prepare("1", list_of(17, R"({"key":"mcr1","value":"2.00000"})")), invalid},
        {R"({"op":"write.publish","plan":")" + a64 + R"(","reel":)" + ref + R"(,"slot":1,"settings":[]})", served},
        {R"({"op":"write.eject"})", invalid},
        {R"({"op":"write.resume","plan":")" + a64 + R"("})", served},
        {R"({"op":"write.pending","volume":")" + a64 + R"("})", served},
        {R"({"op":"write.pending"})", invalid},
        {R"({"op":"write.everything"})", R"({"code":"unknown_operation"})"},
        // A repeated member is read with its last value.
        {lines(R"(,"start":"x","start":0,"count":1)"), served},
        {lines(R"(,"start":0,"count":1,"start":-1)"), invalid},
        {R"({"op":"reel.state","job":7,"op":"write.job"})", served},
        {R"({"op":"write.job","job":7,"op":"write.eject"})", invalid},
    };
    // A single session answers every case in order, and the host must then exit with status 0.
    Session session;
    for (const auto& c : cases) EXPECT_EQ(session.refusal(c.operation), c.refusal) << c.operation;
    const auto end = session.host().finish();
    EXPECT_EQ(end.status, 0) << end.stderr_text;
}

namespace {

// Eight seeds, one each for prepare, job, lines, agree, publish, eject, pending and resume. Round
// r starts from seed r % 8.
const std::string seeds[] = {
    prepare("3", R"([{"key":"vsop","value":"1"},{"key":"mcr3","value":"-0,5 "}])"),
    R"({"op":"write.job","job":7})",
    lines(R"(,"start":0,"count":128)"),
    agree("[3,3,0,32]"),
    R"({"op":"write.publish","plan":")" + a64 + R"(","reel":)" + ref +
        R"(,"slot":1,"settings":[{"key":"mcr1","value":"2.00000"}]})",
    R"({"op":"write.eject","plan":")" + a64 + R"("})",
    R"({"op":"write.pending","volume":")" + a64 + R"("})",
    R"({"op":"write.resume","plan":")" + a64 + R"("})",
};

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    // The operation stays an object; anything below it may change.
    void mutate(Value& v, bool root = true) {
        // The root object is always descended into. A nested object is descended into two times in
        // three; otherwise it falls through to the array check or is replaced by a scalar.
        if (v.is_object() && !v.empty() && (root || rng_() % 3 != 0)) {
            auto it = std::next(v.begin(), static_cast<long>(rng_() % v.size()));
            // Two times in three the chosen member is mutated in place. Otherwise that member is
            // erased, a random name (possibly one already present) is set to a scalar, or the
            // member's value is replaced.
            if (rng_() % 3 != 0) return mutate(it.value(), false);
            switch (rng_() % 3) {
            case 0: v.erase(it.key()); return;
            case 1: v[pick(names)] = scalar(); return;
            default: it.value() = scalar(); return;
            }
        }
        // For an array: a quarter of the time an element is mutated, a quarter of the time one is
        // erased, and half the time 0 to 19 copies of the element are appended. That growth can
        // carry slots past 32 or settings past 16.
        if (v.is_array() && !v.empty() && rng_() % 3 != 0) {
            auto i = rng_() % v.size();
            switch (rng_() % 4) {
            case 0: return mutate(v[i], false);
            case 1: v.erase(i); return;
            default:  // grow, past the bounds now and then
                for (auto n = rng_() % 20; n > 0; --n) v.push_back(v[i]);
                return;
            }
        }
        // Scalars, empty containers, and containers whose roll skipped the branches above are
        // replaced by a fresh scalar.
        v = scalar();
    }

private:
    static constexpr const char* names[] = {"op", "volume", "reel", "slot", "settings", "job", "plan",
                                            "start", "count", "slots", "session", "revision", "key", "value", "x"};
    static constexpr const char* texts[] = {"write.prepare", "write.job", "write.lines", "write.agree",
                                            "write.publish", "write.eject", "write.pending", "write.resume",
                                            "write.other", "vsop", "VSOP", "mcr3", "2.00000", "\xc3\xa9", ""};
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[rng_() % N];
    }
    // Sixteen cases, of which 12 to 15 all pick from `texts`, so named texts come up four times in
    // sixteen. Case 2 gives integers from -100 to 499. Cases 3 and 4 give 2^32 and 2^32 - 1, the
    // values just past and at the unsigned 32-bit limit.
    Value scalar() {
        switch (rng_() % 16) {
        case 0: return nullptr;
        case 1: return rng_() % 2 == 0;
        case 2: return static_cast<std::int64_t>(rng_() % 600) - 100;
        case 3: return 4294967296LL;
        case 4: return 4294967295LL;
        case 5: return 1.5;
        // A string of 0 to 69 copies of a single character, which may be a quote or a backslash.
        case 6: return std::string(rng_() % 70, "a0\"\\ ~"[rng_() % 6]);
        case 7: return a64;
        case 8: return std::string(64, 'A');
        case 9: return Value::object();
        case 10: return Value::array();
        case 11: return *tessal_platform::json::parse(ref);
        default: return pick(texts);
        }
    }

    std::mt19937_64 rng_;
};

// Reads VmHWM, the process's peak resident size in kB, from /proc. Gives -1 when that line is not
// found.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST(WriteRequests, DamagedRequestsAreAnsweredInAgreementWithTheContract) {
    // The fixed seed makes the same 3000 operations every run.
    Mutator m(0x77217e24);
    std::vector<std::string> operations;
    for (int round = 0; round < 3000; ++round) {
        Value v = *tessal_platform::json::parse(seeds[round % std::size(seeds)]);
        // Round 0 is mutated once, round 1 twice, round 2 three times, and the cycle then repeats.
        for (int k = 0, n = 1 + round % 3; k < n; ++k) m.mutate(v);
        operations.push_back(v.dump());
    }
    HostProcess host;
    ASSERT_TRUE(host.send(tessal_test::hello));
    ASSERT_TRUE(host.line());  // the welcome
    int read = 0, refused = 0, other = 0;
    std::vector<tessal_test::SchemaCheck> accepted, rejected;
    // Each answer falls into one of three classes: read (a result or a stale refusal), refused as
    // invalid, or anything else, which must be unknown_operation.
    for (std::size_t i = 0; i < operations.size(); ++i) {
        ASSERT_TRUE(host.send(tessal_test::request("m" + std::to_string(i), operations[i])));
        const auto line = host.line();
        ASSERT_TRUE(line) << "no answer to " << operations[i];
        const std::string head = R"({"frame":"refused","id":"m)" + std::to_string(i) + R"(","refusal":)";
        if (line->rfind(R"({"frame":"result","id":"m)" + std::to_string(i) + "\"", 0) == 0 ||
            *line == head + stale + "}") {
            ++read;
            accepted.push_back({"Operation", "", operations[i]});
        } else if (*line == head + invalid + "}") {
            ++refused;
            // The contract states the width of an unsigned 32-bit member by
            // its `format` alone, which a validator does not enforce.
            if (operations[i].find("4294967296") == std::string::npos)
                rejected.push_back({"Operation", "", operations[i]});
        } else {
            ++other;
            EXPECT_EQ(*line, head + R"({"code":"unknown_operation"})" + "}") << operations[i];
        }
    }
    // The peak must be found, and without a sanitizer it must stay under 256 MiB.
    EXPECT_GT(peak_kib(host.pid()), 0);
#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer keeps freed memory in quarantine
    EXPECT_LT(peak_kib(host.pid()), 256 * 1024);
#endif
    const auto end = host.finish();
    EXPECT_EQ(end.status, 0) << end.stderr_text;
    // These floors make sure the damaged run produced all three kinds of answer.
    EXPECT_GT(read, 80);
    EXPECT_GT(refused, 1000);
    EXPECT_GT(other, 10);

    // What the host reads, the contract allows; what it refuses, the contract
    // does not.
    const std::string contract = tessal_test::contract_from_binary();
    // Every operation the host read must validate against the contract.
    EXPECT_EQ(tessal_test::contract_failures(contract, accepted), "");
    const std::string failures = tessal_test::contract_failures(contract, rejected);
    // Each failure line starts with the 1-based number of its check, followed by a colon.
    std::set<std::string> failed;  // the numbers of the checks that failed, one or more lines each
    // The last line may have no newline: find then returns npos, the substring runs to the end,
    // and the loop stops.
    for (std::size_t at = 0; at < failures.size();) {
        const auto end = failures.find('\n', at);
        const auto line = failures.substr(at, end - at);
        failed.insert(line.substr(0, line.find(':')));
        at = end == std::string::npos ? failures.size() : end + 1;
    }
    // Every refused operation's number, i + 1, must appear among the failed checks.
    for (std::size_t i = 0; i < rejected.size(); ++i)
        EXPECT_TRUE(failed.contains(std::to_string(i + 1)))
            << "refused, yet the contract allows " << rejected[i].instance;
}

// The checks of write.prepare that come before any card is looked for.
TEST(WriteRequests, PrepareRefusalsBeforeAnyCard) {
    // Write records go to a fresh folder and no snapshot store is named, which later leads to the
    // no_folder reason.
    tessal_test::TempFolder folder;
    ::setenv("TESSAL_CARD_WRITES", (folder / "writes").c_str(), 1);
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    tessal_test::ReelClient client;
    auto prepare_at = [&](const tessal_test::Json& at, int slot) {
        return tessal_test::Json{{"op", "write.prepare"}, {"volume", a64}, {"reel", at}, {"slot", slot},
                                 {"settings", tessal_test::Json::array()}};
    };
    auto reason = [&](const tessal_test::Json& request) { return client.result(request)["outcome"]["reason"]; };
    tessal_test::Json at = client.at();
    tessal_test::Json stale = at;
    // A revision one past the current one is stale.
    stale["revision"] = at["revision"].get<std::uint32_t>() + 1;

    // Slots 0 and 33 are refused as "slot" even with a stale revision, while slot 1 with a stale
    // revision gets stale_revision. So the slot is checked before the revision.
    EXPECT_EQ(reason(prepare_at(stale, 0)), tessal_test::Json::parse(R"({"reason":"slot"})"));
    EXPECT_EQ(reason(prepare_at(stale, 33)), tessal_test::Json::parse(R"({"reason":"slot"})"));
    EXPECT_EQ(client.refusal(prepare_at(stale, 1)), tessal_test::Json::parse(R"({"code":"stale_revision"})"));
    // The current revision of an empty reel is refused as reel_empty.
    EXPECT_EQ(reason(prepare_at(at, 1)), tessal_test::Json::parse(R"({"reason":"reel_empty"})"));
    auto zero = at;
    // Reel identifier 0 is refused under the settings reason.
    zero["reel"] = 0;
    EXPECT_EQ(reason(prepare_at(zero, 1)), tessal_test::Json::parse(R"({"reason":"settings","why":"identifier 0 is reserved"})"));

    // A reel of 301 splices is past the module's limit.
    const auto wav = tessal_test::sox_file(folder, "tone.wav", "-r 48000 -c 2 -b 16", "synth 96000s sine 440");
    ASSERT_EQ(client.import({wav}).value("state", ""), "finished");
    auto preview = client.result({{"op", "reel.slice_preview"},
                                  {"at", client.at()},
                                  {"request",
                                   {{"method", "equal"},
                                    {"region", {{"region", "frames"}, {"start", 0}, {"end", 96000}}},
                                    {"parts", 300}}}})["outcome"];
    ASSERT_EQ(preview.value("outcome", ""), "previewed") << preview.dump();
    client.result({{"op", "reel.slice_apply"}, {"at", client.at()}, {"preview", preview["preview"]}});
    // 300 splices pass the limit check, so the next refusal is no_folder, because no snapshot
    // store is named.
    ASSERT_EQ(reason(prepare_at(client.at(), 1)), tessal_test::Json::parse(R"({"reason":"no_folder"})")) << "no snapshot store";
    // Inserting silence at index 300 brings the reel to 301 splices.
    client.gesture({{"gesture", "insert_silence"}, {"index", 300}, {"frames", 48}});
    EXPECT_EQ(reason(prepare_at(client.at(), 1)), tessal_test::Json::parse(R"({"reason":"reel_over_limit"})"));
    EXPECT_EQ(client.contract_failures(), "");
    ::unsetenv("TESSAL_CARD_WRITES");
}

}  // namespace write_requests_test
