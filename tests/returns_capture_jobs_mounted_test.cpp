// Capture jobs through the real binary: one at a time, cancelled, pushed out
// of their table, and what a pulled card or a killed host leaves behind.
#include "returns_client.hpp"
#include "tests/support/strace.hpp"

#include <signal.h>

#include <sstream>

namespace tessal_test::returns::returns_capture_jobs_mounted_test {
namespace {

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) out.push_back(std::stoi(entry.path().filename().string()));
    }
    return out;
}

Json start_capture(ReelClient& c, const std::string& key) {
    return c.result({{"op", "return.capture"}, {"volume", key}})["outcome"];
}

TEST_F(ReturnCards, CapturesAreJobsOneAtATimeThatCanBeCancelledAndPushedOut) {
    const std::string img = image(0x4D470233);
    put(img, "mg1.wav", module_reel(noise_bytes(1000, 1), {}));
    auto& card = attach(img);
    ReelClient c;
    const std::string key = volume_key(c, card);
    ASSERT_EQ(key.size(), 64u);

    hang_capture_end(c, card);
    ASSERT_EQ(start_capture(c, key).value("job", 0u), 1u);
    EXPECT_NE(c.last_line().find(R"("result":{"op":"return.capture","outcome":{"status":"started","job":1}})"),
              std::string::npos)
        << c.last_line();
    ASSERT_TRUE(capture_hangs(c));
    // The hanging description goes on; the next listings answer.
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", card.mount_path(), "none"}).status, 0);
    EXPECT_EQ(c.result({{"op", "return.status"}, {"job", 1}})["state"]["status"], "working");
    EXPECT_EQ(start_capture(c, key).dump(), R"({"status":"busy"})") << "the first capture ended early";
    EXPECT_EQ(c.result({{"op", "return.capture_cancel"}, {"job", 1}})["cancelled"], true);
    EXPECT_EQ(wait_capture(c, 1)["status"], "cancelled");
    EXPECT_EQ(c.result({{"op", "return.snapshots"}})["snapshots"], Json::array());
    EXPECT_EQ(c.result({{"op", "return.capture_cancel"}, {"job", 1}})["cancelled"], false);

    // Sixteen more: the first is pushed out of the table, the second kept.
    for (std::uint32_t job = 2; job <= 17; ++job) {
        auto started = start_capture(c, key);
        ASSERT_EQ(started.value("job", 0u), job) << started.dump();
        ASSERT_EQ(wait_capture(c, job)["status"], "captured");
    }
    EXPECT_EQ(c.result({{"op", "return.status"}, {"job", 1}})["state"].dump(), R"({"status":"unknown"})");
    EXPECT_EQ(c.result({{"op", "return.status"}, {"job", 2}})["state"]["status"], "captured");
    EXPECT_EQ(c.result({{"op", "return.snapshots"}})["snapshots"].size(), 16u);
    EXPECT_EQ(start_capture(c, std::string(64, '0')).dump(), R"({"status":"no_such_card"})");
    EXPECT_EQ(c.contract_failures(), "");
}

// The system's list of mounts cannot be read when the capture asks where the
// snapshot store lies: the refusal says so, and not that the store failed.
// Every thread counts its own readings of the list, and the first listing
// reads it at least twice, so only the capture's second reading fails. The
// disk tool is let go when it starts: traced, a sanitizer build of it could
// not check itself for leaks.
TEST_F(ReturnCards, ACaptureRefusedForAnUnreadableListOfMountsSaysSo) {
    const std::string img = image(0x4D470533);
    put(img, "mg1.wav", module_reel(noise_bytes(1000, 1), {}));
    auto& card = attach(img);
    ReelClient c(tessal_testing::strace({"-f", "-b", "execve", "-qq", "-o", "/dev/null", "-P", "/proc/self/mountinfo",
                                         "-e", "trace=openat", "-e", "inject=openat:error=EIO:when=2"}));
    c.ask({{"op", "card.volumes"}});
    const std::string key = volume_key(c, card);
    ASSERT_EQ(key.size(), 64u);
    auto started = start_capture(c, key);
    ASSERT_EQ(started.value("status", ""), "started") << started.dump();
    EXPECT_EQ(wait_capture(c, started["job"]).dump(),
              R"x({"explanation":"Tessal's snapshots: could not read the system's list of mounted file systems: )x"
              R"x(Input/output error (os error 5)","status":"refused"})x");
    EXPECT_EQ(c.result({{"op", "return.snapshots"}})["snapshots"], Json::array());
    EXPECT_EQ(c.contract_failures(), "");
}

TEST_F(ReturnCards, APulledCardLeavesAPartialSnapshotAndTheCardActFree) {
    const std::string img = image(0x4D470333);
    put(img, "mg1.wav", module_reel(noise_bytes(1000, 1), {}));
    put(img, "mg2.wav", module_reel(noise_bytes(1000, 2), {}));
    auto& card = attach(img);
    ReelClient c;
    const std::string key = volume_key(c, card);
    hang_capture_end(c, card);
    ASSERT_EQ(start_capture(c, key).value("status", ""), "started");
    ASSERT_TRUE(capture_hangs(c));
    ASSERT_EQ(tessal_testing::diskutil({"yank", card.device()}).status, 0);
    auto state = wait_capture(c, 1);
    ASSERT_EQ(state.value("status", ""), "captured") << state.dump();
    EXPECT_EQ(state["snapshot"]["complete"], false);
    EXPECT_EQ(state["snapshot"]["files"], 2);
    // The store's manifest says why: the card was lost before its last description.
    std::ifstream manifest(dir_ / ("store/manifests/" + state["snapshot"].value("id", "") + ".json"));
    const std::string recorded((std::istreambuf_iterator<char>(manifest)), {});
    EXPECT_NE(recorded.find(R"("volume_lost")"), std::string::npos) << recorded;
    detach();

    // The card act went with the job: another card captures at once.
    const std::string other = image(0x4D470334, "other.img");
    put(other, "mg1.wav", module_reel(noise_bytes(1000, 3), {}));
    auto& second = attach(other, label() + "B");
    EXPECT_FALSE(capture(c, second).empty());
    EXPECT_EQ(c.result({{"op", "return.snapshots"}})["snapshots"].size(), 2u);
    EXPECT_EQ(c.contract_failures(), "");
}

TEST_F(ReturnCards, AHostKilledDuringACaptureLeavesNoSnapshotAndTheNextCaptureWorks) {
    const std::string img = image(0x4D470433);
    put(img, "mg1.wav", module_reel(noise_bytes(1000, 1), {}));
    auto& card = attach(img);
    {
        ReelClient c;
        const std::string key = volume_key(c, card);
        hang_capture_end(c, card);
        ASSERT_EQ(start_capture(c, key).value("status", ""), "started");
        ASSERT_TRUE(capture_hangs(c));
        ASSERT_EQ(c.result({{"op", "return.status"}, {"job", 1}})["state"]["status"], "working");
        // The host goes at once; the disk tool it left hanging goes after it.
        const auto hanging = children_of(c.host().pid());
        ::kill(c.host().pid(), SIGKILL);
        for (pid_t child : hanging) ::kill(child, SIGKILL);
    }
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", card.mount_path(), "none"}).status, 0);
    ReelClient next;
    EXPECT_EQ(next.result({{"op", "return.snapshots"}})["snapshots"], Json::array());
    EXPECT_FALSE(capture(next, card).empty());
    EXPECT_EQ(next.result({{"op", "return.snapshots"}})["snapshots"].size(), 1u);
    EXPECT_EQ(next.contract_failures(), "");
}

}  // namespace
}  // namespace tessal_test::returns::returns_capture_jobs_mounted_test
