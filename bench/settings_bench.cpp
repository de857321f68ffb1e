// Speed of the settings domain's two heavy steps: `settings.read_card` then
// `settings.open` on a card whose options.txt is 64 KiB, and the first
// fallback of the settings memory over a store of 500 complete snapshots.
// The card and the store folder come from bench/settings.sh.
#include "host/protocol/card/volumes.hpp"
#include "host/protocol/settings/domain.hpp"
#include "host/protocol/settings/reader.hpp"
#include "host/protocol/settings/testing/snapshots.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace settings = tessal_host::protocol::settings;

namespace {

// Lists the card folder, requires exactly one volume, then times read_card followed by open and
// encode on that volume's key. The memory's fallback always returns an empty Learned, so both
// timed steps rest on what read_card puts into the memory for this key.
void BM_ReadCardThenOpen(benchmark::State& state) {
    const char* folder = std::getenv("TESSAL_BENCH_SETTINGS_CARDS");
    if (folder == nullptr) return state.SkipWithError("the folder of the card is not set");
    auto volumes = tessal_host::protocol::card::volumes_in(folder);
    // Zero or several volumes both skip the run, since the key must name the one card.
    if (!volumes || volumes->size() != 1) return state.SkipWithError("the card was not listed");
    const auto key = volumes->front().key;
    settings::card_file::Memory memory([] { return std::optional<settings::card_file::Learned>(); });
    for (auto _ : state) {
        auto read = settings::reader::read_card(memory, key);
        // Only a CardRead that holds Read{true} counts; any other answer, including a failed read,
        // ends the run.
        if (read != settings::wire::CardRead{settings::wire::card_read::Read{true}})
            return state.SkipWithError("the card was not read");
        // The source is chosen from the same memory that read_card was just given, so the open
        // must come after the read in each iteration.
        auto file = settings::open(settings::source::choose_source(memory, key));
        if (!file || !std::holds_alternative<settings::wire::open_file::File>(*file))
            return state.SkipWithError("the file did not open");
        // The encoding is inside the timed loop; DoNotOptimize keeps it from being dropped.
        benchmark::DoNotOptimize(settings::encode(settings::result::Open{std::move(*file)}));
    }
}

// 500 snapshots of a card with 32 reels and its settings file, one a minute.
bool fill(const tessal_store::snapshots::SnapshotStore& store) {
    // fill can be run more than once: a non-empty store is accepted only when it already holds
    // exactly 500 snapshots, and any other count makes the benchmark skip.
    auto listed = store.list();
    if (!listed) return false;
    if (!listed->empty()) return listed->size() == 500;
    std::vector<std::string> reels;
    // The 32 codes give reel names mg1.wav through mgw.wav.
    for (const char* code : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f", "g",
                             "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w"})
        reels.push_back(std::string("mg") + code + ".wav");
    for (int i = 0; i < 500; ++i) {
        // Snapshots are one minute apart and the vsop value cycles 0, 1, 2. For example, i = 4 is
        // taken at 1,700,000,240,000 ms with "vsop 1".
        const settings::samples::CardSnapshot card{.label = "MGCARD",
                                                   .taken_at_unix_ms = 1'700'000'000'000 + 60'000ull * i,
                                                   .options = "1 45875 0\nvsop " + std::to_string(i % 3) + "\n",
                                                   .other_files = reels};
        if (!settings::samples::store_snapshot(store, card)) return false;
    }
    return true;
}

// The store is filled outside the loop. Only newest_in is timed, and each newest result must carry
// bytes.
void BM_FirstFallback(benchmark::State& state) {
    const char* folder = std::getenv("TESSAL_BENCH_SNAPSHOT_STORE");
    if (folder == nullptr) return state.SkipWithError("the snapshot store is not set");
    auto store = tessal_store::snapshots::SnapshotStore::open(folder);
    if (!store || !fill(*store)) return state.SkipWithError("the store could not be filled");
    for (auto _ : state) {
        auto newest = settings::card_file::newest_in(*store);
        if (!newest || !newest->bytes) return state.SkipWithError("no newest snapshot");
        benchmark::DoNotOptimize(newest);
    }
}

}  // namespace

BENCHMARK(BM_ReadCardThenOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstFallback)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
