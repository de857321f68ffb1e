// Reading and writing a large project file: 64 reels of 300 splices of 3
// spans and 2,000 sources, about 12 MB. bench/manifest.sh runs Python's
// json.load and json.dumps on the same file in the same run and prints the
// ratios. With MANIFEST_BENCH_FILE set, the file is written there first.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "store/projects/manifest.hpp"
#include "store/projects/manifest/decode.hpp"
#include "store/projects/testing/generate.hpp"

namespace {

namespace projects = tessal_store::projects;

const std::filesystem::path folder = "/tmp/tessal-bench/Large.tessal";

const projects::Project& large_project() {
    static const projects::Project* project = [] {
        projects::testing::Shape shape;
        shape.sources = 2'000;
        shape.versions = 1;
        shape.reels = 64;
        shape.splices = 300;
        shape.spans = 3;
        shape.card_sets = 8;
        shape.exact = true;
        return new projects::Project(projects::testing::Generator(2024).project(shape, folder));
    }();
    return *project;
}

const std::string& large_file() {
    static const std::string* file = new std::string(*projects::encode_manifest(large_project(), 42, folder));
    return *file;
}

void BM_EncodeManifest(benchmark::State& state) {
    const auto& project = large_project();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto encoded = projects::encode_manifest(project, 42, folder);
        if (!encoded) return state.SkipWithError("refused");
        bytes = encoded->size();
        benchmark::DoNotOptimize(encoded->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_DecodeManifest(benchmark::State& state) {
    const auto& file = large_file();
    for (auto _ : state) {
        auto read = projects::decode_manifest(file, folder);
        if (!read) return state.SkipWithError("refused");
        benchmark::DoNotOptimize(read->revision);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(file.size() * state.iterations()));
}

// A newer file of the same size is refused from its head.
void BM_RefuseNewerSchema(benchmark::State& state) {
    std::string newer = large_file();
    newer.replace(newer.find("\"schema\":") + 9, 1, "4");
    for (auto _ : state) {
        auto read = projects::decode_manifest(newer, folder);
        if (read) return state.SkipWithError("read a newer file");
        benchmark::DoNotOptimize(read.error().value.index());
    }
}

BENCHMARK(BM_EncodeManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseNewerSchema)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* out = std::getenv("MANIFEST_BENCH_FILE")) {
        std::ofstream(out, std::ios::binary) << large_file();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
