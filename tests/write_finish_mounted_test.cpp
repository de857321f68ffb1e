// What a publication answers when the card or the host's folders are not as
// the plan left them, through the real binary and the disk-tool stand-in: a
// card mounted read-only since the plan was made, a read-only remount that
// fails, a snapshot store that cannot be opened, and two volumes with the
// card's identity.
#include "write_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace write_finish_mounted_test {

using tessal_test::Json;
using tessal_test::WriteClient;
namespace fs = std::filesystem;

// Each test plans slot 1 on a fresh card, then changes the card or the host's folders before
// publishing the plan and checks what the publication answers.
class WriteFinish : public tessal_test::WriteCards {
protected:
    // The same empty settings go into both prepare and publish, so the publication's settings
    // match the plan's.
    const Json no_settings = Json::array();

    // A plan for slot 1 of the card; its review.
    Json planned(WriteClient& client, const tessal_testing::AttachedCard& card) {
        // A reel is imported first so that the plan has splices to write.
        reel(client);
        // `run` waits until the prepare job stops working. Its last state must be "planned", and
        // that state carries the review.
        auto state = client.run({{"op", "write.prepare"}, {"volume", client.key_of(card)}, {"reel", client.at()},
                                 {"slot", 1}, {"settings", no_settings}})
                         .last;
        EXPECT_EQ(state.value("state", ""), "planned") << state.dump();
        return state["review"];
    }
    // Publishes with the plan id and reel taken from the review, plus the same slot and settings
    // the plan was made with.
    Json publish(WriteClient& client, const Json& review) {
        return client
            .run({{"op", "write.publish"}, {"plan", review["plan"]}, {"reel", review["reel"]}, {"slot", 1},
                  {"settings", no_settings}})
            .last;
    }
    // Reads the VolumeUUID from diskutil's plist output for the card's mount. Gives an empty
    // string when the key is not found.
    static std::string uuid_of(const tessal_testing::AttachedCard& card) {
        const auto info = tessal_testing::diskutil({"info", "-plist", card.mount_path()});
        std::smatch m;
        std::regex_search(info.out, m, std::regex("<key>VolumeUUID</key>\\s*<string>([^<]*)</string>"));
        return m.size() > 1 ? m[1].str() : "";
    }
};

TEST_F(WriteFinish, ACardMountedReadOnlySinceThePlanIsNotWritten) {
    auto& card = attach(image("ro", 0x57A10021), "WRO");
    WriteClient client;
    const Json review = planned(client, card);
    // The card is remounted read-only only after planning, so the plan was made while the card was
    // still writable.
    ASSERT_EQ(tessal_testing::diskutil({"unmount", card.device()}).status, 0);
    ASSERT_EQ(tessal_testing::diskutil({"mount", "readOnly", card.device()}).status, 0);
    const Json state = publish(client, review);
    EXPECT_EQ(state, Json::parse(R"({"state":"refused","reason":{"reason":"failed","why":)"
                                 R"("Tessal does not write this volume directly: the volume is mounted read-only"}})"));
    EXPECT_EQ(client.contract_failures(), "");
}

TEST_F(WriteFinish, AFailedRemountStillWritesAndTheSnapshotFindsTheCardByItsIdentity) {
    auto& card = attach(image("um", 0x57A10022), "WUM");
    WriteClient client;
    const Json review = planned(client, card);
    // The fault names the host's pid as the caller and makes unmounting this mount path fail with
    // "the disk is busy".
    ASSERT_EQ(tessal_testing::diskutil({"fault", "unmount", card.mount_path(), "fail", "the disk is busy",
                                        "--caller", std::to_string(client.host().pid())})
                  .status,
              0);
    const Json state = publish(client, review);
    ASSERT_EQ(state.value("state", ""), "written") << state.dump();
    // No remount happened, yet the snapshot was still taken: the capture located the card through
    // its identity.
    EXPECT_EQ(state["written"]["remount"].value("remount", ""), "not_done");
    // The answer must not carry any absolute path of the host; device paths are allowed.
    EXPECT_FALSE(tessal_test::holds_host_path(state.dump())) << state.dump();
    EXPECT_EQ(state["written"]["snapshot"].value("snapshot", ""), "taken") << state.dump();
    EXPECT_EQ(client.contract_failures(), "");
}

TEST_F(WriteFinish, NoSnapshotStoreNoSnapshot) {
    auto& card = attach(image("ns", 0x57A10023), "WNS");
    WriteClient client;
    const Json review = planned(client, card);
    const fs::path store = folder_ / "store";
    // The store folder is moved aside and a plain file is written under its name, so the store
    // named in the environment cannot be opened as a folder.
    fs::rename(store, folder_ / "store-away");
    std::ofstream(store) << "not a folder";
    const Json state = publish(client, review);
    ASSERT_EQ(state.value("state", ""), "written") << state.dump();
    // The write and its remount still succeed; only the snapshot is reported as not taken.
    EXPECT_EQ(state["written"]["remount"].value("remount", ""), "verified");
    EXPECT_EQ(state["written"]["snapshot"],
              Json::parse(R"({"snapshot":"not_taken","why":"the snapshot store is not available"})"));
}

TEST_F(WriteFinish, TwoVolumesOfTheCardsIdentityAreNeitherRead) {
    auto& card = attach(image("two", 0x57A10024), "WTWOA");
    auto& decoy = attach(image("decoy", 0x57A10025), "WTWOB");
    WriteClient client;
    const Json review = planned(client, card);
    const std::string pid = std::to_string(client.host().pid());
    // The decoy volume is made to report the card's UUID, so two mounted volumes share the card's
    // identity.
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", decoy.mount_path(), "uuid", uuid_of(card), "--caller", pid})
                  .status,
              0);
    // With the remount also failing, the snapshot has to look the card up by identity, and that
    // lookup finds two matches.
    ASSERT_EQ(tessal_testing::diskutil({"fault", "unmount", card.mount_path(), "fail", "the disk is busy",
                                        "--caller", pid})
                  .status,
              0);
    const Json state = publish(client, review);
    ASSERT_EQ(state.value("state", ""), "written") << state.dump();
    EXPECT_EQ(state["written"]["remount"].value("remount", ""), "not_done");
    EXPECT_EQ(state["written"]["snapshot"],
              Json::parse(R"({"snapshot":"not_taken","why":"more than one volume carries this card's identity, so none was read"})"));
}

}  // namespace write_finish_mounted_test
