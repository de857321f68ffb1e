// The musician's main road of a write through the real binary, on a FAT32
// card image holding the module's options.txt: prepare, page, publish,
// eject, and the card's files read back out of the image afterwards.
#include "write_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace write_road_mounted_test {

using tessal_test::Json;
using tessal_test::WriteClient;

namespace {

// Whether every observed state is one of the expected, in their order.
::testing::AssertionResult in_order(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
    // The cursor into `expected` only moves forward, and a state may repeat while the cursor stays
    // put, so not every expected state has to appear. For example, seen {a, a, c} against {a, b,
    // c} matches a at 0, a again at 0, then skips b to reach c: success. Seen {c, a} fails at a,
    // because the cursor already sits at 2.
    std::size_t at = 0;
    for (const auto& state : seen) {
        while (at < expected.size() && expected[at] != state) ++at;
        // Reaching the end means the state is not expected at all, or it comes before a state
        // already matched.
        if (at == expected.size()) return ::testing::AssertionFailure() << "unexpected or out of order: " << state;
    }
    return ::testing::AssertionSuccess();
}

// Seen states are compared as dumped text, so `done` and `total` must match exactly, not just the
// step.
std::string working(const std::string& step, int done, int total) {
    return Json{{"state", "working"}, {"step", step}, {"done", done}, {"total", total}}.dump();
}

}  // namespace

class WriteRoad : public tessal_test::WriteCards {};

TEST_F(WriteRoad, PrepareReviewPublishAndEjectACardWithOptions) {
    const std::string img = image("road", 0x57A10001);
    auto& card = attach(img, "WROAD");
    WriteClient client;
    reel(client);
    const std::string key = client.key_of(card);
    // The volume key is taken as given; only its length of 64 characters is checked here.
    ASSERT_EQ(key.size(), 64u);
    const Json at = client.at();
    const Json settings = Json::parse(R"([{"key":"vsop","value":"1"}])");

    // `ask` returns only the immediate answer, which carries the job to follow, not the finished
    // plan.
    auto started = client.ask({{"op", "write.prepare"}, {"volume", key}, {"reel", at}, {"slot", 1}, {"settings", settings}});
    const std::uint32_t job = started["result"]["outcome"].value("job", 0u);
    // The raw line pins the frame format: the id is "r" followed by the count of answers so far.
    EXPECT_EQ(client.last_line(),
              R"({"frame":"result","id":"r)" + std::to_string(client.answered()) + R"(","result":{"op":"write.prepare","outcome":{"outcome":"started","job":)" +
                  std::to_string(job) + "}}}")
        << "the line as written";
    auto prepared = client.follow(job);
    ASSERT_EQ(prepared.last.value("state", ""), "planned") << prepared.last.dump();
    // Three progress steps, counted 0 to 2 of 3, must come in this order before the final planned
    // state itself.
    EXPECT_TRUE(in_order(prepared.states, {working("reading_card", 0, 3), working("rendering", 1, 3),
                                           working("planning", 2, 3), prepared.last.dump()}));
    const Json review = prepared.last["review"];
    EXPECT_EQ(review["slot_file"], "mg1.wav");
    // The card's name is the attach name with the test process's pid appended.
    EXPECT_EQ(review["card"], "WROAD" + std::to_string(::getpid()));
    EXPECT_EQ(review["volume"], key);
    EXPECT_EQ(review["reel"], at);
    EXPECT_EQ(review["targets"].size(), 2u);
    EXPECT_EQ(review["targets"][0]["file"], "mg1.wav");
    EXPECT_EQ(review["targets"][0]["replaces"], false);
    EXPECT_EQ(review["targets"][1]["file"], "options.txt");
    EXPECT_EQ(review["targets"][1]["replaces"], true);
    EXPECT_EQ(review["targets"][1]["writer"], "unsaid");
    // The options.txt line that sets vsop is shown with its line number and its old and new
    // values.
    EXPECT_EQ(review["settings"], Json::parse(R"([{"key":"vsop","line":3,"old":"0","new":"1"}])"));
    EXPECT_EQ(review["unconsented"].dump(), "[]");
    EXPECT_GT(review["space"]["free_kib"].get<std::uint32_t>(), 60000u);
    EXPECT_EQ(review["space"]["cluster_bytes"], 512);
    const std::string plan = review["plan"];

    // The review's lines, one page and then two.
    const auto page = client.write({{"op", "write.lines"}, {"plan", plan}, {"start", 0}, {"count", 128}})["page"];
    ASSERT_EQ(page.value("outcome", ""), "page") << page.dump();
    EXPECT_EQ(page["total"], review["counts"]["lines"]);
    // A one-line page must equal the first line of the 128-line page, so both pages start from the
    // same place.
    const auto first = client.write({{"op", "write.lines"}, {"plan", plan}, {"start", 0}, {"count", 1}})["page"];
    ASSERT_EQ(first["lines"].size(), 1u);
    EXPECT_EQ(first["lines"][0], page["lines"][0]);

    auto published =
        client.run({{"op", "write.publish"}, {"plan", plan}, {"reel", at}, {"slot", 1}, {"settings", settings}});
    ASSERT_EQ(published.last.value("state", ""), "written") << published.last.dump();
    // Writing counts up to the two targets, then the card is remounted and a snapshot is taken.
    // The finished state comes last.
    EXPECT_TRUE(in_order(published.states,
                         {working("writing", 0, 2), working("writing", 1, 2), working("writing", 2, 2),
                          working("remounting", 2, 2), working("snapshotting", 2, 2), published.last.dump()}));
    const Json written = published.last["written"];
    EXPECT_EQ(written["plan"], plan);
    EXPECT_EQ(written["card"], review["card"]);
    // A publish that finished without being interrupted reports run 1.
    EXPECT_EQ(written["run"], 1);
    ASSERT_EQ(written["files"].size(), 2u);
    EXPECT_EQ(written["files"][0]["file"], "mg1.wav");
    EXPECT_EQ(written["files"][1]["file"], "options.txt");
    EXPECT_EQ(written["remount"], Json::parse(R"({"remount":"verified"})"));
    EXPECT_EQ(written["snapshot"].value("snapshot", ""), "taken");
    EXPECT_EQ(written["snapshot"]["complete"], true);

    auto ejected = client.run({{"op", "write.eject"}, {"plan", plan}});
    // Eject answers with exactly the state and the card name, and no other fields.
    EXPECT_EQ(ejected.last, Json({{"state", "ejected"}, {"card", review["card"]}}));

    // After eject, the files are read back out of the image itself, not through the mount.
    EXPECT_EQ(sha256_in_image(img, "mg1.wav"), written["files"][0]["sha256"]);
    EXPECT_EQ(sha256_in_image(img, "options.txt"), written["files"][1]["sha256"]);
    EXPECT_EQ(fsck(img), "");
    EXPECT_EQ(client.contract_failures(), "");
}

}  // namespace write_road_mounted_test
