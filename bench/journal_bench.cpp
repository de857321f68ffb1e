// The write journal on full-size work: 2,000 appended lines, each written and
// flushed to the device before the next; creating a journal (the plan line
// under "journal-new", flushed, linked, the folder flushed); and hashing a
// full-length reel from a mounted card, read past the page cache.
// bench/journal.sh runs dd, sync and sha256sum on the same bytes in the same run.
#include <benchmark/benchmark.h>

#include "card/journal/store.hpp"
#include "card/plan/testing/plans.hpp"
#include "card/publish/medium.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tessal_card;
namespace event = journal::record::event;

namespace {

constexpr int appends = 2000;

fs::path work_dir() {
    const char* dir = std::getenv("JOURNAL_BENCH_DIR");
    return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

// The records of a run of one plan, over and over: a realistic mix of lines.
journal::record::Record record_at(int i) {
    const auto target = plan::slot::Target::reel(*plan::slot::Slot::from_number(1 + i % 32));
    const std::string temp = "tessal-tmp-1-0123456789ab.wav";
    const auto digest = plan::types::Sha256::of(std::to_string(i));
    switch (i % 8) {
    case 0: return event::Staging{1, target, temp};
    case 1: return event::Staged{1, target, temp, 67108908, digest};
    case 2: return event::Cleaned{1, target, temp, false};
    case 3: return event::Publishing{1, target, temp, journal::record::Mode::Replace};
    case 4: return event::Published{1, target};
    case 5: return event::Flushed{1, target};
    case 6: return event::ReadBack{1, target, digest, true};
    default: return event::Run{static_cast<std::uint32_t>(i), *plan::slot::Token::parse("0123456789ab")};
    }
}

plan::types::WritePlan plan_number(std::uint64_t n) {
    auto plan = plan::testing::sample_plan();
    plan.card_set.revision = n;
    return plan;
}

void BM_Append2000(benchmark::State& state) {
    auto store = journal::store::JournalStore::open(work_dir() / "appends");
    if (!store) return state.SkipWithError("no journals folder");
    std::uint64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto journal = store->create(plan_number(++n));
        if (!journal) return state.SkipWithError(journal.error().text().c_str());
        state.ResumeTiming();
        for (int i = 0; i < appends; ++i)
            if (!journal->append(record_at(i))) return state.SkipWithError("append failed");
        state.PauseTiming();
        fs::remove(journal->path());
        state.ResumeTiming();
    }
    // The same bytes for dd, and their mean line length.
    std::string bytes;
    for (int i = 0; i < appends; ++i) bytes += *journal::store::line(i + 1, record_at(i));
    std::ofstream(work_dir() / "lines.bin", std::ios::binary) << bytes;
    std::ofstream(work_dir() / "mean_line") << (bytes.size() + appends / 2) / appends;
}

void BM_Create(benchmark::State& state) {
    auto store = journal::store::JournalStore::open(work_dir() / "created");
    if (!store) return state.SkipWithError("no journals folder");
    std::uint64_t n = 1000000;
    // Journals stay until the end, as dd's files do: a removal would only
    // hand its own flush to the next creation.
    for (auto _ : state)
        if (auto journal = store->create(plan_number(++n)); !journal)
            return state.SkipWithError(journal.error().text().c_str());
    fs::remove_all(store->path());
    std::ofstream(work_dir() / "plan_line.bin", std::ios::binary) << *journal::store::line(0, event::Plan{plan_number(1)});
}

void BM_DigestReel(benchmark::State& state) {
    const char* mount = std::getenv("JOURNAL_BENCH_CARD");
    if (!mount) return state.SkipWithError("no card (JOURNAL_BENCH_CARD)");
    auto root = publish::medium::CardRoot::open(mount);
    if (!root) return state.SkipWithError(root.error().text().c_str());
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto digest = root->digest("mg1.wav");
        if (!digest || !*digest) return state.SkipWithError("no reel on the card");
        bytes = (*digest)->bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

}  // namespace

BENCHMARK(BM_Append2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_DigestReel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
