// Speed of reading a card: the first and a second capture of a card into the
// snapshot store, the card-contents listing, a walk of a tree of 5,000
// entries and the reel facts of a full reel. The card, the tree and the reel
// come from bench/card_reading.sh.
#include "card/inventory/walk.hpp"
#include "card/snapshot/capture.hpp"
#include "host/protocol/card/contents_job.hpp"
#include "store/returns/reel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace capture = tessal_card::snapshot::capture;

// An unset variable marks the benchmark as failed and yields null, and each caller returns on
// null; an empty value is passed on as it is.
const char* setting(benchmark::State& state, const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) state.SkipWithError((std::string(variable) + " is not set").c_str());
    return value;
}

// Opens the snapshot store in the folder and captures the card with default options and a quiet
// observer. Success needs a receipt of exactly five files; on failure it marks the benchmark and
// returns false so the caller stops its loop.
bool capture_once(benchmark::State& state, const char* card, const fs::path& store_folder) {
    auto store = tessal_store::snapshots::SnapshotStore::open(store_folder);
    if (!store) {
        state.SkipWithError("the store cannot be opened");
        return false;
    }
    tessal_card::snapshot::observer::Quiet quiet;
    auto receipt = capture::capture_observed(card, *store, capture::CaptureOptions{}, quiet);
    if (!receipt || receipt->files != 5) {
        state.SkipWithError(receipt ? "the capture missed files" : receipt.error().text().c_str());
        return false;
    }
    return true;
}

void BM_FirstCapture(benchmark::State& state) {
    const char* card = setting(state, "TESSAL_BENCH_CARD");
    const char* scratch = setting(state, "TESSAL_BENCH_SCRATCH");
    if (!card || !scratch) return;
    // The store is removed untimed before every capture, so each timed capture is a first one into
    // an empty store.
    const fs::path store = fs::path(scratch) / "first-store";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(store);
        state.ResumeTiming();
        if (!capture_once(state, card, store)) return;
    }
}

void BM_SecondCapture(benchmark::State& state) {
    const char* card = setting(state, "TESSAL_BENCH_CARD");
    const char* scratch = setting(state, "TESSAL_BENCH_SCRATCH");
    if (!card || !scratch) return;
    const fs::path store = fs::path(scratch) / "second-store";
    // An untimed capture fills the store first, so each timed capture runs against a store that
    // already holds this card.
    if (!capture_once(state, card, store)) return;
    for (auto _ : state)
        if (!capture_once(state, card, store)) return;
}

// The job's progress goes nowhere here.
class NoCounter final : public tessal_host::protocol::jobs::Counter {
public:
    void add(std::uint32_t) override {}
    void reach(std::uint32_t) override {}
    void total(std::uint32_t) override {}
    // Commit always answers true, so the job never sees a request from the counter to stop.
    bool commit(const std::atomic<bool>&) override { return true; }
};

void BM_Contents(benchmark::State& state) {
    const char* card = setting(state, "TESSAL_BENCH_CARD");
    if (!card) return;
    // Probing the volume, with a limit of 15 seconds, happens once outside the loop; only the
    // listing is timed.
    auto volume = tessal_card::volume::probe::inspect(card, std::chrono::seconds(15));
    if (!volume) {
        state.SkipWithError(volume.error().text().c_str());
        return;
    }
    namespace contents = tessal_host::protocol::card::contents;
    NoCounter counter;
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        // The listing starts with no earlier state. It passes only if the end is a ContentsState
        // holding Listed with exactly five reels.
        auto end = contents::work(*volume, std::nullopt, counter, cancel);
        const auto* state_of = std::get_if<contents::ContentsState>(&end);
        const auto* listed = state_of ? std::get_if<contents::state::Listed>(state_of) : nullptr;
        if (listed == nullptr || listed->reels.size() != 5) {
            state.SkipWithError("the listing did not list the five reels");
            return;
        }
    }
}

// Shared by the disk and card walks; the variable names which tree to open.
void BM_Walk(benchmark::State& state, const char* variable) {
    const char* tree = setting(state, variable);
    if (!tree) return;
    auto root = tessal_card::inventory::Root::open(tree);
    if (!root) {
        state.SkipWithError("the tree cannot be opened");
        return;
    }
    for (auto _ : state) {
        // Each walk must list exactly 5,000 items; DoNotOptimize keeps the result from being
        // dropped as unused.
        auto inventory = tessal_card::inventory::walk::walk_inventory(*root, tessal_card::inventory::CARD_LIMITS, true);
        if (!inventory || inventory->items.size() != 5000) {
            state.SkipWithError("the walk did not list 5,000 entries");
            return;
        }
        benchmark::DoNotOptimize(inventory);
    }
}
void BM_WalkDisk(benchmark::State& state) { BM_Walk(state, "TESSAL_BENCH_TREE"); }
void BM_WalkCard(benchmark::State& state) { BM_Walk(state, "TESSAL_BENCH_CARD_TREE"); }

void BM_ReadReel(benchmark::State& state) {
    const char* reel = setting(state, "TESSAL_BENCH_REEL");
    if (!reel) return;
    // The reel is opened once outside the loop, and every iteration reads its facts through the
    // same descriptor, which is closed after the loop.
    const int fd = ::open(reel, O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        auto facts = tessal_store::returns::reel::read_reel(fd);
        if (!std::holds_alternative<tessal_store::returns::reel::ReelFacts>(facts)) {
            state.SkipWithError("the reel does not read");
            break;
        }
        benchmark::DoNotOptimize(facts);
    }
    ::close(fd);
}

}  // namespace

// One iteration per repetition for the card's work: the script takes the
// best of the repetitions, as it takes the best of the peer's runs.
BENCHMARK(BM_FirstCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SecondCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Contents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Without a fixed iteration count, the library chooses how many walks to time.
BENCHMARK(BM_WalkDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadReel)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
