// Project jobs and cards through the real binary: a source on a FAT32 card
// image attached under /Volumes is checked when its project opens; a search
// never reads a card, and a mount point inside the searched folder is
// reported as the bound that stopped it.
#include "project_client.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/mount.h>

namespace project_jobs_mounted_test {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ProjectClient;
using tessal_testing::AttachedCard;

namespace {

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts a job and polls it every 2 ms until it leaves the running state, returning that state as
// JSON. The poll gives up after 60,000 rounds, which is at least 120 seconds of sleeping. It then
// returns an empty Json, so the caller's comparisons fail instead of the test hanging.
Json finished(ProjectClient& client, const Json& start) {
    auto outcome = client.parsed(start)["outcome"];
    EXPECT_EQ(outcome.value("outcome", ""), "started") << outcome.dump();
    const auto job = outcome.value("job", 0u);
    for (int i = 0; i < 60'000; ++i) {
        auto state = client.parsed({{"op", "project.job"}, {"job", job}})["state"];
        if (state.value("state", "") != "running") return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An empty Json here means the job was still running when the polls ran out.
    return {};
}

}  // namespace

TEST(ProjectJobsOnCards, ACardSourceIsCheckedAndASearchNeverReadsACard) {
    tessal_test::TempFolder folder;
    const auto a = tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.5 sine 440");
    const auto b = tessal_test::sox_file(folder, "b.wav", "-r 48000 -c 2 -b 16", "synth 0.3 sine 330");
    // The card image's volume serial is fixed so that every run builds the same card.
    auto image = tessal_testing::make_card_image(folder / "card.img", {.serial = 0x4D470030});
    ASSERT_TRUE(image) << image.error();
    // The card's A.WAV holds exactly the bytes of the local a.wav. This is why the open below can
    // find the card file unchanged against a source saved from a.
    ASSERT_TRUE(tessal_testing::put_file(*image, "A.WAV", bytes_of(a)));
    auto card = AttachedCard::attach(*image, {.name = "JOBSCARD"});
    ASSERT_TRUE(card) << card.error();
    const std::string on_card = card->mount_path() + "/A.WAV";

    // Audio imported from a card is copied off it, so the project names the
    // card file by editing the locator of a project saved from a local copy.
    const fs::path take = folder.path() / "Take";
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({a, b})["state"], "finished");
        ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", take.string()}}).find("\"saved\""),
                  std::string::npos);
        EXPECT_EQ(client.host().finish().status, 0);
    }
    // Only the first occurrence of a's path in the manifest is replaced. a's path must appear at
    // least once, or the ASSERT stops the test before the manifest is rewritten.
    std::string manifest = bytes_of(take / "project.json");
    const auto at = manifest.find(a);
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at, a.size(), on_card);
    std::ofstream(take / "project.json", std::ios::binary | std::ios::trunc) << manifest;

    ProjectClient client(std::nullopt);
    const auto opened = finished(client, {{"op", "project.open"}, {"folder", take.string()}});
    // Both sources are expected unchanged: b from its local file, and a from the card file whose
    // bytes match it.
    EXPECT_EQ(opened["outcome"]["opened"]["sources"],
              Json::parse(R"({"sources":2,"unchanged":2,"newer":0,"changed":0,"unavailable":0})"))
        << opened.dump();
    // Row 0 is the source whose locator was rewritten, and its name follows the card file's name
    // rather than a.wav.
    EXPECT_EQ(client.parsed({{"op", "project.sources"}, {"start", 0}, {"count", 1}})["rows"][0]["name"], "A.WAV");

    // A search never reads a card.
    EXPECT_EQ(client.result({{"op", "project.search"}, {"folder", card->mount_path()}}),
              R"({"op":"project.search","outcome":{"outcome":"refused","reason":{"code":"outside_data_volume"}}})");
    EXPECT_EQ(client.contract_failures(), "");
    EXPECT_EQ(client.host().finish().status, 0);
}

TEST(ProjectJobsOnCards, ASearchDoesNotEnterAMountPoint) {
    tessal_test::TempFolder folder;
    const auto a = tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.5 sine 440");
    const fs::path take = folder.path() / "Take";
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({a})["state"], "finished");
        ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", take.string()}}).find("\"saved\""),
                  std::string::npos);
        EXPECT_EQ(client.host().finish().status, 0);
    }
    // Removing a's file makes the saved project's only source missing when it is opened below, so
    // the search has a source to look for.
    fs::remove(a);
    const fs::path look = folder.path() / "look";
    fs::create_directories(look / "mounted");
    // Mounting a tmpfs inside the searched folder needs the right to mount. The ASSERT stops the
    // test if that is not granted.
    ASSERT_EQ(::mount("none", (look / "mounted").c_str(), "tmpfs", 0, nullptr), 0);
    // The unmount is declared before the client below, so it runs after the client is destroyed.
    // MNT_DETACH lets it succeed even while the mount is still in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{look / "mounted"};

    ProjectClient client(std::nullopt);
    finished(client, {{"op", "project.open"}, {"folder", take.string()}});
    const auto found = finished(client, {{"op", "project.search"}, {"folder", look.string()}});
    // The mount point is the only entry under look. The search stops there without counting a
    // single file and reports other_volume as its bound.
    EXPECT_EQ(found["outcome"].dump(),
              R"({"bound":"other_volume","candidates":0,"files_seen":0,"outcome":"found","sources":0})");
    EXPECT_EQ(client.contract_failures(), "");
    EXPECT_EQ(client.host().finish().status, 0);
}

}  // namespace project_jobs_mounted_test
