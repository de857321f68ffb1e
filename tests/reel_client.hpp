#pragma once
// A client of the reel domain for end-to-end tests: one host process, requests
// built as JSON, every answer kept so that the test can validate them all
// against the published contract at its end; and the audio files the tests
// make with sox, flac and the reel writer in a folder of their own.
#include "contract_validation.hpp"
#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessal_test {

using Json = nlohmann::json;

// A folder of its own under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessal-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the hosts started while it lives.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~Env() { ::unsetenv(name_); }

private:
    const char* name_;
};

// The output of a shell command; the test fails when it does not exit with 0.
inline std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// `sox -n` with the output options and file, then the synth effect.
inline std::string sox_file(const TempFolder& folder, const std::string& name, const std::string& options,
                            const std::string& synth) {
    const auto path = folder / name;
    shell("sox -D -n " + options + " '" + path + "' " + synth);
    return path;
}

inline std::string sha256sum(const std::string& path) { return shell("sha256sum '" + path + "'").substr(0, 64); }

class ReelClient {
public:
    // `wrapper`: a program that runs the host, as HostProcess takes it.
    explicit ReelClient(std::vector<std::string> wrapper = {}) : host_({}, true, std::move(wrapper)) {
        host_.send(hello);
        welcome_ = host_.line().value_or("");
    }

    // The answer frame to one request.
    Json ask(const Json& operation) {
        const std::string id = "r" + std::to_string(++next_);
        host_.send(request(id, operation.dump()));
        auto line = host_.line();
        if (!line) throw std::runtime_error("the host did not answer " + operation.dump());
        answers_.push_back(*line);
        return Json::parse(*line);
    }
    // The result of a request that must be answered with one.
    Json result(const Json& operation) {
        auto frame = ask(operation);
        EXPECT_EQ(frame.value("frame", ""), "result") << operation.dump() << " -> " << frame.dump();
        return frame.value("result", Json::object());
    }
    // The refusal of a request that must be refused.
    Json refusal(const Json& operation) {
        auto frame = ask(operation);
        EXPECT_EQ(frame.value("frame", ""), "refused") << operation.dump() << " -> " << frame.dump();
        return frame.value("refusal", Json::object());
    }

    Json state() { return result({{"op", "reel.state"}})["reel"]; }
    Json at() { return state()["at"]; }

    Json gesture(const Json& g) { return result({{"op", "reel.gesture"}, {"at", at()}, {"gesture", g}})["outcome"]; }
    Json splices(std::uint32_t start = 0, std::uint32_t count = 128) {
        return result({{"op", "reel.splices"}, {"at", at()}, {"start", start}, {"count", count}});
    }
    Json spans(std::uint32_t splice) {
        const Json request = {{"op", "reel.spans"}, {"at", at()}, {"splice", splice}, {"start", 0}, {"count", 128}};
        return result(request)["outcome"];
    }
    Json sources() { return result({{"op", "reel.sources"}, {"at", at()}, {"start", 0}, {"count", 128}}); }

    // Starts an import and waits for its job to end; the job's last state.
    Json import(const std::vector<std::string>& files) {
        auto started = result({{"op", "reel.import"}, {"files", files}})["outcome"];
        EXPECT_EQ(started.value("outcome", ""), "started") << started.dump();
        return wait(started.value("job", 0u));
    }
    Json wait(std::uint32_t job) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            auto state = result({{"op", "reel.job"}, {"job", job}})["state"];
            if (state.value("state", "") != "running" || std::chrono::steady_clock::now() > deadline) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Every answer so far as the contract's HostFrame; empty when all are valid.
    std::string contract_failures() const {
        static const std::string contract = contract_from_binary();
        std::vector<SchemaCheck> checks;
        for (const auto& a : answers_) checks.push_back({"HostFrame", "", a});
        return tessal_test::contract_failures(contract, checks);
    }
    std::size_t answered() const { return answers_.size(); }
    // The last answer as the host wrote it, members in its order.
    const std::string& last_line() const { return answers_.back(); }
    HostProcess& host() { return host_; }

private:
    HostProcess host_;
    std::string welcome_;
    std::vector<std::string> answers_;
    unsigned next_ = 0;
};

}  // namespace tessal_test
