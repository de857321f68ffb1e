// Exporting a full-length reel (8,388,608 output frames) to a file: from a
// 48 kHz float source (no conversion), and from a 44.1 kHz 24-bit source
// beside the render-and-publish of the same plan, which the export wraps with
// its staging folder, read-backs, receipt and rename. bench/export.sh gives
// the source files and runs the peers.
//
// Input: $TESSAL_EXPORT_SOURCE_44100 and $TESSAL_EXPORT_SOURCE_48000 (WAVE
// files), output into $TESSAL_EXPORT_OUT (a folder on the data volume).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "media/decoding/stream_decoder.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "render/export/file.hpp"
#include "render/file_sources.hpp"
#include "render/output/publish.hpp"
#include "render/profile.hpp"

namespace {

namespace fs = std::filesystem;

// Unset or empty gives null, so the caller skips the benchmark with an error instead of aborting.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Measured once per file, outside the timed work.
tessal_reel::SourceVersion version_of(const std::string& path) {
    // A static map keyed by path lets benchmarks and repetitions on the same file, such as the two
    // 44.1 kHz ones, hash it only once.
    static std::map<std::string, tessal_reel::SourceVersion> known;
    if (auto it = known.find(path); it != known.end()) return it->second;
    auto decoder = tessal_media::decoding::StreamDecoder::open(path);
    if (!decoder) std::abort();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tessal_reel::ContentHash hash;
    hash.bytes = tessal_platform::sha256(bytes);
    const auto& p = decoder->properties();
    // The version id is always 1, whichever file it describes.
    const auto v = *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1), hash, p.sample_rate,
                                                     p.channels, *p.frames);
    known.emplace(path, v);
    return v;
}

// One splice playing the whole source.
std::shared_ptr<const tessal_reel::RenderPlan> plan_of(const tessal_reel::SourceVersion& v) {
    // One stereo span covers every frame, [0, frames), of the source.
    auto span = tessal_reel::SourceSpan::make(v, 0, v.frames, tessal_reel::StereoMapping::stereo(), {});
    auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(1), *tessal_reel::SpliceLabel::make(""),
                                            {*span});
    auto revision = tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(1),
                                                    {*splice});
    auto plan = tessal_reel::compile::compile(*revision, tessal_render::profile::mg204_target());
    if (!plan) std::abort();
    return *plan;
}

void export_reel(benchmark::State& state, const char* source_var) {
    const char* source = env(source_var);
    const char* out = env("TESSAL_EXPORT_OUT");
    if (!source || !out) return state.SkipWithError("the source and output folder are not given");
    const auto v = version_of(source);
    const auto plan = plan_of(v);
    // Each iteration writes to the same file name in the output folder.
    const fs::path target = fs::path(out) / "take.wav";
    tessal_render::export_::Unobserved steps;
    for (auto _ : state) {
        state.PauseTiming();
        // The target and its export sidecar are removed untimed, so each export starts without
        // either one; a run that still reports already_exported is marked as failed.
        fs::remove(target);
        fs::remove(fs::path(out) / ".take.wav.tessal-export.json");
        state.ResumeTiming();
        // The source provider is built inside the timed work, once per iteration.
        tessal_render::file_sources::FileSources sources;
        sources.insert(v.hash, source);
        auto done = tessal_render::export_::file::export_reel_file_with_headroom(*plan, sources, {1, 1, 1}, target, {},
                                                                                steps, false);
        if (!done) return state.SkipWithError(done.error().text().c_str());
        if (done->already_exported) return state.SkipWithError("recognised instead of exported");
    }
    // Records the plan's output frame count beside the timing.
    state.counters["frames"] = static_cast<double>(plan->frames());
}

void render_and_publish(benchmark::State& state, const char* source_var) {
    const char* source = env(source_var);
    const char* out = env("TESSAL_EXPORT_OUT");
    if (!source || !out) return state.SkipWithError("the source and output folder are not given");
    const auto v = version_of(source);
    const auto plan = plan_of(v);
    // A different file name keeps this target apart from the export's take.wav.
    const fs::path target = fs::path(out) / "mg1.wav";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
        tessal_render::file_sources::FileSources sources;
        sources.insert(v.hash, source);
        // Renders and publishes the same plan directly, to set beside the full export of that
        // plan.
        auto done = tessal_render::output::publish::render_reel_file(*plan, sources, target, {}, false);
        if (!done) return state.SkipWithError(done.error().debug().c_str());
    }
    state.counters["frames"] = static_cast<double>(plan->frames());
}

void BM_Export48(benchmark::State& state) { export_reel(state, "TESSAL_EXPORT_SOURCE_48000"); }
void BM_Export44(benchmark::State& state) { export_reel(state, "TESSAL_EXPORT_SOURCE_44100"); }
void BM_RenderPublish44(benchmark::State& state) { render_and_publish(state, "TESSAL_EXPORT_SOURCE_44100"); }

// Reports the fastest of the three repetitions; the vector always holds one value per repetition.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_Export48)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_RenderPublish44)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ComputeStatistics("min", minimum);
// The 44.1 kHz export is registered after the render-and-publish of the same source, so the two
// are reported next to each other.
BENCHMARK(BM_Export44)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->ComputeStatistics("min", minimum);
BENCHMARK_MAIN();
