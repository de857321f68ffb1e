// `reel.export` through the real binary: a full-length reel of one 44.1 kHz
// 24-bit FLAC source, converted, and the same reel exported again from its
// own 48 kHz float file, where the export only writes, reads back and
// digests. The inputs come from bench/reel_export.sh, which runs the peer
// tools in the same run and prints the ratios and targets.
#include <benchmark/benchmark.h>

#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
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
    Json at() { return result({{"op", "reel.state"}})["reel"]["at"]; }
    bool import(const std::string& file) {
        const auto job = result({{"op", "reel.import"}, {"files", {file}}})["outcome"].value("job", 0u);
        for (;;) {
            auto state = result({{"op", "reel.job"}, {"job", job}})["state"];
            if (state.value("state", "") != "running") return state.value("state", "") == "finished";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Exports the current revision and follows the job to its end: its last state.
    Json export_to(const fs::path& destination) {
        const auto started =
            result({{"op", "reel.export"}, {"at", at()}, {"destination", destination.string()}})["outcome"];
        if (started.value("outcome", "") != "started") return started;
        for (;;) {
            auto state = result({{"op", "reel.export_job"}, {"job", started["job"]}})["state"];
            if (state.value("state", "") != "working") return state;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

private:
    tessal_test::HostProcess process_;
    unsigned next_ = 0;
};

// Imports `source` and exports it to `destination` once per iteration, the
// earlier file and its receipt removed first; the file of the last one stays.
// One host per run, so each run renders.
void export_each_time(benchmark::State& state, const std::string& source, const fs::path& destination) {
    Host host;
    if (!host.import(source)) return state.SkipWithError("the import failed");
    for (auto _ : state) {
        fs::remove(destination);
        fs::remove(destination.parent_path() / ("." + destination.filename().string() + ".tessal-export.json"));
        const auto start = Clock::now();
        const auto done = host.export_to(destination);
        const auto end = Clock::now();
        if (done.value("state", "") != "exported" || done["file"]["already_exported"].get<bool>())
            return state.SkipWithError(done.dump().c_str());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["bytes"] = done["file"]["bytes"].get<double>();
    }
}

void BM_ExportFlacReel(benchmark::State& state) {
    const std::string flac = input("REEL_EXPORT_FLAC"), out = input("REEL_EXPORT_OUT");
    if (flac.empty() || out.empty()) return state.SkipWithError("REEL_EXPORT_FLAC or REEL_EXPORT_OUT not set");
    export_each_time(state, flac, fs::path(out) / "reel.wav");
}
BENCHMARK(BM_ExportFlacReel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportFloatReel(benchmark::State& state) {
    const std::string reel = input("REEL_EXPORT_FLOAT"), out = input("REEL_EXPORT_OUT");
    if (reel.empty() || out.empty()) return state.SkipWithError("REEL_EXPORT_FLOAT or REEL_EXPORT_OUT not set");
    export_each_time(state, reel, fs::path(out) / "again.wav");
}
BENCHMARK(BM_ExportFloatReel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
