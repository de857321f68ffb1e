// The host killed with SIGKILL at seeded moments of an open, of a
// keep_saved recovery and of a collect: the project folder opens again in
// the next host, reporting the session that ended unexpectedly, and a
// collect's destination is either absent or whole, opening with every
// source unchanged.
#include "project_client.hpp"

#include <gtest/gtest.h>

#include <random>

#include <signal.h>

namespace project_jobs_faults_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ProjectClient;
using tessal_test::TempFolder;

std::uint32_t start(ProjectClient& client, const Json& operation) {
    auto outcome = client.parsed(operation)["outcome"];
    EXPECT_EQ(outcome.value("outcome", ""), "started") << outcome.dump();
    return outcome.value("job", 0u);
}

Json outcome_of(ProjectClient& client, std::uint32_t job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        auto state = client.parsed({{"op", "project.job"}, {"job", job}})["state"];
        if (state.value("state", "") != "running" || std::chrono::steady_clock::now() > deadline) {
            EXPECT_EQ(state.value("state", ""), "finished") << state.dump();
            return state["outcome"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void kill_after(ProjectClient& client, std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    ::kill(client.host().pid(), SIGKILL);
    client.host().finish();
}

// Opens the folder in a new host, taking up no recovery: what the open gave.
Json reopen(const fs::path& folder) {
    ProjectClient client(std::nullopt);
    auto outcome = outcome_of(client, start(client, {{"op", "project.open"}, {"folder", folder.string()}}));
    client.host().finish();
    return outcome;
}

}  // namespace

TEST(ProjectJobFaults, AKillDuringAnOpenARecoveryOrACollectLeavesFoldersThatOpen) {
    TempFolder folder;
    std::vector<std::string> files;
    for (const char* tone : {"110", "220", "330"})
        files.push_back(tessal_test::sox_file(folder, std::string("s") + tone + ".wav", "-r 48000 -c 2 -b 16",
                                              std::string("synth 60 sine ") + tone));
    // A template: a saved project whose autosave is newer, left by a killed host.
    const fs::path model = folder.path() / "Model";
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import(files)["state"], "finished");
        ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", model.string()}}).find("\"saved\""),
                  std::string::npos);
        client.edit();
        client.autosaved();
        kill_after(client, std::chrono::microseconds(0));
    }
    const auto fresh = [&](int round) {
        const fs::path copy = folder.path() / ("Take-" + std::to_string(round));
        fs::copy(model, copy, fs::copy_options::recursive);
        return copy;
    };

    std::mt19937 rng(0x5eed);
    std::uniform_int_distribution<int> delay_us(0, 60'000);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // An open, killed at a seeded moment.
        const fs::path opened = fresh(round * 3);
        {
            ProjectClient client(std::nullopt);
            start(client, {{"op", "project.open"}, {"folder", opened.string()}});
            kill_after(client, std::chrono::microseconds(delay_us(rng)));
        }
        auto again = reopen(opened);
        EXPECT_EQ(again["outcome"], "recovery_offered") << again.dump();
        EXPECT_EQ(again["offer"]["previous"], "ended_unexpectedly") << again.dump();

        // A keep_saved recovery, killed at a seeded moment.
        const fs::path kept = fresh(round * 3 + 1);
        {
            ProjectClient client(std::nullopt);
            auto offered = outcome_of(client, start(client, {{"op", "project.open"}, {"folder", kept.string()}}));
            ASSERT_EQ(offered["outcome"], "recovery_offered");
            start(client, {{"op", "project.recover"}, {"choice", "keep_saved"}});
            kill_after(client, std::chrono::microseconds(delay_us(rng)));
        }
        again = reopen(kept);
        const std::string previous =
            again.value("outcome", "") == "opened" ? again["opened"]["previous"] : again["offer"]["previous"];
        EXPECT_EQ(previous, "ended_unexpectedly") << again.dump();

        // A collect, killed at a seeded moment.
        const fs::path source = fresh(round * 3 + 2);
        const fs::path destination = folder.path() / ("Copy-" + std::to_string(round));
        {
            ProjectClient client(std::nullopt);
            auto open = outcome_of(client, start(client, {{"op", "project.open"}, {"folder", source.string()}}));
            ASSERT_EQ(open["outcome"], "recovery_offered");
            ASSERT_EQ(outcome_of(client, start(client, {{"op", "project.recover"}, {"choice", "keep_saved"}}))["outcome"],
                      "opened");
            start(client, {{"op", "project.collect"}, {"destination", destination.string()}});
            kill_after(client, std::chrono::microseconds(delay_us(rng)));
        }
        if (fs::exists(destination)) {
            auto copy = reopen(destination);
            EXPECT_EQ(copy["outcome"], "opened") << copy.dump();
            EXPECT_EQ(copy["opened"]["sources"],
                      Json::parse(R"({"sources":3,"unchanged":3,"newer":0,"changed":0,"unavailable":0})"));
        }
    }
}

}  // namespace project_jobs_faults_test
