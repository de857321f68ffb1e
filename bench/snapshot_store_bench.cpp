// The snapshot store on full-size work: putting a 64 MiB reel file as a blob
// (1 MiB writes, commit with its flush and rename) and verifying it; saving
// and loading a manifest of 50,000 entries. bench/snapshot_store.sh runs the
// peer tools on the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "store/snapshots/builder.hpp"
#include "store/snapshots/store.hpp"

namespace fs = std::filesystem;
using namespace tessal_store::snapshots;

namespace {

// Blobs are written in pieces of this size. BM_PutReel also skips any reel smaller than one piece.
constexpr std::size_t write_size = 1 << 20;
constexpr std::size_t manifest_entries = 50'000;

// The folder is SNAPSHOT_BENCH_DIR when it is set and non-empty, otherwise the system temp folder.
fs::path work_dir() {
    const char* dir = std::getenv("SNAPSHOT_BENCH_DIR");
    return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

// The store is opened on first use and allocated once, never freed, so it lasts through every
// benchmark. A failed open aborts.
const SnapshotStore& store() {
    static const SnapshotStore* s = [] {
        auto opened = SnapshotStore::open(work_dir() / "store");
        if (!opened) std::abort();
        return new SnapshotStore(std::move(*opened));
    }();
    return *s;
}

// The reel file the script made.
std::string& reel() {
    // The whole reel.wav is read once. A missing file gives an empty string, which BM_PutReel
    // turns into a skip.
    static std::string* bytes = [] {
        std::ifstream in(work_dir() / "reel.wav", std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return new std::string(all.str());
    }();
    return *bytes;
}

// The bytes are streamed in write_size slices, and the last slice may be shorter; a 64 MiB reel
// takes 64 writes. Any failed write or commit aborts.
CommittedBlob put(std::string_view bytes) {
    auto writer = store().blobs.writer();
    if (!writer) std::abort();
    for (std::size_t at = 0; at < bytes.size(); at += write_size)
        if (!writer->write(bytes.substr(at, write_size))) std::abort();
    auto committed = std::move(*writer).commit();
    if (!committed) std::abort();
    return *committed;
}

void BM_PutReel(benchmark::State& state) {
    std::string& bytes = reel();
    if (bytes.size() < write_size) {
        state.SkipWithError("no reel file");
        return;
    }
    std::uint8_t variant = 0;
    for (auto _ : state) {
        // Changing the middle byte gives a digest different from the previous iteration, so each
        // commit stores a new blob rather than finding one already there.
        bytes[bytes.size() / 2] = static_cast<char>(++variant);  // a new blob every time
        const CommittedBlob blob = put(bytes);
        if (!blob.new_blob) state.SkipWithError("the blob was already stored");
        // Removing the blob is kept out of the timing, so only the write and commit are measured.
        state.PauseTiming();
        fs::remove(store().blobs.path_under(blob.sha256));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}

void BM_VerifyReel(benchmark::State& state) {
    // The reel is stored once before the loop, and each iteration verifies that same blob.
    const CommittedBlob blob = put(reel());
    for (auto _ : state)
        if (!store().blobs.verify(blob.sha256)) state.SkipWithError("verify failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(blob.size * state.iterations()));
    // The verified blob's path is written to verified_blob in the work folder.
    std::ofstream(work_dir() / "verified_blob") << store().blobs.path_under(blob.sha256).string();
}

// A card of 5,000 folders of nine files each, sharing 256 stored blobs.
const Manifest& large_manifest() {
    // The manifest is built once. Each folder adds a directory entry plus nine files, so 5,000
    // folders reach 50,000 entries. Files cycle over 256 small blobs by (n * 9 + f) % 256; for
    // example, n = 28, f = 4 gives 256 % 256 = 0.
    static const Manifest* m = [] {
        std::vector<CommittedBlob> blobs;
        for (int i = 0; i < 256; ++i) blobs.push_back(put("blob " + std::to_string(i)));
        SnapshotBuilder builder(VolumeRecord{"5D1C8A2E-7B44-4F0B-8E21-6A9C3B7D0F14", 31914983424, "msdos", "NO NAME", false});
        for (std::size_t n = 0; builder.entries.size() < manifest_entries; ++n) {
            const std::string folder = "sessions/take " + std::to_string(n);
            builder.directory(folder);
            for (int f = 1; f <= 9 && builder.entries.size() < manifest_entries; ++f) {
                const CommittedBlob& blob = blobs[(n * 9 + f) % blobs.size()];
                builder.file(folder + "/mg" + std::to_string(f) + ".wav", blob.size, blob.sha256);
            }
        }
        return new Manifest(std::move(builder).seal(1765796400000));
    }();
    return *m;
}

void BM_SaveManifest(benchmark::State& state) {
    const Manifest& m = large_manifest();
    ManifestId id;
    for (auto _ : state) {
        // The same manifest is saved on every iteration. The id from the last save gives the
        // file_bytes counter and the path written out afterwards.
        auto saved = store().save(m);
        if (!saved) state.SkipWithError(saved.error().text().c_str());
        id = *saved;
    }
    state.counters["entries"] = static_cast<double>(m.entries.size());
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(store().manifest_path(id)));
    std::ofstream(work_dir() / "manifest_path") << store().manifest_path(id).string();
}

void BM_LoadManifest(benchmark::State& state) {
    // The manifest is saved once before the loop so each load reads an existing file. A failed
    // save aborts.
    auto id = store().save(large_manifest());
    if (!id) std::abort();
    for (auto _ : state) {
        auto loaded = store().load(*id);
        if (!loaded) state.SkipWithError(loaded.error().text().c_str());
        benchmark::DoNotOptimize(loaded);
    }
}

}  // namespace

// Each benchmark runs for at least two seconds.
BENCHMARK(BM_PutReel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VerifyReel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveManifest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadManifest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
