// Exporting a 32-slot card set whose reels each play one 48 kHz float stereo
// WAVE file (no conversion) to a folder, as the export job does: slot files
// rendered, read back, receipted and published by a rename. And planning a
// set on a project of 256 reels of 300 splices, which compiles every reel on
// the request thread. bench/cardset.sh makes the sources and runs the peer.
//
// Input: $TESSAL_CARDSET_SOURCES (a folder of s1.wav .. s32.wav), output into
// $TESSAL_CARDSET_OUT (a folder on the data volume).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/protocol/cardset/exporting.hpp"
#include "host/protocol/cardset/planning.hpp"
#include "media/decoding/stream_decoder.hpp"
#include "platform/sha256.hpp"
#include "store/projects/testing/builders.hpp"

namespace {

namespace fs = std::filesystem;
namespace cardset = tessal_host::protocol::cardset;
namespace cs = tessal_store::card_sets;
namespace pt = tessal_store::projects::testing;
namespace sources = tessal_store::sources;

// Unset or empty gives null, so the caller can skip with an error instead of aborting.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Dereferences the converted slot, so n must be a valid slot number; here it runs 1 to 32.
tessal_morphagene::slot::Slot slot(std::uint32_t n) { return *tessal_morphagene::slot::Slot::from_number(n); }

// A project of 32 reels, reel n playing the whole of source n, and a set
// holding them in slots 1 to 32. Made once, outside the timed work.
cardset::exporting::Order order_of(const fs::path& folder, const fs::path& out) {
    sources::RegistryRecords records;
    std::vector<tessal_store::projects::ProjectReel> reels;
    std::vector<cs::Assignment> assignments;
    for (std::uint64_t n = 1; n <= 32; ++n) {
        // Source n is the file sn.wav, e.g. s7.wav for reel 7.
        const fs::path path = folder / ("s" + std::to_string(n) + ".wav");
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoder = tessal_media::decoding::StreamDecoder::open(path.string());
        if (!decoder) std::abort();
        const auto& p = decoder->properties();
        // The content hash is the SHA-256 of the whole file.
        const tessal_reel::ContentHash hash{tessal_platform::sha256(bytes)};
        const auto version = pt::must(tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(n), hash,
                                                                       p.sample_rate, p.channels, *p.frames));
        // Registers the path with one version, whose file digest is the same SHA-256 and whose
        // size is the file's byte count, under source id n with that version as its current one.
        records.sources.push_back({path.string(),
                                   {{version, sources::FileSha256{hash.bytes}, {}, bytes.size()}},
                                   sources::SourceId::issued(n),
                                   version.id});
        reels.push_back(pt::reel_of(n, {pt::source_span(version)}));
        assignments.push_back({slot(static_cast<std::uint32_t>(n)), tessal_reel::ReelId::issued(n), 0});
    }
    // Ids 1 to 32 are taken by the loop, so the next source and version ids are 33.
    records.next_source = records.next_version = 33;
    auto project = pt::must(tessal_store::projects::Project::from_parts(
        pt::project_id(1), pt::must(sources::SourceRegistry::restore(records)), std::move(reels), 33));
    auto revision = pt::must(cs::CardSetRevision::make(*cs::Revision::make(1), std::move(assignments), std::nullopt));
    auto set = *cs::CardSet::restore(cs::CardSetId::generate(), pt::must(cs::CardSetName::make("Bench")),
                                     std::move(revision), 2);
    return cardset::exporting::Order{std::move(project), std::move(set), out, std::nullopt};
}

// Discards every progress report, and commit always answers true.
class Counter final : public tessal_host::protocol::jobs::Counter {
public:
    void add(std::uint32_t) override {}
    void reach(std::uint32_t) override {}
    void total(std::uint32_t) override {}
    bool commit(const std::atomic<bool>&) override { return true; }
};

void BM_ExportSet(benchmark::State& state) {
    const char* in = env("TESSAL_CARDSET_SOURCES");
    const char* out = env("TESSAL_CARDSET_OUT");
    if (!in || !out) return state.SkipWithError("the sources and output folder are not given");
    // Each iteration writes into its own folder, run1, run2 and so on, so no run meets an earlier
    // run's files; the folders are left in place.
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = fs::path(out) / ("run" + std::to_string(++round));
        fs::create_directories(folder);
        // The order, which reads and hashes all 32 sources, is built while timing is paused.
        auto order = order_of(in, folder);
        Counter counter;
        std::atomic<bool> cancel{false};
        state.ResumeTiming();
        auto end = cardset::exporting::run(order, counter, cancel);
        // Only an end whose first alternative holds Published counts; anything else marks the
        // benchmark as failed and stops it.
        if (end.index() != 0 || !std::holds_alternative<cardset::wire::export_::Published>(std::get<0>(end)))
            return state.SkipWithError("the export did not publish");
    }
}

void BM_Plan256Reels(benchmark::State& state) {
    const auto version = pt::version(1, 2, 8'000'000);
    std::vector<tessal_reel::Span> spans;
    for (std::uint64_t i = 0; i < 300; ++i)
        spans.push_back(pt::must(tessal_reel::SourceSpan::make(version, i * 20'000, i * 20'000 + 20'000,
                                                               tessal_reel::StereoMapping::stereo(), {})));
    std::vector<tessal_store::projects::ProjectReel> reels;
    // All 256 reels hold the same 300 spans.
    for (std::uint64_t id = 1; id <= 256; ++id) reels.push_back(pt::reel_of(id, spans));
    std::vector<cs::Assignment> assignments;
    // Only reels 1 to 32 are assigned to slots, yet the whole list of 256 reels is passed to the
    // planner.
    for (std::uint32_t n = 1; n <= 32; ++n) assignments.push_back({slot(n), tessal_reel::ReelId::issued(n), 0});
    auto revision = pt::must(cs::CardSetRevision::make(*cs::Revision::make(1), std::move(assignments), std::nullopt));
    const auto card = *cardset::planning::card_facts({32, 32768});
    for (auto _ : state) {
        auto plan = cardset::planning::plan_of(reels, revision, card);
        benchmark::DoNotOptimize(plan);
    }
}

// Reports the fastest repetition; the vector is never empty because each benchmark runs three
// repetitions.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_ExportSet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_Plan256Reels)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ComputeStatistics("min", minimum);
BENCHMARK_MAIN();
