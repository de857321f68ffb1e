#pragma once
// What the end-to-end tests of the write domain share: a folder with the
// write records and the snapshot store named in the host's environment, card
// images with an options.txt attached through the disk-tool stand-in, a reel
// imported from a sox-made file, and a client that follows write jobs.
#include "host/protocol/settings/testing/options_text.hpp"
#include "reel_client.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tessal_test {

// The answer's `state` member as the host wrote it, each distinct one once,
// until the job is no longer working.
struct JobTrace {
    std::vector<std::string> states;
    Json last;
};

class WriteClient : public ReelClient {
public:
    using ReelClient::ReelClient;

    // The volume key `card.volumes` gives the card of that device.
    std::string key_of(const tessal_testing::AttachedCard& card) {
        auto listing = result({{"op", "card.volumes"}});
        for (const auto& v : listing["volumes"])
            if (v.value("device_identifier", "") == card.device().substr(5)) return v["key"];
        return "";
    }

    Json write(const Json& operation) { return result(operation); }

    // Follows the job until it ends, `seconds` pass or its state satisfies
    // `until`. The pause between questions leaves the processor to the job:
    // asked without one, the host's answers and this loop take turns on a core
    // so fast that the job's thread and the card's server on it barely run.
    JobTrace follow(std::uint32_t job, int seconds = 180, const std::function<bool(const Json&)>& until = {}) {
        JobTrace trace;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            auto state = result({{"op", "write.job"}, {"job", job}})["state"];
            const std::string text = state.dump();
            if (trace.states.empty() || trace.states.back() != text) trace.states.push_back(text);
            trace.last = state;
            if ((until && until(state)) || state.value("state", "") != "working" ||
                std::chrono::steady_clock::now() > deadline)
                return trace;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Starts the request's job and follows it to its end.
    JobTrace run(const Json& operation) {
        auto outcome = result(operation)["outcome"];
        if (outcome.value("outcome", "") != "started") {
            ADD_FAILURE() << operation.dump() << " -> " << outcome.dump();
            return {{}, outcome};
        }
        return follow(outcome["job"]);
    }
};

// Whether the text holds an absolute path other than a device's.
inline bool holds_host_path(const std::string& text) {
    static const std::regex path(R"((^|[\s"'(),:;])/(?!dev/)[^\s"]*)");
    return std::regex_search(text, path);
}

class WriteCards : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TESSAL_CARD_WRITES", (folder_ / "writes").c_str(), 1);
        ::setenv("TESSAL_SNAPSHOT_STORE", (folder_ / "store").c_str(), 1);
    }
    void TearDown() override {
        cards_.clear();
        ::unsetenv("TESSAL_CARD_WRITES");
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
    }

    // A FAT32 image holding the module's options.txt and the given files.
    std::string image(const std::string& stem, std::uint32_t serial,
                      const std::vector<std::pair<std::string, std::string>>& files = {}, std::uint32_t mib = 64) {
        auto made = tessal_testing::make_card_image(folder_ / (stem + ".img"), {.serial = serial, .mib = mib});
        EXPECT_TRUE(made) << made.error();
        auto put = tessal_testing::put_file(*made, "options.txt",
                                            tessal_host::protocol::settings::samples::options_text(3, "0"));
        EXPECT_TRUE(put) << put.error();
        for (const auto& [name, bytes] : files) {
            auto more = tessal_testing::put_file(*made, name, bytes);
            EXPECT_TRUE(more) << more.error();
        }
        return made.value_or("");
    }
    tessal_testing::AttachedCard& attach(const std::string& image, const std::string& stem) {
        auto attached = tessal_testing::AttachedCard::attach(image, {.name = stem + std::to_string(::getpid())});
        if (!attached) throw std::runtime_error(attached.error());
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }
    // A reel of one sox-made splice, imported into the client's session.
    void reel(WriteClient& client, double seconds = 0.2) {
        const auto wav = sox_file(folder_, "tone" + std::to_string(++tones_) + ".wav", "-r 48000 -c 2 -b 16",
                                  "synth " + std::to_string(seconds) + " sine 440 gain -6");
        const auto state = client.import({wav});
        ASSERT_EQ(state.value("state", ""), "finished") << state.dump();
    }
    // The file as mtools reads it out of the image, and sha256sum's digest.
    std::string sha256_in_image(const std::string& image, const std::string& name) {
        const std::string out = folder_ / ("copied-" + name);
        std::remove(out.c_str());
        auto copied = tessal_testing::run_program({"/usr/bin/mcopy", "-n", "-i", image, "::" + name, out});
        EXPECT_EQ(copied.status, 0) << copied.err;
        return sha256sum(out);
    }
    std::string fsck(const std::string& image) {
        auto run = tessal_testing::run_program({"/usr/sbin/fsck.vfat", "-n", image});
        return run.status == 0 ? "" : run.out + run.err;
    }

    TempFolder folder_;
    std::deque<tessal_testing::AttachedCard> cards_;
    int tones_ = 0;
};

}  // namespace tessal_test
