// The reel domain through the real binary: an import of a long FLAC file to
// its finished job, gesture round trips on a 300-splice reel, and normalise
// of every splice of a full-length reel of 44.1 kHz audio. The input files
// come from bench/reel_domain.sh, which runs the peer tools on them in the
// same run and prints the ratios and targets.
#include <benchmark/benchmark.h>

#include "host_process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// One host with a session begun.
class Host {
public:
    Host() {
        process_.send(tessal_test::hello);
        process_.line();
    }
    Json ask(const Json& operation) {
        process_.send(tessal_test::request("b" + std::to_string(++next_), operation.dump()));
        return Json::parse(process_.line(600'000).value_or("{}"));
    }
    Json result(const Json& operation) { return ask(operation).value("result", Json::object()); }
    Json at() { return result({{"op", "reel.state"}})["reel"]["at"]; }
    // Imports the files and waits for the job: the finished state, or whatever ended it.
    Json import(const std::vector<std::string>& files) {
        const auto job = result({{"op", "reel.import"}, {"files", files}})["outcome"].value("job", 0u);
        for (;;) {
            auto state = result({{"op", "reel.job"}, {"job", job}})["state"];
            if (state.value("state", "") != "running") return state;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // Cuts the current reel's one splice into `parts` equal splices.
    bool slice(std::uint32_t parts) {
        const auto frames = result({{"op", "reel.state"}})["reel"]["frames"];
        auto preview = result({{"op", "reel.slice_preview"},
                               {"at", at()},
                               {"request",
                                {{"method", "equal"},
                                 {"region", {{"region", "frames"}, {"start", 0}, {"end", frames}}},
                                 {"parts", parts}}}})["outcome"];
        if (preview.value("outcome", "") != "previewed") return false;
        auto applied = result({{"op", "reel.slice_apply"}, {"at", at()}, {"preview", preview["preview"]}})["outcome"];
        return applied.value("outcome", "") == "applied";
    }

private:
    tessal_test::HostProcess process_;
    unsigned next_ = 0;
};

void BM_ImportFlac(benchmark::State& state) {
    const std::string flac = input("REEL_BENCH_FLAC");
    if (flac.empty()) return state.SkipWithError("REEL_BENCH_FLAC not set");
    for (auto _ : state) {
        Host host;  // a fresh registry each time: nothing is known yet
        const auto start = Clock::now();
        const auto done = host.import({flac});
        const auto end = Clock::now();
        if (done.value("state", "") != "finished") return state.SkipWithError(done.dump().c_str());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_ImportFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Round trips of a mix of gestures on a reel kept at about 300 splices; the
// median and the 99th percentile of one request's answer time.
void BM_GestureRoundTrips(benchmark::State& state) {
    const std::string tone = input("REEL_BENCH_TONE");
    if (tone.empty()) return state.SkipWithError("REEL_BENCH_TONE not set");
    Host host;
    if (host.import({tone}).value("state", "") != "finished" || !host.slice(300))
        return state.SkipWithError("could not make the 300-splice reel");
    Json at = host.at();
    std::vector<double> micros;
    std::uint32_t round = 0;
    auto gesture = [&](const Json& g) {
        const auto start = Clock::now();
        auto outcome = host.result({{"op", "reel.gesture"}, {"at", at}, {"gesture", g}})["outcome"];
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (outcome.value("outcome", "") == "applied") at = outcome["reel"]["at"];
        return outcome;
    };
    for (auto _ : state) {
        const std::uint32_t k = 1 + (round * 7) % 250;  // one of the first splices, never a new one
        ++round;
        gesture({{"gesture", "gain"}, {"splices", {k}}, {"hundredths_db", -static_cast<int>(round % 600)}});
        gesture({{"gesture", "rename"}, {"splice", k}, {"label", "take " + std::to_string(round)}});
        gesture({{"gesture", "fade"}, {"splices", {k}}, {"edge", "end"}, {"frames", 2 + round % 50}});
        gesture({{"gesture", "move"}, {"splice", k}, {"to", (k * 13) % 300}});
        const auto duplicated = gesture({{"gesture", "duplicate"}, {"splice", k}});
        if (duplicated.value("outcome", "") == "applied")
            gesture({{"gesture", "remove_audio"}, {"splices", duplicated["created"]}});
        const auto frames = host.result({{"op", "reel.splices"}, {"at", at}, {"start", 10}, {"count", 1}})["rows"][0];
        const std::uint32_t middle = frames["start"].get<std::uint32_t>() + frames["frames"].get<std::uint32_t>() / 2;
        if (gesture({{"gesture", "split"}, {"at", middle}}).value("outcome", "") == "applied")
            gesture({{"gesture", "remove_boundary"}, {"first", frames["id"]}});
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["gestures"] = static_cast<double>(micros.size());
}
BENCHMARK(BM_GestureRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(200);

// 300 files of 44.1 kHz audio, one splice each, together 8,388,608 frames
// at 48 kHz: each splice renders from its own run.
void BM_NormaliseFullReel(benchmark::State& state) {
    const std::string folder = input("REEL_BENCH_LONG");
    if (folder.empty()) return state.SkipWithError("REEL_BENCH_LONG not set");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (auto _ : state) {
        Host host;
        for (std::size_t at = 0; at < files.size(); at += 60) {
            const std::vector<std::string> some(files.begin() + at, files.begin() + std::min(files.size(), at + 60));
            if (host.import(some).value("state", "") != "finished") return state.SkipWithError("import failed");
        }
        const auto reel = host.result({{"op", "reel.state"}})["reel"];
        Json all = Json::array();
        for (std::uint32_t id = 1; id <= reel["splices"].get<std::uint32_t>(); ++id) all.push_back(id);
        const auto start = Clock::now();
        const Json normalise = {{"gesture", "normalise"}, {"splices", all}, {"peak_hundredths_db", -100}};
        const auto outcome =
            host.result({{"op", "reel.gesture"}, {"at", reel["at"]}, {"gesture", normalise}})["outcome"];
        const auto end = Clock::now();
        if (outcome.value("outcome", "") != "applied") return state.SkipWithError(outcome.dump().c_str());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["reel_frames"] = reel["frames"].get<double>();
        state.counters["splices"] = reel["splices"].get<double>();
    }
}
BENCHMARK(BM_NormaliseFullReel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
