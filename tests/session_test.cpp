// The session as a client sees it: bytes in, lines, stderr and exit status out.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tests_session_test {

using tessal_test::HostProcess;
using tessal_test::hello;
using tessal_test::request;

namespace {

// The lines holds stdout split at newlines, next to the host's stderr and exit status.
struct Outcome {
    std::vector<std::string> lines;
    std::string stderr_text;
    int status;
};

// The whole input is sent in one go, then the host is finished and its remaining stdout is split
// into lines; a final piece with no newline gets "<no newline>" appended, so "a\nb" gives "a" and
// "b<no newline>" and a missing terminator shows up in any comparison.
Outcome run(const std::string& input) {
    HostProcess host;
    host.send(input);
    auto exit = host.finish();
    Outcome o{{}, exit.stderr_text, exit.status};
    std::string rest = exit.rest_of_stdout;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        auto nl = rest.find('\n', pos);
        if (nl == std::string::npos) {
            o.lines.push_back(rest.substr(pos) + "<no newline>");
            break;
        }
        o.lines.push_back(rest.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return o;
}

// The contract is a 64-digit lowercase hex digest; the limits in the welcome are the ones the
// frame-size tests below depend on.
const std::regex welcome_re(
    R"(\{"frame":"welcome","protocol":1,"host":"tessal-host","version":"0\.21\.0","contract":"[0-9a-f]{64}","limits":\{"client_frame":65536,"host_frame":1048576\}\})");

// The detail is spliced in without JSON escaping, so callers pass only plain text with no quotes
// or backslashes.
std::string invalid_frame(const std::string& detail) {
    return R"({"frame":"fault","fault":{"code":"invalid_frame","detail":")" + detail + R"("}})";
}

}  // namespace

// With no input at all the host writes nothing and exits 0; a hello alone gets exactly one welcome
// line.
TEST(Session, EmptyInputAndHelloOnlyEndCleanly) {
    auto empty = run("");
    EXPECT_TRUE(empty.lines.empty());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.stderr_text, "");

    auto only_hello = run(hello);
    ASSERT_EQ(only_hello.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(only_hello.lines[0], welcome_re)) << only_hello.lines[0];
    EXPECT_EQ(only_hello.status, 0);
    EXPECT_EQ(only_hello.stderr_text, "");
}

// The welcome carries the contract digest, so two separate processes giving identical lines shows
// the digest does not change between runs.
TEST(Session, TwoRunsSendTheSameContractDigest) {
    EXPECT_EQ(run(hello).lines, run(hello).lines);
}

// Every case must end the session with exit status 2 and a fault frame as the last stdout line;
// earlier lines, such as a welcome, are allowed.
TEST(Session, FaultsEndTheSessionWithTheirFrameLineAndStatus) {
    struct Case {
        std::string name, input, last_line, text_form;
    };
    const std::string req = request("r1", R"({"op":"app.version"})");
    // Some pairs mark limits: 128 nested arrays fail as JSON while 127 still parse and fail only
    // as a frame, and protocol 1.0 is refused as a malformed hello rather than as a version; an
    // empty text_form means stderr is not checked.
    const Case cases[] = {
        {"request before hello", req, R"({"frame":"fault","fault":{"code":"hello_required"}})", "HelloRequired"},
        {"array", "[]\n", invalid_frame("a frame is one JSON object"),
         R"(InvalidFrame { detail: Detail("a frame is one JSON object") })"},
        {"unknown kind", "{\"frame\":\"ping\"}\n", invalid_frame("unknown frame kind"),
         R"(InvalidFrame { detail: Detail("unknown frame kind") })"},
        {"frame not a string", "{\"frame\":1}\n", invalid_frame("unknown frame kind"), ""},
        {"empty line", "\n", R"({"frame":"fault","fault":{"code":"invalid_json"}})", "InvalidJson"},
        {"empty CRLF line", "\r\n", R"({"frame":"fault","fault":{"code":"invalid_json"}})", "InvalidJson"},
        {"byte-order mark", "\xEF\xBB\xBF" + hello, R"({"frame":"fault","fault":{"code":"invalid_json"}})", ""},
        {"bad UTF-8", "{\"frame\":\"\xff\"}\n", R"({"frame":"fault","fault":{"code":"invalid_json"}})", ""},
        {"two values", "{} {}\n", R"({"frame":"fault","fault":{"code":"invalid_json"}})", ""},
        {"too deep", std::string(128, '[') + std::string(128, ']') + "\n",
         R"({"frame":"fault","fault":{"code":"invalid_json"}})", ""},
        {"127 levels is JSON", std::string(127, '[') + std::string(127, ']') + "\n",
         invalid_frame("a frame is one JSON object"), ""},
        {"protocol 2", R"({"frame":"hello","protocol":2,"client":"x"})" "\n",
         R"({"frame":"fault","fault":{"code":"unsupported_protocol","supported":[1]}})",
         "UnsupportedProtocol { supported: Versions([1]) }"},
        {"protocol 1.0", R"({"frame":"hello","protocol":1.0,"client":"x"})" "\n",
         invalid_frame("a hello names protocol and client only"), ""},
        {"hello with id", R"({"frame":"hello","protocol":1,"client":"x","id":"a"})" "\n",
         invalid_frame("a hello names protocol and client only"), ""},
        {"hello with bad client", R"({"frame":"hello","protocol":1,"client":"a b"})" "\n",
         invalid_frame("a hello names protocol and client only"), ""},
        {"second hello", hello + hello, R"({"frame":"fault","fault":{"code":"duplicate_hello"}})", "DuplicateHello"},
        {"request with a fourth member", hello + R"({"frame":"request","id":"a","operation":{},"x":1})" "\n",
         invalid_frame("a request has exactly frame, a valid id and operation"), ""},
        {"request without operation", hello + R"({"frame":"request","id":"a","x":{}})" "\n",
         invalid_frame("a request has exactly frame, a valid id and operation"), ""},
        {"numeric id", hello + R"({"frame":"request","id":7,"operation":{}})" "\n",
         invalid_frame("a request has exactly frame, a valid id and operation"), ""},
        {"id of 65 characters", hello + request(std::string(65, 'a'), "{}"),
         invalid_frame("a request has exactly frame, a valid id and operation"), ""},
        {"request with client", hello + R"({"frame":"request","id":"a","client":"x"})" "\n",
         invalid_frame("a request has exactly frame, a valid id and operation"), ""},
        {"last frame without newline", hello + req.substr(0, req.size() - 1),
         R"({"frame":"fault","fault":{"code":"unterminated_frame"}})", "UnterminatedFrame"},
    };
    // Each case runs in a fresh host process, so a fault in one case cannot affect another.
    for (const auto& c : cases) {
        auto o = run(c.input);
        ASSERT_FALSE(o.lines.empty()) << c.name;
        EXPECT_EQ(o.lines.back(), c.last_line) << c.name;
        EXPECT_EQ(o.status, 2) << c.name;
        // The stderr line is built from the fault's text form, for example "HelloRequired".
        if (!c.text_form.empty()) {
            EXPECT_EQ(o.stderr_text, "tessal-host: session ended by a fault: " + c.text_form + "\n") << c.name;
        }
    }
}

// A refused request gets a refused frame under its own id, and the session keeps reading; the
// final app.version proves the host is still answering.
TEST(Session, RefusalsLetTheSessionGoOn) {
    struct Case {
        std::string operation, answer;
    };
    // The invalid_operation detail is matched word for word, so any change to the host's error
    // text breaks this test.
    const std::string invalid =
        R"({"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"})";
    const Case cases[] = {
        {R"({"op":"reel.nothing"})", R"({"code":"unknown_operation"})"},
        {R"("reel.state")", R"({"code":"unknown_operation"})"},
        {R"([])", R"({"code":"unknown_operation"})"},
        {R"({"x":1})", R"({"code":"unknown_operation"})"},
        {R"({"op":"app.Version"})", R"({"code":"unknown_operation"})"},
        {R"({"op":"app.versions"})", R"({"code":"unknown_operation"})"},
        {R"({"op":"app.version","extra":null})", invalid},
        {R"({"op":"write.prepare"})", invalid},
        {R"({"op":"reel.sample"})", R"({"code":"unavailable"})"},  // no sample reel folder is given
    };
    std::string input = hello;
    // Requests are given the ids q0, q1 and so on, which lets each refusal line be matched to its
    // case by index.
    for (std::size_t i = 0; i < std::size(cases); ++i) input += request("q" + std::to_string(i), cases[i].operation);
    input += request("last", R"({"op":"app.version"})");
    auto o = run(input);
    // The expected lines are the welcome, one refusal per case and the final result, which makes
    // size plus 2.
    ASSERT_EQ(o.lines.size(), std::size(cases) + 2);
    // The offset of 1 skips the welcome line.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(o.lines[i + 1], R"({"frame":"refused","id":"q)" + std::to_string(i) + R"(","refusal":)" +
                                      cases[i].answer + "}")
            << cases[i].operation;
    EXPECT_EQ(o.status, 0);
}

// The first request ends with CRLF and the second with a plain newline, so both terminators are
// shown to be accepted.
TEST(Session, AppVersionAnswersTheRunningHost) {
    auto o = run(hello + "{\"frame\":\"request\",\"id\":\"v-1\",\"operation\":{\"op\":\"app.version\"}}\r\n" +
                 request("v-2", R"({"op":"app.version"})"));
    ASSERT_EQ(o.lines.size(), 3u);
    // The stamp is either a development kind, or main with a build number and a 40-digit commit.
    const std::regex answer(
        R"re(\{"frame":"result","id":"v-1","result":\{"op":"app.version","name":"tessal-host","version":"0\.21\.0","protocol":1,"build":"(release|development)","stamp":\{"kind":"(development|main","number":[0-9]+,"commit":"[0-9a-f]{40})"\}\}\})re");
    EXPECT_TRUE(std::regex_match(o.lines[1], answer)) << o.lines[1];
    // Asking twice gives the same answer.
    std::string second = o.lines[2];
    // Once v-2 is swapped for v-1, the two answers must match byte for byte.
    second.replace(second.find("v-2"), 3, "v-1");
    EXPECT_EQ(second, o.lines[1]);
}

// padded(n) inserts spaces before the closing brace so the frame is exactly n bytes; with its
// newline, 65535 gives 65536 bytes, which fits, while 65536 gives 65537, which is over.
TEST(Session, ClientFrameLimitCountsTheNewline) {
    auto padded = [](std::size_t size) {
        std::string frame = R"({"frame":"hello","protocol":1,"client":"x"})";
        frame.insert(frame.size() - 1, std::string(size - frame.size(), ' '));
        return frame;
    };
    auto fits = run(padded(65535) + "\n");
    ASSERT_EQ(fits.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(fits.lines[0], welcome_re));

    auto over = run(padded(65536) + "\n");
    ASSERT_EQ(over.lines.size(), 1u);
    EXPECT_EQ(over.lines[0], R"({"frame":"fault","fault":{"code":"frame_too_large","limit":65536}})");
    EXPECT_EQ(over.stderr_text, "tessal-host: session ended by a fault: FrameTooLarge { limit: 65536 }\n");
    EXPECT_EQ(over.status, 2);
}

// 65537 bytes without a newline already exceed the limit, so the fault must arrive while the input
// stays open.
TEST(Session, OversizedFrameIsFaultedBeforeItsNewlineArrives) {
    HostProcess host;
    host.send(hello);
    ASSERT_TRUE(host.line());
    host.send(std::string(65537, ' '));  // the input stays open, no newline
    auto fault = host.line();
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, R"({"frame":"fault","fault":{"code":"frame_too_large","limit":65536}})");
    EXPECT_EQ(host.finish().status, 2);
}

// When the test does not keep the host's stdout, writing the welcome fails with a broken pipe,
// which ends the host with status 1 rather than a protocol fault.
TEST(Session, ClosedStdoutIsAStreamFailure) {
    HostProcess host({}, /*keep_stdout=*/false);
    host.send(hello);
    auto exit = host.finish();
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.stderr_text, "tessal-host: stream failed: Broken pipe (os error 32)\n");
}

// --version prints either "(development)" or a build number and an 8-hex-digit commit, and exits
// 0.
TEST(CommandLine, VersionAndUsage) {
    {
        HostProcess host({"--version"});
        auto exit = host.finish();
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(std::regex_match(exit.rest_of_stdout,
                                     std::regex(R"(tessal-host 0\.21\.0 (\(development\)|\([0-9]+\) [0-9a-f]{8})\n)")))
            << exit.rest_of_stdout;
        EXPECT_EQ(exit.stderr_text, "");
    }
    // Any other argument list, including "-" and an empty string, gives the usage line, status 64
    // and no stdout, even though a hello was sent.
    for (std::vector<std::string> args : {std::vector<std::string>{"--version", "x"}, {"--help"}, {"-"}, {""}}) {
        HostProcess host(args);
        host.send(hello);
        auto exit = host.finish();
        EXPECT_EQ(exit.status, 64);
        EXPECT_EQ(exit.stderr_text, "usage: tessal-host [--version]\n");
        EXPECT_EQ(exit.rest_of_stdout, "");
    }
}

}  // namespace tests_session_test
