// The card domain's reader: what it takes and what it refuses.
#include "host/protocol/card/operation.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace card_operation_test {

using namespace tessal_host::protocol::card;
using namespace tessal_host;
namespace reel = tessal_host::protocol::reel;

namespace {

// Sixty-four lowercase 'a' digits serve as both the volume key and the version.
const std::string digest(64, 'a');
// The three members decode to RevisionRef{1, 2, 3}.
const std::string at = R"({"session":1,"reel":2,"revision":3})";

// The parse is dereferenced unchecked, so every test input must be valid JSON and only the card
// reader may reject it.
protocol::common::read::Read<Operation> decode(const std::string& text) { return read_operation(*tessal_platform::json::parse(text)); }

// The slot is spliced in as raw JSON, so tests can pass out-of-range or negative numbers. The name
// and version arrive already quoted, so tests can also pass escapes.
std::string open_copy(const std::string& slot, const std::string& name = "\"mg1.wav\"",
                      const std::string& version = "\"" + digest + "\"") {
    return R"({"op":"card.open_copy","volume":")" + digest + R"(","slot":)" + slot + R"(,"name":)" + name +
           R"(,"version":)" + version + R"(,"at":)" + at + "}";
}

// The reel object is spliced in raw, so tests can drop, add or change its members.
std::string organize(const std::string& reel) {
    return R"({"op":"card.organize","volume":")" + digest + R"(","reel":)" + reel + "}";
}

}  // namespace

TEST(CardOperations, ReadOperations) {
    EXPECT_EQ(decode(R"({"op":"card.volumes"})"), Operation{op::Volumes{}});
    // The tag may follow the other members.
    EXPECT_EQ(decode(R"({"volume":")" + digest + R"(","op":"card.contents"})"),
              Operation{op::Contents{*text::Digest::make(digest)}});
    // The largest u32 job id reads.
    EXPECT_EQ(decode(R"({"job":4294967295,"op":"card.contents_status"})"), Operation{op::ContentsStatus{4294967295u}});
    EXPECT_EQ(decode(R"({"op":"card.contents_cancel","job":0})"), Operation{op::ContentsCancel{0}});
    // Slot 33 still decodes inside a card reel, since `read_card_reel` takes any u8.
    EXPECT_EQ(decode(organize(R"({"slot":33,"name":"MG1.WAV","version":")" + digest + R"("})")),
              Operation{(op::Organize{*text::Digest::make(digest), {33, *text::Label::make("MG1.WAV"),
                                                                     *text::Digest::make(digest)}})});
    // A slot outside 1 to 32 reads: the route refuses it when the copy is served.
    for (const char* slot : {"0", "33", "255"}) {
        // Slots 0, 33 and 255 all decode, and each keeps its number along with RevisionRef{1, 2,
        // 3}.
        auto decoded = decode(open_copy(slot));
        ASSERT_TRUE(decoded) << slot;
        EXPECT_EQ(std::get<op::OpenCopy>(*decoded).slot, std::stoi(slot));
        EXPECT_EQ(std::get<op::OpenCopy>(*decoded).at, (reel::wire::RevisionRef{1, 2, 3}));
    }
}

TEST(CardOperations, RefusedOperations) {
    // Each case differs from an accepted request in one respect, and the label names that respect.
    const std::pair<std::string, std::string> refused[] = {
        {"another member beside card.volumes", R"({"op":"card.volumes","x":1})"},
        {"an unknown name", R"({"op":"card.eject"})"},
        {"no tag", R"({"volume":")" + digest + R"("})"},
        {"a tag that is no text", R"({"op":5})"},
        {"not an object", R"(["card.volumes"])"},
        {"a missing member", R"({"op":"card.contents"})"},
        {"a null member", R"({"op":"card.contents","volume":null})"},
        {"upper-case digits", R"({"op":"card.contents","volume":")" + std::string(64, 'A') + R"("})"},
        {"63 digits", R"({"op":"card.contents","volume":")" + std::string(63, 'a') + R"("})"},
        {"a negative job", R"({"op":"card.contents_status","job":-1})"},
        {"a job past 32 bits", R"({"op":"card.contents_status","job":4294967296})"},
        {"a job with a fraction", R"({"op":"card.contents_status","job":1.0})"},
        {"a job as text", R"({"op":"card.contents_cancel","job":"1"})"},
        {"slot 256", open_copy("256")},
        {"slot -1", open_copy("-1")},
        {"a name with a control character", open_copy("1", "\"mg1\\u0007.wav\"")},
        {"a name of 256 bytes", open_copy("1", "\"" + std::string(256, 'x') + "\"")},
        {"a version of 63 digits", open_copy("1", "\"mg1.wav\"", "\"" + std::string(63, 'a') + "\"")},
        {"a stale revision of another shape", R"({"op":"card.open_copy","volume":")" + digest +
                                                  R"(","slot":1,"name":"mg1.wav","version":")" + digest +
                                                  R"(","at":{"session":1,"reel":2}})"},
        {"a card reel without its version", organize(R"({"slot":1,"name":"mg1.wav"})")},
        {"a card reel with another member", organize(R"({"slot":1,"name":"mg1.wav","version":")" + digest +
                                                     R"(","size":1})")},
        {"a card reel with a capital digit", organize(R"({"slot":1,"name":"mg1.wav","version":")" +
                                                      std::string(63, 'a') + R"(A"})")},
        {"a card reel slot of 256", organize(R"({"slot":256,"name":"mg1.wav","version":")" + digest + R"("})")},
    };
    for (const auto& [what, text] : refused) EXPECT_FALSE(decode(text)) << what;
}

// Every request the reader accepts must also pass the contract bundle's Operation schema, so the
// reader and the published schema agree on these inputs.
TEST(CardOperations, EveryReadOperationValidatesAgainstTheContract) {
    std::vector<tessal_test::SchemaCheck> checks;
    for (const std::string& text :
         {std::string(R"({"op":"card.volumes"})"), R"({"op":"card.contents","volume":")" + digest + R"("})",
          organize(R"({"slot":1,"name":"mg1.wav","version":")" + digest + R"("})"),
          std::string(R"({"op":"card.contents_cancel","job":7})"), std::string(R"({"op":"card.contents_status","job":7})"),
          open_copy("32")}) {
        ASSERT_TRUE(decode(text)) << text;
        checks.push_back({"Operation", "", text});
    }
    // An empty string means no check failed; otherwise it carries the failures.
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

}  // namespace card_operation_test
