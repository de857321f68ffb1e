// Card requests read through the real binary: those its reader refuses get
// the frame's one text; those it reads and cannot serve yet, `unavailable`.
#include "host_process.hpp"

#include <gtest/gtest.h>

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

TEST(CardRequests, RefusedByTheReaderOrNotServedYet) {
    struct Case { std::string operation, refusal; };
    const Case cases[] = {
        {R"({"op":"card.volumes","volume":")" + digest + R"("})", invalid},
        {open_copy("256"), invalid},
        {R"({"op":"card.contents","volume":")" + std::string(63, 'a') + R"("})", invalid},
        {R"({"op":"card.contents","volume":")" + std::string(64, 'A') + R"("})", invalid},
        {R"({"op":"card.contents_status"})", invalid},
        {R"({"op":"card.eject"})", R"({"code":"unknown_operation"})"},
        {open_copy("33"), R"({"code":"unavailable"})"},
        {R"({"op":"card.contents","volume":")" + digest + R"("})", R"({"code":"unavailable"})"},
        {R"({"op":"card.contents_status","job":7})", R"({"code":"unavailable"})"},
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
        EXPECT_EQ(*line, R"({"frame":"refused","id":"r)" + std::to_string(i) + R"(","refusal":)" + cases[i].refusal + "}")
            << cases[i].operation;
    }
    EXPECT_EQ(host.finish().status, 0);
}
