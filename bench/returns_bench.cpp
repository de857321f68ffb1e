// The return road through the real binary, timed from request to answer:
// `return.capture` of a mounted card to its captured state
// (bench/returns_capture.sh), and `return.extract` of every splice of a stored
// full-size reel into the returns folder (bench/returns_extract.sh). The cards
// come from the scripts, which time the peer tools in the same run.
#include <benchmark/benchmark.h>

#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string input(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

class Host {
public:
    Host() {
        process_.send(tessal_test::hello);
        process_.line();
    }
    // The result, or the whole answer frame when it is not one.
    Json result(const Json& operation) {
        process_.send(tessal_test::request("b" + std::to_string(++next_), operation.dump()));
        const Json frame = Json::parse(process_.line(600'000).value_or("{}"));
        return frame.contains("result") ? frame["result"] : frame;
    }
    // The card's volume key, found by its device.
    std::string key_of(const std::string& device) {
        const Json listing = result({{"op", "card.volumes"}});
        for (const auto& v : listing.value("volumes", Json::array()))
            if ("/dev/" + v.value("device_identifier", "") == device) return v.value("key", "");
        std::fprintf(stderr, "%s is not listed: %s\n", device.c_str(), listing.dump().c_str());
        return "";
    }
    // Captures the card; its last state.
    Json capture(const std::string& key) {
        const Json started = result({{"op", "return.capture"}, {"volume", key}});
        if (!started.contains("outcome") || !started["outcome"].contains("job")) return started;
        const auto job = started["outcome"].value("job", 0u);
        for (;;) {
            auto state = result({{"op", "return.status"}, {"job", job}})["state"];
            if (state.value("status", "") != "working") return state;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

private:
    tessal_test::HostProcess process_;
    unsigned next_ = 0;
};

void BM_CaptureCard(benchmark::State& state) {
    const std::string device = input("RETURNS_BENCH_DEVICE"), scratch = input("RETURNS_BENCH_SCRATCH");
    if (device.empty() || scratch.empty()) return state.SkipWithError("RETURNS_BENCH_DEVICE or _SCRATCH not set");
    for (auto _ : state) {
        // An empty store: every file of the card is new to it.
        const std::filesystem::path store = std::filesystem::path(scratch) / "store";
        std::filesystem::remove_all(store);
        ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1);
        Host host;
        const std::string key = host.key_of(device);
        const auto start = Clock::now();
        const Json done = host.capture(key);
        const auto end = Clock::now();
        if (done.value("status", "") != "captured" || !done["snapshot"].value("complete", false))
            return state.SkipWithError(done.dump().c_str());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["files"] = done["snapshot"].value("files", 0);
    }
}
BENCHMARK(BM_CaptureCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExtractReel(benchmark::State& state) {
    const std::string device = input("RETURNS_BENCH_DEVICE"), scratch = input("RETURNS_BENCH_SCRATCH");
    if (device.empty() || scratch.empty()) return state.SkipWithError("RETURNS_BENCH_DEVICE or _SCRATCH not set");
    const std::filesystem::path store = std::filesystem::path(scratch) / "store";
    const std::filesystem::path returns = std::filesystem::path(scratch) / "returns";
    // The card is captured by the first run; later runs extract from the
    // snapshot it left, named in the scratch folder.
    const std::filesystem::path id_file = std::filesystem::path(scratch) / "snapshot-id";
    std::filesystem::remove_all(returns);
    ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1);
    ::setenv("TESSAL_RETURN_FOLDER", returns.c_str(), 1);
    Host host;
    std::string id;
    if (std::ifstream known(id_file); known) std::getline(known, id);
    if (id.empty()) {
        std::filesystem::remove_all(store);
        const Json captured = host.capture(host.key_of(device));
        if (captured.value("status", "") != "captured") return state.SkipWithError(captured.dump().c_str());
        id = captured["snapshot"]["id"];
        std::ofstream(id_file) << id << "\n";
    }
    // The reel compared with itself: the comparison is made before the clock starts.
    host.result({{"op", "return.compare"}, {"before", id}, {"after", id}, {"first", 0}});
    for (auto _ : state) {
        const auto start = Clock::now();
        const Json answer = host.result({{"op", "return.extract"}, {"before", id}, {"after", id}, {"slot", 1}});
        const auto end = Clock::now();
        const Json done = answer.value("outcome", Json::object());
        if (done.value("status", "") != "extracted") return state.SkipWithError(answer.dump().c_str());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["files"] = static_cast<double>(done["files"].size());
    }
}
BENCHMARK(BM_ExtractReel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
