// Audio from a Morphagene card through the real binary: files imported from
// FAT32 cards the disk-tool stand-in attaches are copied into the snapshot
// store and bound there; cards that are not Morphagene cards are read in
// place. Every answer is validated against the published contract.
#include "reel_client.hpp"

#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;
using tessal_testing::AttachedCard;

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class CardAudio : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = folder_.path() / "store";
        ::setenv("TESSAL_SNAPSHOT_STORE", store_.c_str(), 1);
    }
    void TearDown() override {
        if (client_) EXPECT_EQ(client_->contract_failures(), "");
        client_.reset();
        cards_.clear();
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
    }

    ReelClient& client() {
        if (!client_) client_ = std::make_unique<ReelClient>();
        return *client_;
    }
    // A host of its own, started anew.
    ReelClient& fresh_client() {
        if (client_) EXPECT_EQ(client_->contract_failures(), "");
        client_ = std::make_unique<ReelClient>();
        return *client_;
    }

    // A WAV file made by sox in the test's folder.
    std::string sound(const std::string& name, const std::string& synth = "synth 0.5 sine 440",
                      const std::string& options = "-r 48000 -c 2 -b 16") {
        return tessal_test::sox_file(folder_, name, options, synth);
    }

    // A card holding the files (name, bytes), put in before it is attached.
    AttachedCard& card(const std::vector<std::pair<std::string, std::string>>& files,
                       tessal_testing::ImageOptions image = {}, tessal_testing::AttachOptions attach = {}) {
        const std::string path = folder_ / ("card" + std::to_string(cards_.size()) + ".img");
        auto made = tessal_testing::make_card_image(path, image);
        EXPECT_TRUE(made) << made.error();
        for (const auto& [name, bytes] : files) {
            auto put = tessal_testing::put_file(path, name, bytes);
            EXPECT_TRUE(put) << put.error();
        }
        if (attach.name == "MGCARD") attach.name = "MGAUDIO" + std::to_string(::getpid()) + "_" + std::to_string(cards_.size());
        auto attached = AttachedCard::attach(path, attach);
        EXPECT_TRUE(attached) << attached.error();
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }

    // Starts an import; its job's last state.
    Json import(const std::vector<std::string>& files) { return client().import(files); }

    Json sources() { return client().sources()["rows"]; }

    fs::path blob_of(const std::string& sha256) const {
        return store_ / "blobs" / sha256.substr(0, 2) / sha256;
    }

    TempFolder folder_;
    fs::path store_;
    std::deque<AttachedCard> cards_;
    std::unique_ptr<ReelClient> client_;
};

Json added(std::uint32_t source, bool known, std::uint32_t splices = 1) {
    return {{"outcome", "added"}, {"source", source}, {"splices", splices}, {"already_known", known}};
}
Json refused(const std::string& reason) { return {{"outcome", "refused"}, {"reason", reason}}; }
Json row(const std::string& name, const Json& outcome, bool from_card = false) {
    Json r = Json::object();
    if (from_card) r["copied_from_card"] = true;
    r["name"] = name;
    r["outcome"] = outcome;
    return r;
}

TEST_F(CardAudio, AFileOnACardIsCopiedIntoTheStoreAndBoundThereNeverToTheCard) {
    const auto take = sound("take.wav");
    const auto other = sound("other.wav", "synth 0.25 square 220");
    auto& mg = card({{"TAKE.WAV", bytes_of(take)}, {"OTHER.WAV", bytes_of(other)}});
    const fs::path mount = mg.mount_path();
    // A link on this computer into the card's folder leads to the card as well.
    const fs::path link = folder_.path() / "to-card";
    fs::create_directory_symlink(mount, link);

    const auto done = import({(mount / "TAKE.WAV").string(), (link / "OTHER.WAV").string()});
    ASSERT_EQ(done["state"], "finished") << done.dump();
    EXPECT_EQ(done["files"], Json({row("TAKE.WAV", added(1, false), true), row("OTHER.WAV", added(2, false), true)}));

    const std::string digests[] = {tessal_test::sha256sum(take), tessal_test::sha256sum(other)};
    const auto rows = sources();
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["sha256"], digests[i]);
        EXPECT_EQ(rows[i]["managed_audio"], true) << rows[i].dump();
        // The source's file is the blob named by its digest.
        EXPECT_EQ(rows[i]["name"], digests[i]);
        EXPECT_EQ(tessal_test::sha256sum(blob_of(digests[i]).string()), digests[i]);
    }

    // With the card gone the reel still renders from its copies.
    mg.detach();
    const auto exported =
        client().result({{"op", "reel.export"}, {"at", client().at()}, {"destination", folder_ / "out.wav"}});
    ASSERT_EQ(exported["outcome"]["outcome"], "started") << exported.dump();
    Json state;
    do {
        state = client().result({{"op", "reel.export_job"}, {"job", exported["outcome"]["job"]}})["state"];
    } while (state["state"] == "working");
    EXPECT_EQ(state["state"], "exported") << state.dump();
}

}  // namespace
