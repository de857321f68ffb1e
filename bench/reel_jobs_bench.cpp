// The reel domain's background work through the real binary: the waveform
// pyramid of a long FLAC from the first `reel.peaks` to its `read`, full-reel
// waveform reads of 2,048 bins, and `suggest.analyze` of the same file; and,
// in process, the synthesis of all eight sample sounds. The input file comes
// from bench/reel_jobs.sh, which runs `flac -d` on it in the same run and
// prints the ratios and targets.
#include <benchmark/benchmark.h>

#include "host/protocol/reel/sample.hpp"
#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string input(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One host with a session begun and the bench's file imported.
class Host {
public:
    explicit Host(const std::string& file) {
        process_.send(tessal_test::hello);
        process_.line();
        const auto job = result({{"op", "reel.import"}, {"files", {file}}})["outcome"].value("job", 0u);
        for (;;) {
            auto state = result({{"op", "reel.job"}, {"job", job}})["state"];
            if (state.value("state", "") != "running") {
                ok_ = state.value("state", "") == "finished";
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    bool ok() const { return ok_; }
    Json result(const Json& operation) { return Json::parse(line(operation)).value("result", Json::object()); }
    // The answer's line as the host wrote it.
    std::string line(const Json& operation) {
        process_.send(tessal_test::request("b" + std::to_string(++next_), operation.dump()));
        return process_.line(600'000).value_or("{}");
    }
    Json reel() { return result({{"op", "reel.state"}})["reel"]; }
    static Json peaks_request(const Json& reel, std::uint32_t bins = 2048) {
        return {{"op", "reel.peaks"}, {"at", reel["at"]}, {"start", 0}, {"end", reel["frames"]}, {"bins", bins}};
    }
    Json peaks(const Json& reel) { return result(peaks_request(reel))["outcome"]; }
    // Asks until the waveform is read.
    bool read_peaks(const Json& reel) {
        for (;;) {
            const auto out = peaks(reel);
            if (out.value("outcome", "") == "read") return true;
            if (out.value("outcome", "") != "building") return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    tessal_test::HostProcess process_;
    unsigned next_ = 0;
    bool ok_ = false;
};

void BM_PyramidFlac(benchmark::State& state) {
    const std::string flac = input("REEL_BENCH_FLAC");
    if (flac.empty()) return state.SkipWithError("REEL_BENCH_FLAC not set");
    for (auto _ : state) {
        Host host(flac);  // a fresh store each time: nothing is read yet
        if (!host.ok()) return state.SkipWithError("import failed");
        const auto reel = host.reel();
        const auto start = Clock::now();
        if (!host.read_peaks(reel)) return state.SkipWithError("the waveform was not read");
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_PyramidFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The file cut into 300 splices, its waveform read; then 2,048 bins over the
// whole reel, request after request.
void BM_FullReelPeaks(benchmark::State& state) {
    const std::string flac = input("REEL_BENCH_FLAC");
    if (flac.empty()) return state.SkipWithError("REEL_BENCH_FLAC not set");
    Host host(flac);
    if (!host.ok()) return state.SkipWithError("import failed");
    auto reel = host.reel();
    auto preview = host.result({{"op", "reel.slice_preview"},
                                {"at", reel["at"]},
                                {"request",
                                 {{"method", "equal"},
                                  {"region", {{"region", "frames"}, {"start", 0}, {"end", reel["frames"]}}},
                                  {"parts", 300}}}})["outcome"];
    host.result({{"op", "reel.slice_apply"}, {"at", reel["at"]}, {"preview", preview["preview"]}});
    reel = host.reel();
    if (reel["splices"] != 300 || !host.read_peaks(reel)) return state.SkipWithError("could not make the reel");
    std::vector<double> micros;
    const Json request = Host::peaks_request(reel);
    for (auto _ : state) {
        // From the request sent to the answer's line received; the answer is
        // checked after the clock stops.
        const auto start = Clock::now();
        const std::string line = host.line(request);
        micros.push_back(seconds_since(start) * 1e6);
        if (line.find(R"("outcome":{"outcome":"read")") == std::string::npos) return state.SkipWithError(line.c_str());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["reel_frames"] = reel["frames"].get<double>();
}
BENCHMARK(BM_FullReelPeaks)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_AnalyzeFlac(benchmark::State& state) {
    const std::string flac = input("REEL_BENCH_FLAC");
    if (flac.empty()) return state.SkipWithError("REEL_BENCH_FLAC not set");
    Host host(flac);
    if (!host.ok()) return state.SkipWithError("import failed");
    const std::string sha = host.result({{"op", "suggest.sources"}})["sources"][0]["sha256"];
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto out = host.result({{"op", "suggest.analyze"},
                                      {"source", sha},
                                      {"threshold_db", -20},
                                      {"gap_ms", 100},
                                      {"channels", Json::array()}})["outcome"];
        state.SetIterationTime(seconds_since(start));
        if (out.value("status", "") != "analysed") return state.SkipWithError(out.dump().c_str());
    }
}
BENCHMARK(BM_AnalyzeFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SampleSynthesis(benchmark::State& state) {
    namespace sample = tessal_host::protocol::reel::sample;
    for (auto _ : state) {
        for (const auto& recipe : sample::recipes) {
            auto bytes = sample::file_bytes(recipe);
            if (!bytes) return state.SkipWithError("a sound was not made");
            benchmark::DoNotOptimize(bytes->data());
        }
    }
}
BENCHMARK(BM_SampleSynthesis)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
