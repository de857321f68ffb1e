// Auditions through the real binary: a revision imported from a sox-made WAV
// is opened, followed until its verified entry is ready, and found again;
// refusals without a cache and for a stale selection; a host killed while it
// renders leaves only partial files, which a later host clears once they are
// a minute old. Every answer is validated against the published contract.
#include "reel_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace audition_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Env;
using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;

// Every file under the folder, by its path relative to it.
std::vector<std::string> files_in(const fs::path& folder) {
    // Only regular files are listed, as paths relative to the folder, and they are sorted so a
    // comparison does not depend on the order of the directory listing.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

bool hidden_partial(const std::string& relative) {
    const auto name = fs::path(relative).filename().string();
    // A partial is a hidden name (leading dot) that holds the partial marker after ".wav".
    return name.front() == '.' && name.find(".wav.tessal-partial-") != std::string::npos;
}

Json open_staged(ReelClient& client) {
    // Reel, revision and plan digest come from a fresh state, so the open names what is staged at
    // that moment; only the outcome is returned.
    const auto state = client.state();
    return client.result({{"op", "audition.open"},
                          {"reel", state["at"]["reel"]},
                          {"revision", state["at"]["revision"]},
                          {"plan_digest", state["audition"]["plan_digest"]}})["outcome"];
}

Json settled(ReelClient& client, std::uint32_t session) {
    // Polls every 10 ms. The last state is returned either once it is no longer "rendering" or
    // after 120 s, so a caller must check it reached "ready".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        auto state = client.result({{"op", "audition.status"}, {"session", session}})["state"];
        if (state.value("state", "") != "rendering" || std::chrono::steady_clock::now() > deadline) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The cache's pinned entries once the workers of closed sessions have ended: a
// worker may still hold its session's pin for a moment after it wrote its
// answer, and lets it go when it ends.
std::uint32_t pinned_after_workers_end(ReelClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const std::uint32_t pinned = client.result({{"op", "audition.usage"}})["usage"]["pinned"];
        // Same polling as `settled`: returns once no entry is pinned or the deadline passes, with
        // the last count.
        if (pinned == 0 || std::chrono::steady_clock::now() > deadline) return pinned;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(AuditionThroughHost, AStagedRevisionIsRenderedVerifiedAndFoundAgain) {
    TempFolder folder;
    Env cache("TESSAL_AUDITION_CACHE", folder / "cache");
    ReelClient client;
    // Long enough to be seen rendering: 20 s at 44.1 kHz, converted.
    const auto wav = tessal_test::sox_file(folder, "take.wav", "-r 44100 -c 2 -b 16", "synth 20 sine 440 gain -6");
    // The import must finish before anything is staged for audition.
    ASSERT_EQ(client.import({wav}).value("state", ""), "finished");
    ASSERT_EQ(client.state()["audition"]["state"], "staged");

    const auto outcome = open_staged(client);
    ASSERT_EQ(outcome, Json({{"status", "opened"}, {"session", 1}}));
    // Asked right after the open; the long converted source keeps the session rendering at this
    // point.
    EXPECT_EQ(client.result({{"op", "audition.status"}, {"session", 1}})["state"], Json({{"state", "rendering"}}));
    const auto state = settled(client, 1);
    ASSERT_EQ(state.value("state", ""), "ready") << state.dump();
    const auto line = client.last_line();
    const std::vector<std::string> order = {"\"reel\"",      "\"revision\"",   "\"plan_digest\"", "\"audio_digest\"",
                                            "\"file_sha256\"", "\"file_bytes\"", "\"frames\"",      "\"converted\"",
                                            "\"origin\"",    "\"splices\""};
    // Members are searched in the raw text of the last answer, each one from where the one before
    // was found, so one written earlier than its place in this list is not found.
    std::size_t at = line.find("\"entry\"");
    for (const auto& member : order) {
        const auto found = line.find(member, at);
        ASSERT_NE(found, std::string::npos) << member;
        at = found;
    }
    const auto entry = state["entry"];
    const std::string key = entry["plan_digest"];
    // Entries are sharded by the first two characters of the plan digest: digest "ab12…" lives at
    // "cache/ab/ab12….wav".
    const fs::path wav_in_cache = fs::path(folder / "cache") / key.substr(0, 2) / (key + ".wav");
    EXPECT_EQ(entry["file_sha256"], tessal_test::sha256sum(wav_in_cache.string()));
    EXPECT_EQ(entry["file_bytes"], fs::file_size(wav_in_cache));
    EXPECT_EQ(entry["origin"], "rendered");
    // 20 s at 48,000 frames per second is 960,000 frames, the count after conversion from 44.1
    // kHz.
    EXPECT_EQ(entry["frames"], 960'000);
    EXPECT_EQ(entry["converted"], true);
    EXPECT_EQ(entry["audio_digest"], client.state()["audition"]["audio_digest"]);

    // The second open of the same plan finds the entry already in the cache and gets the next
    // session number.
    ASSERT_EQ(open_staged(client), Json({{"status", "opened"}, {"session", 2}}));
    const auto again = settled(client, 2);
    EXPECT_EQ(again["entry"]["origin"], "cached");
    EXPECT_EQ(files_in(folder / "cache"),
              (std::vector<std::string>{".tessal-audition-cache", key.substr(0, 2) + "/" + key + ".json",
                                        key.substr(0, 2) + "/" + key + ".wav"}));
    // Both sessions are still open and both use the one entry, so one entry is pinned and two
    // sessions are counted.
    EXPECT_EQ(client.result({{"op", "audition.usage"}})["usage"],
              Json({{"entries", 1}, {"mebibytes", 8}, {"pinned", 1}, {"sessions", 2}, {"max_entries", 32},
                    {"max_mebibytes", 1024}}));
    EXPECT_EQ(client.result({{"op", "audition.close"}, {"session", 1}})["closed"], true);
    // Closing an already closed session answers false.
    EXPECT_EQ(client.result({{"op", "audition.close"}, {"session", 1}})["closed"], false);
    // Reset closes what is still open, here session 2 only.
    EXPECT_EQ(client.result({{"op", "audition.reset"}})["closed"], 1);
    EXPECT_EQ(pinned_after_workers_end(client), 0u);

    // A selection made at an older revision is the frame's refusal.
    auto stale = client.state()["at"];
    stale["revision"] = stale["revision"].get<std::uint32_t>() + 1;
    EXPECT_EQ(client.refusal({{"op", "audition.open_splice"}, {"at", stale}, {"splice", 1}}),
              Json({{"code", "stale_revision"}}));
    // A negative session number is not a valid operation, not an unknown session.
    EXPECT_EQ(client.refusal({{"op", "audition.status"}, {"session", -1}})["code"], "invalid_operation");
    EXPECT_EQ(client.contract_failures(), "");
}

TEST(AuditionThroughHost, WithoutACacheOpensAreRefusedAndUsageIsUnavailable) {
    ::unsetenv("TESSAL_AUDITION_CACHE");
    TempFolder folder;
    ReelClient client;
    const auto wav = tessal_test::sox_file(folder, "take.wav", "-r 48000 -c 2 -b 16", "synth 0.5 sine 440");
    ASSERT_EQ(client.import({wav}).value("state", ""), "finished");
    EXPECT_EQ(open_staged(client), Json({{"status", "refused"}, {"reason", "cache_unavailable"}}));
    EXPECT_EQ(client.refusal({{"op", "audition.usage"}}), Json({{"code", "unavailable"}}));
    // An unknown session answers a state, not a refusal, even without a cache.
    EXPECT_EQ(client.result({{"op", "audition.status"}, {"session", 0}})["state"], Json({{"state", "unknown"}}));
    EXPECT_EQ(client.result({{"op", "audition.reset"}})["closed"], 0);
    EXPECT_EQ(client.contract_failures(), "");
}

TEST(AuditionThroughHost, AHostKilledWhileRenderingLeavesOnlyPartialsThatALaterHostClears) {
    TempFolder folder;
    Env cache("TESSAL_AUDITION_CACHE", folder / "cache");
    // 150 s of source, so the render is still going when the host is killed.
    const auto wav = tessal_test::sox_file(folder, "take.wav", "-r 44100 -c 2 -b 16", "synth 150 sine 440 gain -6");
    std::string key;
    {
        ReelClient client;
        ASSERT_EQ(client.import({wav}).value("state", ""), "finished");
        // The digest is read before the open, since it names the shard to watch.
        key = client.state()["audition"]["plan_digest"];
        ASSERT_EQ(open_staged(client)["status"], "opened");
        // Wait until the worker has made its partial, then kill the host.
        const fs::path shard = fs::path(folder / "cache") / key.substr(0, 2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool partial = false;
        // Polls every 5 ms for up to 120 s until a hidden partial appears in the entry's shard.
        while (!partial && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(shard))
                for (const auto& e : fs::directory_iterator(shard)) partial = partial || hidden_partial(e.path().filename());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(partial);
        ::kill(client.host().pid(), SIGKILL);
    }
    // After the kill, only the cache marker and the one partial remain; no entry files were
    // written.
    auto left = files_in(folder / "cache");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], ".tessal-audition-cache");
    EXPECT_TRUE(hidden_partial(left[1])) << left[1];
    const fs::path partial = fs::path(folder / "cache") / left[1];

    // A younger partial of another process stays; once a minute old it goes.
    {
        ReelClient client;
        // A new host leaves a partial younger than a minute, since it may belong to another
        // running process.
        EXPECT_EQ(client.result({{"op", "audition.usage"}})["usage"]["entries"], 0);
        EXPECT_TRUE(fs::exists(partial));
    }
    // Access and modification times are set 61 s back, past the one-minute age.
    const timespec old[2] = {{::time(nullptr) - 61, 0}, {::time(nullptr) - 61, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, partial.c_str(), old, 0), 0);
    ReelClient client;
    EXPECT_EQ(client.result({{"op", "audition.usage"}})["usage"]["entries"], 0);
    // By the time the new host's usage answer arrives, the old partial is gone.
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(files_in(folder / "cache"), std::vector<std::string>{".tessal-audition-cache"});
    // The entry renders again, whole.
    ASSERT_EQ(client.import({wav}).value("state", ""), "finished");
    ASSERT_EQ(open_staged(client)["status"], "opened");
    const auto state = settled(client, 1);
    ASSERT_EQ(state.value("state", ""), "ready") << state.dump();
    // Nothing was ever committed, so the entry is rendered, not found in the cache.
    EXPECT_EQ(state["entry"]["origin"], "rendered");
    const std::string rendered = state["entry"]["plan_digest"];
    const fs::path entry_wav = fs::path(folder / "cache") / rendered.substr(0, 2) / (rendered + ".wav");
    EXPECT_EQ(state["entry"]["file_sha256"], tessal_test::sha256sum(entry_wav.string()));
    EXPECT_EQ(client.contract_failures(), "");
}

}  // namespace

}  // namespace audition_test
