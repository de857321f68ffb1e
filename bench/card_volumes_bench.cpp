// Speed of `card.volumes`: listing a folder of mounted cards, asking the disk
// tool about each, and making their summaries and keys. The folders come
// from bench/card_volumes.sh.
#include "host/protocol/card/volumes.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void list(benchmark::State& state, const char* variable) {
    const char* folder = std::getenv(variable);
    if (folder == nullptr) {
        state.SkipWithError("the folder of cards is not set");
        return;
    }
    const auto expected = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto volumes = tessal_host::protocol::card::volumes_in(folder);
        if (!volumes || volumes->size() != expected) {
            state.SkipWithError("the listing did not answer every card");
            return;
        }
        benchmark::DoNotOptimize(volumes);
    }
}

void BM_CardVolumes4(benchmark::State& state) { list(state, "TESSAL_BENCH_FOUR_CARDS"); }
void BM_CardVolumes32(benchmark::State& state) { list(state, "TESSAL_BENCH_32_CARDS"); }

}  // namespace

BENCHMARK(BM_CardVolumes4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardVolumes32)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
