// The import of a file from a Morphagene card through the real binary, from
// `reel.import` to its finished job: decoded from the card, copied into an
// empty snapshot store, verified and bound there. The card and the file come
// from bench/reel_card.sh, which times `cp` plus `sha256sum` in the same run.
#include <benchmark/benchmark.h>

#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
    Json result(const Json& operation) {
        process_.send(tessal_test::request("b" + std::to_string(++next_), operation.dump()));
        return Json::parse(process_.line(600'000).value_or("{}")).value("result", Json::object());
    }

private:
    tessal_test::HostProcess process_;
    unsigned next_ = 0;
};

void BM_ImportFromCard(benchmark::State& state) {
    const std::string file = input("REEL_CARD_BENCH_FILE"), scratch = input("REEL_CARD_BENCH_SCRATCH");
    if (file.empty() || scratch.empty()) return state.SkipWithError("REEL_CARD_BENCH_FILE or _SCRATCH not set");
    for (auto _ : state) {
        // An empty store and a fresh host each time: nothing is known yet.
        const std::filesystem::path store = std::filesystem::path(scratch) / "store";
        std::filesystem::remove_all(store);
        ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1);
        Host host;
        const auto start = Clock::now();
        const auto job = host.result({{"op", "reel.import"}, {"files", {file}}})["outcome"].value("job", 0u);
        Json done;
        for (;;) {
            done = host.result({{"op", "reel.job"}, {"job", job}})["state"];
            if (done.value("state", "") != "running") break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto end = Clock::now();
        if (done.value("state", "") != "finished" || !done["files"][0].value("copied_from_card", false))
            return state.SkipWithError(done.dump().c_str());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_ImportFromCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
