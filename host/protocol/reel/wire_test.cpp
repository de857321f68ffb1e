/*
 * Tests the reel wire format. A revision reference is read from parsed JSON only when it is an
 * object with exactly the three unsigned 32-bit members, in any order, and it is written back in a
 * fixed member order. Each import-start outcome encodes with its "outcome" tag first.
 */
#include "host/protocol/reel/wire.hpp"

#include "host/protocol/reel/import.hpp"
#include "host/protocol/reel/testing/encode.hpp"

#include <gtest/gtest.h>

namespace reel_wire_test {

using namespace tessal_host::protocol::reel;
using test_io::encode;
using test_io::parse;

// Rejected rows are: an extra member, a missing one, a fraction, a negative, 2.0 (refused although
// integral), 2^32 (one past the 32-bit maximum), null, a string, an extra member with an empty
// name, an array and a null root.
TEST(RevisionRef, ReadsExactlyThreeUnsigned32BitMembersInAnyOrder) {
    struct Case {
        const char* json;
        bool reads;
    };
    const Case cases[] = {
        {R"({"session":1,"reel":2,"revision":3})", true},
        {R"({"revision":3,"session":1,"reel":2})", true},
        {R"({"session":4294967295,"reel":0,"revision":4294967295})", true},
        {R"({"session":1,"reel":2,"revision":3,"extra":0})", false},
        {R"({"session":1,"reel":2})", false},
        {R"({"session":1.5,"reel":2,"revision":3})", false},
        {R"({"session":-1,"reel":2,"revision":3})", false},
        {R"({"session":2.0,"reel":2,"revision":3})", false},
        {R"({"session":4294967296,"reel":2,"revision":3})", false},
        {R"({"session":null,"reel":2,"revision":3})", false},
        {R"({"session":"1","reel":2,"revision":3})", false},
        {R"({"":1,"session":1,"reel":2,"revision":3})", false},
        {R"([1,2,3])", false},
        {R"(null)", false},
    };
    // Each row's JSON is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases) {
        auto r = wire::read_revision_ref(parse(c.json));
        EXPECT_EQ(r.has_value(), c.reads) << c.json;
    }
    // This reads the reordered input again to check the decoded values. Encoding then restores the
    // session, reel, revision order whatever order came in.
    auto r = wire::read_revision_ref(parse(R"({"revision":3,"session":1,"reel":2})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (wire::RevisionRef{1, 2, 3}));
    EXPECT_EQ(encode(*r), R"({"session":1,"reel":2,"revision":3})");
}

TEST(ImportStart, WritesEachOutcomeTagFirst) {
    using namespace import::import_start;
    EXPECT_EQ(encode(import::ImportStart{Started{1, 3}}), R"({"outcome":"started","job":1,"files":3})");
    EXPECT_EQ(encode(import::ImportStart{Busy{7}}), R"({"outcome":"busy","job":7})");
    // Outcomes with no fields encode as the tag alone.
    EXPECT_EQ(encode(import::ImportStart{CardBusy{}}), R"({"outcome":"card_busy"})");
    EXPECT_EQ(encode(import::ImportStart{RecoveryPending{}}), R"({"outcome":"recovery_pending"})");
}

}  // namespace reel_wire_test
