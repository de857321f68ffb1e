/*
 * Tests where encode_reply replaces an oversized or unencodable answer with the result_too_large
 * refusal, and checks the text forms of faults.
 */
#include "host/serve.hpp"

#include <gtest/gtest.h>

namespace serve_test {

using namespace tessal_host;
using namespace tessal_host::protocol;

namespace {
// A result whose whole result frame encodes to exactly `size` bytes.
OperationResult result_of_frame_size(const text::RequestId& id, std::size_t size) {
    // Measures the frame with an empty pad, then fills the pad with x's. Each x adds one byte to
    // the compact text, so the pad length is the target size minus the empty frame's length.
    Ordered body;
    body["op"] = "app.version";
    body["pad"] = "";
    auto frame = tessal_platform::json::compact(result_frame(id, body)).value();
    body["pad"] = std::string(size - frame.size(), 'x');
    return OperationResult{body};
}
}  // namespace

TEST(EncodeReply, AnswerOfTheHostFrameLimitIsReplacedOneByteLessIsSent) {
    auto id = *text::RequestId::make("r-1");
    // A frame one byte under the limit is sent unchanged. A frame of exactly the limit is replaced
    // by the refusal that names the limit.
    auto fits = serve::encode_reply(id, result_of_frame_size(id, 1048575), 1048576);
    EXPECT_EQ(fits.size(), 1048575u);
    EXPECT_EQ(fits.rfind(R"({"frame":"result","id":"r-1","result":{"op":"app.version","pad":"xx)", 0), 0u);

    auto too_large = serve::encode_reply(id, result_of_frame_size(id, 1048576), 1048576);
    EXPECT_EQ(too_large, R"({"frame":"refused","id":"r-1","refusal":{"code":"result_too_large","limit":1048576}})");
}

TEST(EncodeReply, AnAnswerThatCannotBeEncodedIsTooLarge) {
    auto id = *text::RequestId::make("r-2");
    Ordered body;
    body["op"] = "app.version";
    // The expected reply shows that a body which fails to encode ends the same way as an oversized
    // one.
    body["bad"] = std::string("\xff\xfe");
    EXPECT_EQ(serve::encode_reply(id, OperationResult{body}, 1048576),
              R"({"frame":"refused","id":"r-2","refusal":{"code":"result_too_large","limit":1048576}})");
}

TEST(FaultText, TextFormsOfEveryFault) {
    EXPECT_EQ(fault_text(FrameTooLarge{65536}), "FrameTooLarge { limit: 65536 }");
    EXPECT_EQ(fault_text(UnsupportedProtocol{{1, 2}}), "UnsupportedProtocol { supported: Versions([1, 2]) }");
    EXPECT_EQ(fault_text(InvalidFrame{text::Detail::lossy("a \"b\" \\c")}),
              R"(InvalidFrame { detail: Detail("a \"b\" \\c") })");
    EXPECT_EQ(fault_text(DuplicateHello{}), "DuplicateHello");
}

}  // namespace serve_test
