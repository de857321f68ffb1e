// Speed of comparing two snapshots of a card whose 32 slots each hold a
// different full-size reel on both sides: 64 blobs of 64 MiB, each read once
// as a reel, with the moves, the explanation and the splice identities that
// follow. The store and the listing of the two snapshots come from
// bench/returns_compare.sh.
#include "store/returns/compare.hpp"
#include "store/snapshots/builder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace snapshots = tessal_store::snapshots;
using namespace tessal_store::returns;

void BM_CompareFullCards(benchmark::State& state) {
    const char* root = std::getenv("TESSAL_BENCH_STORE");
    const char* listing = std::getenv("TESSAL_BENCH_LISTING");
    if (root == nullptr || listing == nullptr) {
        state.SkipWithError("TESSAL_BENCH_STORE and TESSAL_BENCH_LISTING must be set");
        return;
    }
    auto blobs = snapshots::blobs::BlobStore::open(root);
    if (!blobs) {
        state.SkipWithError(blobs.error().text().c_str());
        return;
    }
    // Lines of "before|after path size digest".
    snapshots::SnapshotBuilder before({"4D475201", 31'914'983'424, "msdos", "BENCH", false});
    snapshots::SnapshotBuilder after({"4D475201", 31'914'983'424, "msdos", "BENCH", false});
    std::ifstream in(listing);
    std::string side, path, digest;
    std::uint64_t size = 0;
    while (in >> side >> path >> size >> digest)
        (side == "before" ? before : after).file(path, size, *snapshots::Sha256::from_hex(digest));
    const auto earlier = std::move(before).seal(1);
    const auto later = std::move(after).seal(2);

    for (auto _ : state) {
        auto changes = compare::compare(earlier, *blobs, later, *blobs, {});
        if (!changes || changes->rows.size() != 32) {
            state.SkipWithError("the comparison did not give 32 rows");
            return;
        }
        for (const auto& row : changes->rows)
            if (row.explanation.audio.kind != change::AudioKind::changed || row.explanation.splices.empty()) {
                state.SkipWithError("a row was not compared as another reel");
                return;
            }
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(BM_CompareFullCards)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
