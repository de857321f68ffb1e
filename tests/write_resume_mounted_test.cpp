// A host killed with SIGKILL in the middle of a write, and a new host that
// finds the write pending, reconciles it and finishes it: the card then holds
// the plan, every other file as it was, and a clean FAT.
#include "write_client.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace write_resume_mounted_test {

using tessal_test::Json;
using tessal_test::WriteClient;

class WriteResume : public tessal_test::WriteCards {
protected:
    const std::string other_bytes = std::string(3000, 'o');

    // Prepares slot 1 with a settings change and starts its publication;
    // gives the plan and the job.
    std::pair<std::string, std::uint32_t> start_publication(WriteClient& client, const std::string& key,
                                                            double seconds = 1.0) {
        reel(client, seconds);
        const Json at = client.at();
        const Json settings = Json::parse(R"([{"key":"vsop","value":"1"}])");
        auto planned = client.run({{"op", "write.prepare"}, {"volume", key}, {"reel", at}, {"slot", 1},
                                   {"settings", settings}})
                           .last;
        EXPECT_EQ(planned.value("state", ""), "planned") << planned.dump();
        const std::string plan = planned["review"].value("plan", "");
        auto started = client.result({{"op", "write.publish"}, {"plan", plan}, {"reel", at}, {"slot", 1},
                                      {"settings", settings}})["outcome"];
        EXPECT_EQ(started.value("outcome", ""), "started") << started.dump();
        return {plan, started.value("job", 0u)};
    }
    // Waits until the job's state satisfies `until`, then kills the host; false,
    // with the host left alive, when the job ended or did not get there in
    // time.
    bool kill_when(WriteClient& client, std::uint32_t job, const std::function<bool(const Json&)>& until) {
        const Json last = client.follow(job, 180, until).last;
        if (!until(last)) {
            ADD_FAILURE() << "the job ended or took too long before the point to kill it: " << last.dump();
            return false;
        }
        ::kill(client.host().pid(), SIGKILL);
        return true;
    }
    // A new host finds the write pending and continues it; the written state.
    Json pending_then_resume(const std::string& key_card_stem, const std::string& plan,
                             tessal_testing::AttachedCard& card) {
        WriteClient client;
        const std::string key = client.key_of(card);
        (void)key_card_stem;
        auto reconciled = client.run({{"op", "write.pending"}, {"volume", key}});
        EXPECT_EQ(reconciled.last.value("state", ""), "reconciled") << reconciled.last.dump();
        EXPECT_FALSE(tessal_test::holds_host_path(reconciled.last.dump())) << reconciled.last.dump();
        bool listed = false;
        for (const auto& w : reconciled.last["writes"])
            if (w["plan"] == plan) {
                listed = true;
                EXPECT_EQ(w["can_continue"], true) << w.dump();
            }
        EXPECT_TRUE(listed) << reconciled.last.dump();
        auto resumed = client.run({{"op", "write.resume"}, {"plan", plan}});
        EXPECT_EQ(resumed.last.value("state", ""), "written") << resumed.last.dump();
        EXPECT_EQ(client.contract_failures(), "");
        return resumed.last["written"];
    }
    void check_card(const std::string& img, const Json& written) {
        ASSERT_EQ(written["files"].size(), 2u) << written.dump();
        EXPECT_EQ(sha256_in_image(img, "mg1.wav"), written["files"][0]["sha256"]);
        EXPECT_EQ(sha256_in_image(img, "options.txt"), written["files"][1]["sha256"]);
        EXPECT_EQ(sha256_in_image(img, "other.bin"), tessal_test::sha256sum(folder_ / "other-source"));
        EXPECT_EQ(fsck(img), "");
    }
};

TEST_F(WriteResume, KilledWhileWritingAndContinuedByANewHost) {
    std::ofstream(folder_ / "other-source", std::ios::binary) << other_bytes;
    const std::string img = image("kw", 0x57A10011, {{"other.bin", other_bytes}});
    auto* card = &attach(img, "WKILL");
    std::string plan;
    {
        WriteClient client;
        const std::string key = client.key_of(*card);
        auto [p, job] = start_publication(client, key);
        plan = p;
        ASSERT_TRUE(kill_when(client, job, [](const Json& s) {
            return s.value("step", "") == "writing" && s.value("done", 0) >= 1;
        }));
    }
    const Json written = pending_then_resume("WKILL", plan, *card);
    EXPECT_EQ(written["run"], 2);
    EXPECT_EQ(written["remount"], Json::parse(R"({"remount":"verified"})"));
    cards_.clear();
    check_card(img, written);
}

TEST_F(WriteResume, KilledBetweenUnmountAndTheReadOnlyMount) {
    std::ofstream(folder_ / "other-source", std::ios::binary) << other_bytes;
    const std::string img = image("km", 0x57A10012, {{"other.bin", other_bytes}});
    auto* card = &attach(img, "WKMNT");
    std::string plan;
    {
        WriteClient client;
        const std::string key = client.key_of(*card);
        auto fault = tessal_testing::diskutil({"fault", "mount", card->mount_path(), "hang", "--caller",
                                               std::to_string(client.host().pid())});
        ASSERT_EQ(fault.status, 0) << fault.err;
        auto [p, job] = start_publication(client, key);
        plan = p;
        // Killed once the card is unmounted and its read-only mount hangs.
        const std::string mounted = card->mount_path() + "/options.txt";
        ASSERT_TRUE(kill_when(client, job, [&](const Json& s) {
            return s.value("step", "") == "remounting" && !std::filesystem::exists(mounted);
        }));
    }
    // The card was left unmounted: it is inserted again.
    cards_.clear();
    card = &attach(img, "WKMNT");
    const Json written = pending_then_resume("WKMNT", plan, *card);
    EXPECT_EQ(written["run"], 2);
    cards_.clear();
    check_card(img, written);
}

TEST_F(WriteResume, PulledWhileWritingTheTemporaryThenPutBackAndContinued) {
    std::ofstream(folder_ / "other-source", std::ios::binary) << other_bytes;
    const std::string img = image("kp", 0x57A10013, {{"other.bin", other_bytes}});
    auto* card = &attach(img, "WPULL");
    WriteClient client;
    // Long enough audio that the temporary takes a while to write, also on a
    // machine busy with other tests: the card is pulled while it is written.
    auto [plan, job] = start_publication(client, client.key_of(*card), 20.0);
    bool writing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looked at every millisecond, not as fast as the card's server lists the
    // folder: that server is also the one writing the temporary.
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(card->mount_path(), error))
            if (entry.path().filename().string().starts_with("tessal-tmp-") && entry.file_size(error) > 0)
                writing = true;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing);
    ASSERT_EQ(tessal_testing::diskutil({"yank", card->device()}).status, 0);
    const Json stopped = client.follow(job).last;
    EXPECT_NE(stopped.value("state", ""), "written") << stopped.dump();

    // Put back: the stand-in repairs the volume before mounting it.
    cards_.clear();
    card = &attach(img, "WPULL");
    auto resumed = client.run({{"op", "write.resume"}, {"plan", plan}});
    ASSERT_EQ(resumed.last.value("state", ""), "written") << resumed.last.dump();
    auto ejected = client.run({{"op", "write.eject"}, {"plan", plan}});
    EXPECT_EQ(ejected.last.value("state", ""), "ejected") << ejected.last.dump();
    EXPECT_EQ(client.contract_failures(), "");
    cards_.clear();
    check_card(img, resumed.last["written"]);
}

}  // namespace write_resume_mounted_test
