// Identifying and assessing source files: identify of a large file, and the
// whole assessment of a 10-minute 24-bit stereo file as WAV and as FLAC. The
// files come from bench/sources.sh, which runs the peer tools on the same
// files in the same run and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "store/sources/io.hpp"
#include "store/sources/scan.hpp"

namespace {

namespace sources = tessal_store::sources;

std::string input(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// Bytes this process has read through read(2) and pread(2) so far.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

void BM_Identify(benchmark::State& state) {
    const std::string path = input("SOURCES_BENCH_BIG");
    if (path.empty()) return state.SkipWithError("SOURCES_BENCH_BIG not set");
    std::uint64_t size = 0;
    for (auto _ : state) {
        auto digest = sources::io::identify(path);
        if (!digest) return state.SkipWithError(digest.error().debug().c_str());
        benchmark::DoNotOptimize(digest->bytes);
        size = std::filesystem::file_size(path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
}

void assess(benchmark::State& state, const char* variable) {
    const std::string path = input(variable);
    if (path.empty()) return state.SkipWithError("input file not set");
    std::uint64_t read = 0;
    for (auto _ : state) {
        const std::uint64_t before = bytes_read();
        auto assessed = sources::scan::assess_open(path, sources::ModuleFormat::reel());
        if (!assessed) return state.SkipWithError(assessed.error().debug().c_str());
        read = bytes_read() - before;
        benchmark::DoNotOptimize(assessed->facts.decoded_audio_sha256.bytes);
    }
    const auto size = std::filesystem::file_size(path);
    state.counters["read_per_file_byte"] = static_cast<double>(read) / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
}

void BM_AssessWav(benchmark::State& state) { assess(state, "SOURCES_BENCH_WAV"); }
void BM_AssessFlac(benchmark::State& state) { assess(state, "SOURCES_BENCH_FLAC"); }

}  // namespace

BENCHMARK(BM_Identify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssessWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssessFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
