// `write.publish` through the real binary: one full-size reel and the card's
// options.txt, from the request to the state `written` (written, flushed,
// read back, remounted read-only and read again, snapshotted into the store).
// The card, the reel and the folders come from bench/write_publish.sh, which
// runs the peer tools in the same run and prints the ratio.
#include <benchmark/benchmark.h>

#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Gives an empty string when the variable is unset, so a missing reel path or device identifier
// passes on as an empty value instead of failing here.
std::string input(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// Drives one host process over its line protocol: a greeting on construction, then numbered
// requests, each answered by one line whose "result" member is returned.
class Host {
public:
    // The greeting's answer line is read and dropped before any request, so that the first
    // result() reads the answer to its own request.
    Host() {
        process_.send(tessal_test::hello);
        process_.line();
    }
    // Each request gets a fresh id ("b1", "b2", …). A missing answer line parses as "{}", so the
    // caller gets an empty object instead of an exception.
    Json result(const Json& operation) {
        process_.send(tessal_test::request("b" + std::to_string(++next_), operation.dump()));
        return Json::parse(process_.line(600'000).value_or("{}")).value("result", Json::object());
    }
    // If the answer's `member` holds no "job", that object is itself the outcome. Otherwise `op`
    // is polled with the job every 500 microseconds until its state is neither "working" nor
    // "running". A job that stays in those states keeps the loop going.
    Json wait(const char* op, const char* member, const Json& answer) {
        const Json started = answer.value(member, Json::object());
        if (!started.contains("job")) return started;
        for (;;) {
            auto state = result({{"op", op}, {"job", started["job"]}})["state"];
            const std::string s = state.value("state", "");
            if (s != "working" && s != "running") return state;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

private:
    tessal_test::HostProcess process_;
    unsigned next_ = 0;
};

// Each iteration starts a fresh host, imports the reel, finds the card's volume key and prepares a
// plan for slot 1. Only then is publish timed, so import and prepare stay outside the measured
// time.
void WritePublish(benchmark::State& state) {
    for (auto _ : state) {
        Host host;
        // The import counts as done only when its final state begins with "finished"; any other
        // state, an empty one included, skips the benchmark.
        if (!host.wait("reel.job", "outcome", host.result({{"op", "reel.import"}, {"files", {input("TESSAL_BENCH_REEL")}}}))
                 .value("state", "")
                 .starts_with("finished")) {
            state.SkipWithError("the reel did not import");
            return;
        }
        const Json at = host.result({{"op", "reel.state"}})["reel"]["at"];
        std::string key;
        const Json volumes = host.result({{"op", "card.volumes"}});
        // If no volume matches the device identifier, `key` stays empty and prepare is sent an
        // empty volume. The plan check below then reports the volumes that were listed.
        for (const auto& v : volumes.value("volumes", Json::array()))
            if (v.value("device_identifier", "") == input("TESSAL_BENCH_DEVICE")) key = v["key"];
        const Json settings = Json::parse(R"([{"key":"vsop","value":"1"}])");
        const Json planned = host.wait("write.job", "outcome",
                                       host.result({{"op", "write.prepare"}, {"volume", key}, {"reel", at},
                                                    {"slot", 1}, {"settings", settings}}));
        if (planned.value("state", "") != "planned") {
            state.SkipWithError(("no plan for the card of key \"" + key + "\" in " + volumes.dump() + ": " + planned.dump()).c_str());
            return;
        }
        // The clock brackets only the publish request and the polling until its outcome.
        const auto start = Clock::now();
        const Json written =
            host.wait("write.job", "outcome",
                      host.result({{"op", "write.publish"}, {"plan", planned["review"]["plan"]}, {"reel", at},
                                   {"slot", 1}, {"settings", settings}}));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (written.value("state", "") != "written") {
            state.SkipWithError(("not written: " + written.dump()).c_str());
            return;
        }
        // Under UseManualTime this value is the iteration's time; it is also reported as the
        // counter publish_s.
        state.SetIterationTime(seconds);
        state.counters["publish_s"] = seconds;
    }
}
// A single iteration, because each one publishes to the real card.
BENCHMARK(WritePublish)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
