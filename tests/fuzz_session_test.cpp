// Random and damaged input never crashes or hangs the host: every session ends
// with a clean exit, a fault or a stream failure, and every line it writes is a
// host frame.
#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>

namespace fuzz_session_test {

using tessal_test::HostProcess;

namespace {

// One valid hello, one valid request, and malformed frames: an operation given as a string, a
// protocol of 4294967296, and a top-level array.
const std::vector<std::string> kSeeds = {
    R"({"frame":"hello","protocol":1,"client":"fuzz"})",
    R"({"frame":"request","id":"a1","operation":{"op":"app.version"}})",
    R"({"frame":"request","id":"a2","operation":{"op":"reel.gesture","at":{"session":1}}})",
    R"({"frame":"request","id":"a3","operation":"reel.state"})",
    R"({"frame":"hello","protocol":4294967296,"client":"x"})",
    R"([{"frame":"request"},{"a":[1,2,{"b":null}]}])",
};

// Values 0 to 9 pick the damage: 0 gives up to 63 random bytes, 1 a truncation, 2 and 3 one to
// four changed bytes, 4 100 to 159 open brackets with up to 199 closers, 5 up to 69999 trailing
// spaces, and 6 to 9 the seed unchanged.
std::string random_frame(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> pick(0, 9);
    std::string f = kSeeds[rng() % kSeeds.size()];
    switch (pick(rng)) {
    case 0: {  // random bytes
        std::string r(rng() % 64, '\0');
        for (auto& c : r) c = static_cast<char>(rng());
        return r;
    }
    case 1:  // truncated
        // Taking the remainder modulo size + 1 allows both an empty string and the whole seed.
        return f.substr(0, rng() % (f.size() + 1));
    case 2:
    case 3: {  // a few bytes changed
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) f[rng() % f.size()] = static_cast<char>(rng());
        return f;
    }
    case 4:  // deep nesting
        return std::string(100 + rng() % 60, '[') + std::string(rng() % 200, ']');
    case 5:  // long
        return f + std::string(rng() % 70000, ' ');
    default:
        return f;
    }
}

}  // namespace

// 120 sessions from a fixed seed, each a valid hello followed by one to five generated frames.
// Each session must end with status 0 or 2, write only newline-terminated JSON objects of the four
// frame kinds, and report on stderr only when it ends by a fault.
TEST(FuzzSession, AnyBytesEndInAnAnswerAFaultOrAStreamFailure) {
    std::mt19937_64 rng(20261216);
    for (int session = 0; session < 120; ++session) {
        std::string input = kSeeds[0] + "\n";
        int frames = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < frames; ++i) {
            input += random_frame(rng);
            // Every frame but the last ends a line; the last one does three times in four. One
            // line end in five is "\r\n".
            if (i + 1 < frames || rng() % 4 != 0) input += (rng() % 5 == 0) ? "\r\n" : "\n";
        }
        HostProcess host;
        host.send(input);
        auto exit = host.finish();
        SCOPED_TRACE("session " + std::to_string(session));
        ASSERT_TRUE(exit.status == 0 || exit.status == 2) << "status " << exit.status << " stderr " << exit.stderr_text;
        std::string last;
        std::size_t pos = 0;
        const std::string& out = exit.rest_of_stdout;
        while (pos < out.size()) {
            auto nl = out.find('\n', pos);
            // A trailing piece without a newline fails the session.
            ASSERT_NE(nl, std::string::npos) << "a line without newline";
            auto line = out.substr(pos, nl - pos);
            auto v = nlohmann::json::parse(line, nullptr, false);
            ASSERT_TRUE(v.is_object()) << line;
            std::string kind = v.value("frame", "");
            EXPECT_TRUE(kind == "welcome" || kind == "result" || kind == "refused" || kind == "fault") << line;
            last = kind;
            pos = nl + 1;
        }
        // Status 2 means the session ended by a fault: the last frame must be the fault, and
        // stderr must start with the fault prefix. Otherwise stderr must be empty.
        if (exit.status == 2) {
            EXPECT_EQ(last, "fault");
            EXPECT_EQ(exit.stderr_text.rfind("tessal-host: session ended by a fault: ", 0), 0u) << exit.stderr_text;
        } else {
            EXPECT_EQ(exit.stderr_text, "");
        }
    }
}

}  // namespace fuzz_session_test
