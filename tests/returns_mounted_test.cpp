// The return road through the real binary: a card image attached under
// /Volumes by the disk-tool stand-in is captured into the snapshot store as a
// job, listed, shown as a card reference and compared.
#include "contract_validation.hpp"
#include "host_process.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "store/snapshots/manifest.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

namespace returns_mounted_test {

using tessal_test::HostProcess;
using tessal_testing::AttachedCard;
namespace json = tessal_platform::json;
namespace fs = std::filesystem;

namespace {

// Wraps one host process for the test. Each request gets a fresh id ("r1", "r2", …), and each
// answer's result part is recorded so all of them can be checked against the contract at the end.
class Session {
public:
    // The hello and its reply must come first. The reply line is dropped so that the first call to
    // result reads the answer to its own request.
    Session() {
        host_.send(tessal_test::hello);
        (void)host_.line();
    }
    json::Ordered result(const std::string& operation) {
        host_.send(tessal_test::request("r" + std::to_string(++requests_), operation));
        // When no line arrives, the text "(no answer)" stands in for it. That is not a result
        // frame, so it is reported below as "not a result".
        const std::string line = host_.line(60000).value_or("(no answer)");
        auto frame = json::parse_ordered(line);
        if (!frame || !frame->contains("result")) {
            ADD_FAILURE() << "not a result: " << line;
            // A failed answer gives an empty object and is not recorded, so contract_failures only
            // checks answers that had a result.
            return json::Ordered();
        }
        results_.push_back((*frame)["result"].dump());
        return (*frame)["result"];
    }
    // An empty string means every recorded result passed the "OperationResult" schema taken from
    // the binary's own contract.
    std::string contract_failures() const {
        std::vector<tessal_test::SchemaCheck> checks;
        for (const auto& r : results_) checks.push_back({"OperationResult", "", r});
        return tessal_test::contract_failures(tessal_test::contract_from_binary(), checks);
    }

private:
    HostProcess host_;
    int requests_ = 0;
    std::vector<std::string> results_;
};

// Finds the volume whose device identifier equals the card's device without its first five
// characters. For example, a device of "/dev/disk4" would match "disk4". It gives "" when nothing
// matches, which the 64-character check in the test then catches.
std::string key_of(Session& s, const AttachedCard& card) {
    auto listing = s.result(R"({"op":"card.volumes"})");
    for (const auto& v : listing["volumes"])
        if (v.value("device_identifier", "") == card.device().substr(5)) return v["key"];
    return "";
}

// The card key of the stored manifest: SHA-256 of the tag, the UUID text and
// the size as 8 bytes, most significant first.
std::string card_key_of(const fs::path& store, const std::string& id) {
    std::ifstream in(store / "manifests" / (id + ".json"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto manifest = tessal_store::snapshots::manifest::read(bytes);
    // A manifest that is missing or cannot be read gives "", which cannot equal the key the host
    // reports.
    if (!manifest) return "";
    std::string key = "tessal.card.key.v1";
    key += '\0';
    key += manifest->volume.uuid;
    key += '\0';
    // Appends the size big-endian. For example, 64 MiB (0x04000000) gives the bytes 00 00 00 00 04
    // 00 00 00.
    for (int i = 7; i >= 0; --i) key += static_cast<char>((manifest->volume.media_bytes >> (8 * i)) & 0xff);
    return tessal_platform::sha256_hex(key);
}

// Each test gets its own temporary folder and snapshot store. The store variable is set before any
// Session starts the host, so the host captures into that folder.
class ReturnRoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-e2e-returns-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so `pattern` names the folder it created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv("TESSAL_SNAPSHOT_STORE", (dir_ / "store").c_str(), 1);
    }
    void TearDown() override {
        // The cards are detached before the folder holding their images is removed.
        cards_.clear();
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::deque<AttachedCard> cards_;
};

TEST_F(ReturnRoad, ACaptureIsAJobWhoseSnapshotIsListedReferencedAndCompared) {
    auto image = tessal_testing::make_card_image((dir_ / "card.img").string(), {.serial = 0x4D470033});
    ASSERT_TRUE(image) << image.error();
    ASSERT_TRUE(tessal_testing::put_file(*image, "options.txt", "1 0\nvsop 1\n"));
    ASSERT_TRUE(tessal_testing::put_file(*image, "notes.txt", "hello"));
    auto attached = AttachedCard::attach(*image, {.name = "RETURN" + std::to_string(::getpid())});
    ASSERT_TRUE(attached) << attached.error();
    cards_.push_back(std::move(*attached));

    Session s;
    const std::string key = key_of(s, cards_.back());
    ASSERT_EQ(key.size(), 64u);
    auto started = s.result(R"({"op":"return.capture","volume":")" + key + R"("})");
    // The exact answer pins the first job of a fresh host as number 1.
    ASSERT_EQ(started.dump(), R"({"op":"return.capture","outcome":{"status":"started","job":1}})");
    json::Ordered state;
    // Up to 600 polls, 100 ms apart: about a minute before the status assertion fails.
    for (int i = 0; i < 600; ++i) {
        state = s.result(R"({"op":"return.status","job":1})")["state"];
        if (state["status"] != "working") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(state["status"], "captured") << state.dump();
    const std::string id = state["snapshot"]["id"];
    EXPECT_EQ(state["snapshot"]["card"], card_key_of(dir_ / "store", id));
    // The two files are options.txt and notes.txt, put onto the image above.
    EXPECT_EQ(state["snapshot"]["files"], 2);
    EXPECT_EQ(state["snapshot"]["complete"], true);

    auto listed = s.result(R"({"op":"return.snapshots"})");
    ASSERT_EQ(listed["snapshots"].size(), 1u);
    // The listing gives the same snapshot object that the finished job reported.
    EXPECT_EQ(listed["snapshots"][0], state["snapshot"]);

    auto reference = s.result(R"({"op":"return.reference","snapshot":")" + id + R"("})");
    EXPECT_EQ(reference["outcome"]["outcome"], "reference");
    EXPECT_EQ(reference["outcome"]["reference"]["reel_count"], 0);

    // A snapshot compared with itself: both files are rows and nothing counts as a change.
    auto compared = s.result(R"({"op":"return.compare","before":")" + id + R"(","after":")" + id + R"(","first":0})");
    EXPECT_EQ(compared["outcome"]["comparison"]["row_count"], 2);
    EXPECT_EQ(compared["outcome"]["comparison"]["change_count"], 0);
    EXPECT_EQ(compared["outcome"]["comparison"]["tessal_record"], "unavailable");

    // A cancel of a job that ended is refused; job 0 never exists.
    EXPECT_EQ(s.result(R"({"op":"return.capture_cancel","job":1})")["cancelled"], false);
    EXPECT_EQ(s.result(R"({"op":"return.status","job":0})")["state"]["status"], "unknown");
    // This runs over every result this session got, including the refused cancel and the unknown
    // job.
    EXPECT_EQ(s.contract_failures(), "");
}

}  // namespace

}  // namespace returns_mounted_test
