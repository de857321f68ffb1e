// Card requests read through the real binary: those its reader refuses get
// the frame's one text; those it reads are answered without any card listed.
#include "host_process.hpp"

#include <gtest/gtest.h>

namespace card_requests_test {

using tessal_test::HostProcess;

namespace {

const std::string digest(64, 'a');
const std::string at = R"({"session":1,"reel":2,"revision":3})";
const std::string invalid =
    R"({"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"})";

std::string open_copy(const std::string& slot) {
    return R"({"op":"card.open_copy","volume":")" + digest + R"(","slot":)" + slot +
           R"(,"name":"mg1.wav","version":")" + digest + R"(","at":)" + at + "}";
}

}  // namespace

TEST(CardRequests, RefusedByTheReaderOrAnsweredWithoutACard) {
    struct Case { std::string operation, answer; };
    auto refused = [](const std::string& refusal) { return R"("refusal":)" + refusal; };
    auto result = [](const std::string& body) { return R"("result":)" + body; };
    const Case cases[] = {
        {R"({"op":"card.volumes","volume":")" + digest + R"("})", refused(invalid)},
        {open_copy("256"), refused(invalid)},
        {R"({"op":"card.contents","volume":")" + std::string(63, 'a') + R"("})", refused(invalid)},
        {R"({"op":"card.contents","volume":")" + std::string(64, 'A') + R"("})", refused(invalid)},
        {R"({"op":"card.contents_status"})", refused(invalid)},
        {R"({"op":"card.eject"})", refused(R"({"code":"unknown_operation"})")},
        {open_copy("33"), refused(R"({"code":"unavailable"})")},
        {open_copy("1"), refused(R"({"code":"unavailable"})")},  // no card listed yet
        {R"({"op":"card.contents","volume":")" + digest + R"("})",
         result(R"({"op":"card.contents","outcome":{"outcome":"no_such_card"}})")},
        {R"({"op":"card.organize","volume":")" + digest + R"(","reel":{"slot":1,"name":"mg1.wav","version":")" +
             digest + R"("}})",
         result(R"({"op":"card.organize","outcome":{"outcome":"no_such_card"}})")},
        {R"({"op":"card.contents_status","job":7})",
         result(R"({"op":"card.contents_status","state":{"state":"unknown"}})")},
        {R"({"op":"card.contents_status","job":0})",
         result(R"({"op":"card.contents_status","state":{"state":"unknown"}})")},
        {R"({"op":"card.contents_cancel","job":7})", result(R"({"op":"card.contents_cancel","cancelled":false})")},
    };
    HostProcess host;
    std::string input = tessal_test::hello;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        input += tessal_test::request("r" + std::to_string(i), cases[i].operation);
    host.send(input);
    ASSERT_TRUE(host.line());  // the welcome
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto line = host.line();
        ASSERT_TRUE(line);
        const bool is_result = cases[i].answer.starts_with(R"("result")");
        EXPECT_EQ(*line, std::string(R"({"frame":")") + (is_result ? "result" : "refused") + R"(","id":"r)" +
                             std::to_string(i) + R"(",)" + cases[i].answer + "}")
            << cases[i].operation;
    }
    EXPECT_EQ(host.finish().status, 0);
}

}  // namespace card_requests_test
