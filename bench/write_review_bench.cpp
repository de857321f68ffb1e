// Speed of the plan review: the review of a plan with 33 targets and 4,096
// untouched entries, and every page of its lines (128 at most), each written
// as the answer the client reads. The same at 16,384 untouched entries shows
// that paging costs time in proportion to the lines. Paths are such as a card
// holds; a third run gives every entry a path of up to 120 bytes dense with
// characters JSON escapes and controls the review replaces.
//
// With TESSAL_BENCH_WRITE_PLAN (and TESSAL_BENCH_WRITE_PLAN_ESCAPED) set, the
// canonical JSON of the 4,096-entry plans is first written to those files,
// for bench/write_review.sh's peer.
#include "host/protocol/write/result.hpp"
#include "host/protocol/write/testing/plans.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace wr = tessal_host::protocol::write;
namespace samples = tessal_host::protocol::write::testing;

namespace {

const wr::wire::Prepared prepared{tessal_host::text::Detail::lossy("MORPHAGENE"),
                                  *tessal_host::text::Digest::make(std::string(64, 'd')),
                                  {3, 7, 12},
                                  *tessal_morphagene::slot::Slot::from_number(1),
                                  0};

// `path_bytes` 0: paths such as a card holds.
samples::types::WritePlan plan_of(std::size_t untouched, std::size_t path_bytes) {
    return samples::seeded_plan(24, untouched, path_bytes, true);
}

void BM_ReviewAndPages(benchmark::State& state) {
    const auto plan = plan_of(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const auto id = *plan.id();
    std::size_t pages = 0, bytes = 0;
    for (auto _ : state) {
        pages = bytes = 0;
        bytes += wr::encode(wr::result::Agree{wr::wire::agreed::Planned{wr::wire::review(plan, id, prepared)}}).size();
        for (std::uint32_t start = 0; start < plan.lines.size(); ++pages) {
            auto page = wr::wire::page_of(plan, start, 128);
            start += static_cast<std::uint32_t>(page.lines.size());
            bytes += wr::encode(wr::result::Lines{std::move(page)}).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["lines"] = static_cast<double>(plan.lines.size());
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReviewAndPages)->Args({4096, 0})->Args({16384, 0})->Args({4096, 120})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("TESSAL_BENCH_WRITE_PLAN"))
        std::ofstream(path, std::ios::binary) << *plan_of(4096, 0).canonical();
    if (const char* path = std::getenv("TESSAL_BENCH_WRITE_PLAN_ESCAPED"))
        std::ofstream(path, std::ios::binary) << *plan_of(4096, 120).canonical();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
