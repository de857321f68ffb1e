#pragma once
// A client of the project domain for end-to-end tests: one host process with
// TESSAL_UNTITLED_REEL set as the test asks, answers kept as the bytes the
// host wrote (so tests compare them as written) and validated against the
// published contract at the end, and the few reel requests the tests edit with.
#include "contract_validation.hpp"
#include "host_process.hpp"
#include "reel_client.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessal_test {

class ProjectClient {
public:
    // Starts a host; `untitled` is the value of TESSAL_UNTITLED_REEL, none to
    // leave it unset; `wrapper` runs the host (HostProcess).
    explicit ProjectClient(const std::optional<std::string>& untitled, std::vector<std::string> wrapper = {})
        : host_(spawn(untitled, std::move(wrapper))) {
        host_.send(hello);
        welcome_ = host_.line().value_or("");
    }

    // The whole answer frame, as written.
    std::string frame(const std::string& operation) {
        const std::string id = "p" + std::to_string(++next_);
        host_.send(request(id, operation));
        auto line = host_.line();
        if (!line) throw std::runtime_error("the host did not answer " + operation);
        answers_.push_back(*line);
        return *line;
    }
    std::string frame(const Json& operation) { return frame(operation.dump()); }

    // The result object of a request that must be answered with one, as written.
    std::string result(const Json& operation) {
        const std::string line = frame(operation);
        const std::string head = R"({"frame":"result","id":"p)" + std::to_string(next_) + R"(","result":)";
        EXPECT_EQ(line.compare(0, head.size(), head), 0) << operation.dump() << " -> " << line;
        if (line.compare(0, head.size(), head) != 0) return line;
        return line.substr(head.size(), line.size() - head.size() - 1);
    }
    Json parsed(const Json& operation) { return Json::parse(result(operation)); }

    // The refusal of a request that the frame refuses, as written.
    std::string refusal(const Json& operation) {
        const std::string line = frame(operation);
        const std::string head = R"({"frame":"refused","id":"p)" + std::to_string(next_) + R"(","refusal":)";
        EXPECT_EQ(line.compare(0, head.size(), head), 0) << operation.dump() << " -> " << line;
        if (line.compare(0, head.size(), head) != 0) return line;
        return line.substr(head.size(), line.size() - head.size() - 1);
    }

    Json state() { return parsed({{"op", "project.state"}})["project"]; }

    // Imports the files and waits for the job to end; its last state.
    Json import(const std::vector<std::string>& files) {
        auto started = parsed({{"op", "reel.import"}, {"files", files}})["outcome"];
        EXPECT_EQ(started.value("outcome", ""), "started") << started.dump();
        const auto job = started.value("job", 0u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            auto state = parsed({{"op", "reel.job"}, {"job", job}})["state"];
            if (state.value("state", "") != "running" || std::chrono::steady_clock::now() > deadline) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A gain on splice 1, a different one each time: one new revision.
    Json edit() {
        const auto at = parsed({{"op", "reel.state"}})["reel"]["at"];
        gain_ -= 100;
        return parsed({{"op", "reel.gesture"},
                       {"at", at},
                       {"gesture", {{"gesture", "gain"}, {"splices", {1}}, {"hundredths_db", gain_}}}})["outcome"];
    }

    // Polls `project.state` until `done` holds of it (at most a minute); the last state.
    template <class Done>
    Json poll(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto s = state();
            if (done(s) || std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Waits until the document's last autosave is durable; its revision.
    std::uint32_t autosaved() {
        auto s = poll([](const Json& st) { return st["autosave"]["autosave"] == "autosaved"; });
        EXPECT_EQ(s["autosave"]["autosave"], "autosaved") << s.dump();
        return s["autosave"].value("revision", 0u);
    }

    // Every answer so far against the contract's HostFrame; empty when all are valid.
    std::string contract_failures() const {
        static const std::string contract = contract_from_binary();
        std::vector<SchemaCheck> checks;
        for (const auto& a : answers_) checks.push_back({"HostFrame", "", a});
        return tessal_test::contract_failures(contract, checks);
    }

    HostProcess& host() { return host_; }

private:
    static HostProcess spawn(const std::optional<std::string>& untitled, std::vector<std::string> wrapper) {
        if (untitled)
            ::setenv("TESSAL_UNTITLED_REEL", untitled->c_str(), 1);
        else
            ::unsetenv("TESSAL_UNTITLED_REEL");
        return HostProcess({}, true, std::move(wrapper));
    }

    HostProcess host_;
    std::string welcome_;
    std::vector<std::string> answers_;
    unsigned next_ = 0;
    int gain_ = 0;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tessal_test
