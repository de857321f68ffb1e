/*
 * Checks which slot, name and version triples `observed` accepts. Also checks the exact JSON that
 * `write` produces for a CardReel, for each ContentsStart answer and for each ContentsState
 * alternative, with members in the order the types declare them.
 */
#include "host/protocol/card/contents.hpp"

#include <gtest/gtest.h>

namespace contents_test {

using namespace tessal_host::protocol::card::contents;
using namespace tessal_host;

namespace {

// Writes any value through its matching `write` overload and returns the text.
template <class T>
std::string encode(const T& value) {
    std::string out;
    tessal_platform::json::Writer w(out);
    write(w, value);
    return out;
}

// The label and digest are dereferenced unchecked, so test names must be valid labels. Every such
// reel shares the version of 64 'c' digits.
CardReel reel(std::uint8_t slot, const std::string& name) {
    return {slot, *text::Label::make(name), *text::Digest::make(std::string(64, 'c'))};
}

}  // namespace

TEST(ObservedReel, OnlyASlotsOwnFileNameWithAVersion) {
    // Sixty-four digits: "00ff" then 60 'a', decoding to bytes 0x00 and 0xff followed by 0xaa.
    const std::string version = "00ff" + std::string(60, 'a');
    const auto ok = observed(1, "MG1.WAV", version);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "MG1.WAV");
    EXPECT_EQ(ok->slot.number(), 1);
    EXPECT_EQ(ok->version.bytes[0], 0x00);
    EXPECT_EQ(ok->version.bytes[1], 0xff);
    EXPECT_EQ(ok->version.bytes[31], 0xaa);
    // Slot 32's file is mgw.wav and slot 10's is mgA.wav; both are accepted in any letter case.
    EXPECT_TRUE(observed(32, "mgw.wav", version));
    EXPECT_TRUE(observed(10, "mgA.wav", version));

    // Slots 0 and 33 fall outside 1 to 32 and are refused whatever the name.
    EXPECT_FALSE(observed(0, "mg1.wav", version));
    EXPECT_FALSE(observed(33, "mg1.wav", version));
    EXPECT_FALSE(observed(2, "mg1.wav", version));          // another slot's file
    EXPECT_FALSE(observed(1, "options.txt", version));
    EXPECT_FALSE(observed(1, "sub/mg1.wav", version));
    // Sixty-three digits, a capital hex digit and a non-hex letter each break the version rule.
    EXPECT_FALSE(observed(1, "mg1.wav", std::string(63, 'a')));
    EXPECT_FALSE(observed(1, "mg1.wav", std::string(63, 'a') + "A"));
    EXPECT_FALSE(observed(1, "mg1.wav", std::string(63, 'a') + "g"));
}

TEST(ContentsWire, WrittenInTheirTablesOrder) {
    const std::string c64(64, 'c');
    EXPECT_EQ(encode(reel(3, "Mg3.wav")), R"({"slot":3,"name":"Mg3.wav","version":")" + c64 + R"("})");
    EXPECT_EQ(encode(ContentsStart{start::Started{7}}), R"({"outcome":"started","job":7})");
    EXPECT_EQ(encode(ContentsStart{start::Busy{}}), R"({"outcome":"busy"})");
    EXPECT_EQ(encode(ContentsStart{start::NoSuchCard{}}), R"({"outcome":"no_such_card"})");
    // One entry per state alternative, with both refusal reasons and an empty listing that writes
    // "reels":[].
    const std::pair<ContentsState, std::string> states[] = {
        {state::Working{0, 0}, R"({"state":"working","done":0,"total":0})"},
        {state::Listed{}, R"({"state":"listed","reels":[]})"},
        {state::Listed{{reel(1, "mg1.wav"), reel(2, "MG2.WAV")}},
         R"({"state":"listed","reels":[{"slot":1,"name":"mg1.wav","version":")" + c64 +
             R"("},{"slot":2,"name":"MG2.WAV","version":")" + c64 + R"("}]})"},
        {state::Organize{reel(5, "mg5.wav"), 300, 299},
         R"({"state":"organize","reel":{"slot":5,"name":"mg5.wav","version":")" + c64 +
             R"("},"splices":300,"kept_splices":299})"},
        {state::NoMap{}, R"({"state":"no_map"})"},
        {state::Refused{ContentsProblem::changed}, R"({"state":"refused","reason":"changed"})"},
        {state::Refused{ContentsProblem::unavailable}, R"({"state":"refused","reason":"unavailable"})"},
        {state::Cancelled{}, R"({"state":"cancelled"})"},
        {state::Unknown{}, R"({"state":"unknown"})"},
    };
    for (const auto& [s, json] : states) EXPECT_EQ(encode(s), json);
}

}  // namespace contents_test
