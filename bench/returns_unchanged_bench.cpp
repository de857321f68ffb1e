// Comparing two snapshots of a card that came home with only its notes
// changed: eight one-minute reels (2,880,000 frames, 23 MB each) stand
// unchanged in their slots and one text file changed. The comparison is made
// while the client waits for its first page, so it must not read the reels
// whole: it prints its time and the bytes it read (the reels hold 184 MB).
#include "store/returns/compare.hpp"
#include "store/snapshots/builder.hpp"
#include "store/snapshots/store.hpp"
#include "store/testing/bytes_read.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace snapshots = tessal_store::snapshots;
using namespace tessal_store::returns;
using tessal_store::returns::testing::bytes_read;

constexpr std::uint32_t frames = 2'880'000;
constexpr int reels = 8;

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

// A reel as the module writes it: float stereo at 48 kHz, eight splices,
// noise of its own seed.
std::string reel(std::uint32_t seed) {
    const std::uint32_t data = frames * 8;
    std::string cue;
    put_u32(cue, 8);
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t at = k == 0 ? 0 : frames / 8 * k;
        put_u32(cue, k);
        put_u32(cue, at);
        cue += "data";
        put_u32(cue, 0);
        put_u32(cue, 0);
        put_u32(cue, at);
    }
    std::string out = "RIFF";
    put_u32(out, 4 + 24 + 8 + data + 8 + static_cast<std::uint32_t>(cue.size()));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 3);
    put_u16(out, 2);
    put_u32(out, 48'000);
    put_u32(out, 384'000);
    put_u16(out, 8);
    put_u16(out, 32);
    out += "data";
    put_u32(out, data);
    std::uint32_t x = seed * 2'654'435'761u + 1;
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const float sample = static_cast<float>(static_cast<std::int32_t>(x)) / 4.0e9f;
        out.append(reinterpret_cast<const char*>(&sample), 4);
    }
    out += "cue ";
    put_u32(out, static_cast<std::uint32_t>(cue.size()));
    return out + cue;
}

struct Card {
    fs::path folder;
    std::optional<snapshots::SnapshotStore> store;
    snapshots::Manifest before, after;
};

Card make_card() {
    Card card;
    std::string pattern = (fs::temp_directory_path() / "tessal-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    card.folder = pattern;
    auto opened = snapshots::SnapshotStore::open(card.folder / "store");
    if (!opened) std::abort();
    card.store.emplace(std::move(*opened));
    const auto put = [&](const std::string& bytes) {
        auto writer = card.store->blobs.writer();
        if (!writer || !writer->write(bytes)) std::abort();
        auto committed = std::move(*writer).commit();
        if (!committed) std::abort();
        return committed->sha256;
    };
    snapshots::SnapshotBuilder before({"4D475201", 31'914'983'424, "msdos", "BENCH", false});
    snapshots::SnapshotBuilder after({"4D475201", 31'914'983'424, "msdos", "BENCH", false});
    const char* slots = "12345678";
    for (int k = 0; k < reels; ++k) {
        const auto bytes = reel(static_cast<std::uint32_t>(k + 1));
        const auto digest = put(bytes);
        const std::string path = std::string("mg") + slots[k] + ".wav";
        before.file(path, bytes.size(), digest);
        after.file(path, bytes.size(), digest);
    }
    before.file("notes.txt", 6, put("before"));
    after.file("notes.txt", 5, put("after"));
    card.before = std::move(before).seal(1);
    card.after = std::move(after).seal(2);
    return card;
}

// Made by the first run and removed by main.
std::optional<Card> made;

void BM_CompareUnchangedReels(benchmark::State& state) {
    if (!made) made = make_card();
    const Card& card = *made;
    std::uint64_t read = 0;
    for (auto _ : state) {
        const auto start = bytes_read();
        auto changes = compare::compare(card.before, card.store->blobs, card.after, card.store->blobs, {});
        read += bytes_read() - start;
        if (!changes || changes->rows.size() != reels + 1) {
            state.SkipWithError("the comparison did not give nine rows");
            return;
        }
        benchmark::DoNotOptimize(changes);
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_CompareUnchangedReels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (made) {
        std::error_code ignored;
        fs::remove_all(made->folder, ignored);
    }
    return 0;
}
