// Reel requests read through the real binary: a request that reads is handed
// to the reel domain, which answers it (most of these name a revision the
// host never made, so they are refused `stale_revision`); one that does not
// read is refused `invalid_operation` with the frame's one text, or
// `unknown_operation` when no operation has its name.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reel_requests_test {

using tessal_test::HostProcess;

namespace {

// The expected handling of a request. `read` means the host handed it on without refusing the
// operation; the answer may still be any reel outcome, such as stale_revision. `invalid` means it
// was refused invalid_operation with the fixed detail text. `unknown` means it was refused
// unknown_operation because no operation carries its name.
enum class Answer { read, invalid, unknown };

// One request sent to the host. `what` only labels failure messages, `operation` is the raw JSON
// text sent byte for byte, and `answer` is how the host must treat it.
struct Case {
    std::string what;
    std::string operation;
    Answer answer;
};

// The revision triple spliced as raw text into requests that need one. Cases that test the shape
// of `at` itself write their own object instead of using this one.
const std::string at = R"({"session":1,"reel":2,"revision":3})";

// Builds a JSON array of n copies of `item`, with commas only between items, so numbers(3) gives
// [7,7,7] and numbers(0) gives []. The item is pasted in raw, so it can be any JSON value, such as
// a quoted path or a position object.
std::string numbers(std::size_t n, const std::string& item = "7") {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// Wraps a gesture body in a reel.gesture request at `at`. The body is raw text, so either gesture
// form, object or array, and any malformed shape reach the host unchanged.
std::string gesture(const std::string& g) { return R"({"op":"reel.gesture","at":)" + at + R"(,"gesture":)" + g + "}"; }
// A rename of splice 1 whose label is raw JSON text, so the caller supplies the quotes and
// escapes. The label cases rely on this to send exact byte counts and control characters.
std::string rename(const std::string& label_json) {
    return gesture(R"({"gesture":"rename","splice":1,"label":)" + label_json + "}");
}
// Wraps a slicing request body, given as raw text, in reel.slice_preview at `at`.
std::string slice(const std::string& request) {
    return R"({"op":"reel.slice_preview","at":)" + at + R"(,"request":)" + request + "}";
}
// The job number is taken as text so that forms a number argument cannot express, such as 1.5,
// 1e2, 2.0 or a quoted string, can be sent as written.
std::string job(const std::string& number) { return R"({"op":"reel.job","job":)" + number + "}"; }
// The source digest is placed inside quotes here, while `frames` is pasted in as raw array text.
std::string cuts(const std::string& source, const std::string& frames) {
    return R"({"op":"reel.suggested_cuts","at":)" + at + R"(,"splice":1,"source":")" + source + R"(","frames":)" +
           frames + "}";
}
// An import of n copies of one quoted path. The 64 and 65 cases sit on either side of the limit on
// paths.
std::string import(std::size_t n) {
    return R"({"op":"reel.import","files":)" + numbers(n, "\"/Users/m/a.wav\"") + "}";
}

// A 64-character lower-case hex string, the shape a digest must have. The same length in upper
// case is refused.
const std::string digest(64, 'a');
// A frames region from 0 to 10, shared by the equal, fixed_duration and tempo slicing cases.
const std::string frames_region = R"({"region":"frames","start":0,"end":10})";
// The fraction 1/2, reused as seconds, bpm and beats_per_slice.
const std::string half = R"({"numerator":1,"denominator":2})";

// Neighbouring cases straddle one limit each, for example 255 and 256 label bytes, 300 and 301
// ids, or 4294967295 and 4294967296. A shifted bound therefore flips exactly one expectation. A
// case's index becomes its request id, r<i>.
std::vector<Case> cases() {
    // Where a member is given twice, the last value decides, as the op, headroom and label cases
    // show. A refused value given first is therefore read.
    return {
        {"state alone", R"({"op":"reel.state"})", Answer::read},
        {"state with at", R"({"op":"reel.state","at":)" + at + "}", Answer::invalid},
        {"sample without members", R"({"op":"reel.sample"})", Answer::read},
        {"misspelt op", R"({"op":"reel.stat"})", Answer::unknown},
        {"op of no domain", R"({"op":"reel"})", Answer::unknown},
        {"op as index", R"({"op":0})", Answer::unknown},
        {"operation as array", R"(["reel.state"])", Answer::unknown},
        {"op given twice, last names it", R"({"op":"reel.stat","op":"reel.state"})", Answer::read},
        {"cancel absent", R"({"op":"reel.sample_peak","at":)" + at + R"(,"splice":1})", Answer::read},
        {"cancel true", R"({"op":"reel.sample_peak","at":)" + at + R"(,"splice":1,"cancel":true})", Answer::read},
        {"cancel null", R"({"op":"reel.sample_peak","at":)" + at + R"(,"splice":1,"cancel":null})", Answer::invalid},
        {"headroom true then false",
         R"({"op":"reel.export","at":)" + at +
             R"(,"destination":"/Users/m/out.wav","allow_float_headroom":true,"allow_float_headroom":false})",
         Answer::read},
        {"export without headroom", R"({"op":"reel.export","at":)" + at + R"(,"destination":"/Users/m/out.wav"})",
         Answer::read},
        {"export to a relative path", R"({"op":"reel.export","at":)" + at + R"(,"destination":"out.wav"})",
         Answer::invalid},
        {"undo without at", R"({"op":"reel.undo"})", Answer::invalid},
        {"splices count 0 reads", R"({"op":"reel.splices","at":)" + at + R"(,"start":0,"count":0})", Answer::read},
        {"at with a fourth member", R"({"op":"reel.undo","at":{"session":1,"reel":2,"revision":3,"x":4}})",
         Answer::invalid},
        {"at session 1.5", R"({"op":"reel.undo","at":{"session":1.5,"reel":2,"revision":3}})", Answer::invalid},
        {"at session -1", R"({"op":"reel.undo","at":{"session":-1,"reel":2,"revision":3}})", Answer::invalid},
        {"null member", R"({"op":"reel.spans","at":)" + at + R"(,"splice":null,"start":0,"count":1})",
         Answer::invalid},
        // Gestures, both shapes.
        {"normalise with peak", gesture(R"({"gesture":"normalise","splices":[1],"peak_hundredths_db":-100})"),
         Answer::read},
        {"normalise without peak", gesture(R"({"gesture":"normalise","splices":[1]})"), Answer::invalid},
        {"normalize", gesture(R"({"gesture":"normalize","splices":[1],"peak_hundredths_db":-100})"), Answer::invalid},
        {"gain past its range reads", gesture(R"({"gesture":"gain","splices":[],"hundredths_db":99999})"),
         Answer::read},
        {"gain past int32", gesture(R"({"gesture":"gain","splices":[],"hundredths_db":2147483648})"),
         Answer::invalid},
        {"edge start", gesture(R"({"gesture":"fade","splices":[1],"edge":"start","frames":2})"), Answer::read},
        {"edge Start", gesture(R"({"gesture":"fade","splices":[1],"edge":"Start","frames":2})"), Answer::invalid},
        {"edge object end:null", gesture(R"({"gesture":"trim","splice":1,"span":0,"edge":{"end":null},"to":5})"),
         Answer::read},
        {"edge object end:{}", gesture(R"({"gesture":"fade","splices":[1],"edge":{"end":{}},"frames":0})"),
         Answer::read},
        {"edge object end:1", gesture(R"({"gesture":"fade","splices":[1],"edge":{"end":1},"frames":0})"),
         Answer::invalid},
        {"tag last", gesture(R"({"at":0,"gesture":"split"})"), Answer::read},
        {"split with extra to", gesture(R"({"gesture":"split","at":1,"to":2})"), Answer::invalid},
        {"kind by index", gesture(R"({"gesture":3,"splices":[]})"), Answer::read},
        {"kind index 12", gesture(R"({"gesture":12,"splices":[]})"), Answer::invalid},
        {"array split", gesture(R"(["split",5])"), Answer::read},
        {"array by index", gesture(R"([0,5])"), Answer::read},
        {"array split with two values", gesture(R"(["split",5,6])"), Answer::invalid},
        {"array trim with two values", gesture(R"(["trim",1,2])"), Answer::invalid},
        {"empty array", gesture("[]"), Answer::invalid},
        {"frame 2.0", gesture(R"({"gesture":"split","at":2.0})"), Answer::invalid},
        {"label 255 bytes", rename("\"" + std::string(255, 'x') + "\""), Answer::read},
        {"label 256 bytes", rename("\"" + std::string(256, 'x') + "\""), Answer::invalid},
        {"label with a tab", rename(R"("a\tb")"), Answer::invalid},
        {"label with U+009F", rename("\"a\xc2\x9f\""), Answer::invalid},
        {"label with U+00A0", rename("\"a\xc2\xa0\""), Answer::read},
        {"label given twice", gesture(R"({"gesture":"rename","splice":1,"label":"\t","label":"ok"})"), Answer::read},
        {"300 splice ids", gesture(R"({"gesture":"remove_audio","splices":)" + numbers(300) + "}"), Answer::read},
        {"301 splice ids", gesture(R"({"gesture":"remove_audio","splices":)" + numbers(301) + "}"), Answer::invalid},
        {"a negative splice id", gesture(R"({"gesture":"gain","splices":[-1],"hundredths_db":0})"), Answer::invalid},
        // Suggested cuts, imports, job numbers.
        {"512 frames", cuts(digest, numbers(512)), Answer::read},
        {"513 frames", cuts(digest, numbers(513)), Answer::invalid},
        {"upper-case digest", cuts(std::string(64, 'A'), "[]"), Answer::invalid},
        {"64 paths", import(64), Answer::read},
        {"65 paths", import(65), Answer::invalid},
        {"files as a string", R"({"op":"reel.import","files":"/a.wav"})", Answer::invalid},
        {"job 4294967295", job("4294967295"), Answer::read},
        {"job 4294967296", job("4294967296"), Answer::invalid},
        {"job 1.5", job("1.5"), Answer::invalid},
        {"job -1", job("-1"), Answer::invalid},
        {"job 2.0", job("2.0"), Answer::invalid},
        {"job 1e2", job("1e2"), Answer::invalid},
        {"job text", job("\"1\""), Answer::invalid},
        // Slicing requests.
        {"300 positions", slice(R"({"method":"manual","positions":)" +
                                numbers(300, R"({"at":"output_frame","frame":5})") + "}"),
         Answer::read},
        {"301 positions", slice(R"({"method":"manual","positions":)" +
                                numbers(301, R"({"at":"output_frame","frame":5})") + "}"),
         Answer::invalid},
        {"no positions", slice(R"({"method":"manual","positions":[]})"), Answer::read},
        {"equal with parts 0", slice(R"({"method":"equal","region":)" + frames_region + R"(,"parts":0})"),
         Answer::read},
        {"members before the method", slice(R"({"parts":3,"region":)" + frames_region + R"(,"method":"equal"})"),
         Answer::read},
        {"equal with seconds", slice(R"({"method":"equal","region":)" + frames_region + R"(,"parts":2,"seconds":)" +
                                     half + "}"),
         Answer::invalid},
        {"tempo without offset", slice(R"({"method":"tempo","region":)" + frames_region + R"(,"bpm":)" + half +
                                       R"(,"beats_per_slice":)" + half + "}"),
         Answer::invalid},
        {"tempo with offset", slice(R"({"method":"tempo","region":)" + frames_region + R"(,"bpm":)" + half +
                                    R"(,"beats_per_slice":)" + half +
                                    R"(,"offset":{"direction":"before","seconds":{"numerator":0,"denominator":0}}})"),
         Answer::read},
        {"unknown method", slice(R"({"method":"grid","region":)" + frames_region + "}"), Answer::invalid},
        {"fraction with a third member",
         slice(R"({"method":"fixed_duration","region":)" + frames_region +
               R"(,"seconds":{"numerator":1,"denominator":2,"x":0}})"),
         Answer::invalid},
        {"denominator 0 reads",
         slice(R"({"method":"manual","positions":[{"at":"seconds","seconds":{"numerator":1,"denominator":0}}]})"),
         Answer::read},
        {"parts 4294967295", slice(R"({"method":"equal","region":)" + frames_region + R"(,"parts":4294967295})"),
         Answer::read},
        {"parts 4294967296", slice(R"({"method":"equal","region":)" + frames_region + R"(,"parts":4294967296})"),
         Answer::invalid},
        {"parts -1", slice(R"({"method":"equal","region":)" + frames_region + R"(,"parts":-1})"), Answer::invalid},
        {"parts 2.5", slice(R"({"method":"equal","region":)" + frames_region + R"(,"parts":2.5})"), Answer::invalid},
        {"position with an extra member",
         slice(R"({"method":"manual","positions":[{"at":"output_frame","frame":1,"splice":2}]})"), Answer::invalid},
        {"position without its member", slice(R"({"method":"manual","positions":[{"at":"output_frame"}]})"),
         Answer::invalid},
        {"position tagged as a region", slice(R"({"method":"manual","positions":[{"at":"frames","frame":1}]})"),
         Answer::invalid},
        {"position without a tag", slice(R"({"method":"manual","positions":[{"frame":1}]})"), Answer::invalid},
        {"position tag last", slice(R"({"method":"manual","positions":[{"splice":1,"span":0,"frame":0,"at":"source_frame"}]})"),
         Answer::read},
        {"region start 10 end 10", slice(R"({"method":"equal","region":{"region":"frames","start":10,"end":10},"parts":2})"),
         Answer::read},
    };
}

}  // namespace

// Every case goes to one host process in a single input, so a request that upset the host's state
// would also disturb the answers to later cases.
TEST(ReelRequests, EachRequestIsReadOrRefusedAsItsShapeSays) {
    const auto all = cases();
    // The input starts with the hello, and each request follows under its own id in case order.
    std::string input = tessal_test::hello;
    for (std::size_t i = 0; i < all.size(); ++i) input += tessal_test::request("r" + std::to_string(i), all[i].operation);
    HostProcess host;
    host.send(input);
    // The whole input is written before the exit is collected, and the host must leave with status
    // 0 even after the refused requests.
    auto exit = host.finish();
    ASSERT_EQ(exit.status, 0) << exit.stderr_text;

    // Splits the rest of stdout at each newline. A trailing fragment without a newline is dropped,
    // so a cut-off last answer shows up as a wrong line count.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    const auto& out = exit.rest_of_stdout;
    while (pos < out.size()) {
        auto nl = out.find('\n', pos);
        if (nl == std::string::npos) break;
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // One line more than there are cases. The first line is taken as the answer to the hello, and
    // line i + 1 as the answer to case i, so answers must arrive in the order sent.
    ASSERT_EQ(lines.size(), all.size() + 1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string id = "r" + std::to_string(i);
        std::string refusal;
        switch (all[i].answer) {
        // A read case is checked only for the absence of both refusal codes and for its own id.
        // What the reel domain answered is not compared.
        case Answer::read:
            EXPECT_EQ(lines[i + 1].find("_operation\""), std::string::npos) << all[i].what << ": " << lines[i + 1];
            EXPECT_NE(lines[i + 1].find(R"("id":")" + id + "\""), std::string::npos) << all[i].what;
            continue;
        case Answer::invalid:
            // This detail is the same for every shape that fails, whatever member is wrong, so the
            // whole line can be compared exactly.
            refusal = R"({"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"})";
            break;
        case Answer::unknown: refusal = R"({"code":"unknown_operation"})"; break;
        }
        // An exact match, so member order, the id and the absence of any extra member all matter.
        EXPECT_EQ(lines[i + 1], R"({"frame":"refused","id":")" + id + R"(","refusal":)" + refusal + "}")
            << all[i].what;
    }
}

}  // namespace reel_requests_test
