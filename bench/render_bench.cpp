// Rendering a full-length reel (8,388,608 output frames) as the write
// domain's prepare does (the export of one reel file into the renders
// folder: decode, source hash, conversion, writer digests, flush, read-back
// verification, the staged and published file's hashes), against the sinc
// converter alone on the same frames; also the render-and-publish alone,
// from a 44.1 kHz 24-bit and from a 48 kHz float source. One iteration per
// run: bench/render.sh runs them in interleaved rounds.
//
// Input: $TESSAL_RENDER_SOURCE_44100 and $TESSAL_RENDER_SOURCE_48000 (WAVE
// files), output into $TESSAL_RENDER_OUT (a folder on the data volume).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "media/decoding/stream_decoder.hpp"
#include "media/derivative/sinc.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "render/export/file.hpp"
#include "render/export/steps.hpp"
#include "render/file_sources.hpp"
#include "render/profile.hpp"
#include "render/testing/publish.hpp"

namespace {

namespace fs = std::filesystem;
using tessal_media::decoding::StreamDecoder;
using tessal_media::derivative::sinc::SincStage;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Measured once per file, outside the timed work.
tessal_reel::SourceVersion version_of(const std::string& path) {
    static std::map<std::string, tessal_reel::SourceVersion> known;
    if (auto it = known.find(path); it != known.end()) return it->second;
    auto decoder = StreamDecoder::open(path);
    if (!decoder) std::abort();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tessal_reel::ContentHash hash;
    hash.bytes = tessal_platform::sha256(bytes);
    const auto& p = decoder->properties();
    const auto v = *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1), hash, p.sample_rate,
                                                     p.channels, *p.frames);
    known.emplace(path, v);
    return v;
}

// One splice playing the whole source.
std::shared_ptr<const tessal_reel::RenderPlan> plan_of(const tessal_reel::SourceVersion& v) {
    auto span = tessal_reel::SourceSpan::make(v, 0, v.frames, tessal_reel::StereoMapping::stereo(), {});
    auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(1), *tessal_reel::SpliceLabel::make(""),
                                            {*span});
    auto revision = tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(1),
                                                    {*splice});
    auto plan = tessal_reel::compile::compile(*revision, tessal_render::profile::mg204_target());
    if (!plan) std::abort();
    return *plan;
}

void render_and_publish(benchmark::State& state, const char* source_var) {
    const char* source = env(source_var);
    const char* out = env("TESSAL_RENDER_OUT");
    if (!source || !out) return state.SkipWithError("the source and output folder are not given");
    const auto v = version_of(source);
    const auto plan = plan_of(v);
    const fs::path target = fs::path(out) / "mg1.wav";
    bool converted = false;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
        tessal_render::file_sources::FileSources sources;
        sources.insert(v.hash, source);
        auto done = tessal_render::testing::render_and_publish(*plan, sources, target);
        if (!done) return state.SkipWithError(done.error().debug().c_str());
        converted = done->receipt.converted;
    }
    state.counters["frames"] = static_cast<double>(plan->frames());
    state.counters["converted"] = converted;
}

// The render of the write domain's prepare: the export of one reel file, no
// steps observed, a token nothing sets, no headroom.
void BM_PrepareRender44(benchmark::State& state) {
    const char* source = env("TESSAL_RENDER_SOURCE_44100");
    const char* out = env("TESSAL_RENDER_OUT");
    if (!source || !out) return state.SkipWithError("the source and output folder are not given");
    const auto v = version_of(source);
    const auto plan = plan_of(v);
    const fs::path target = fs::path(out) / "s1-r1-v1-render.wav";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        fs::remove(fs::path(out) / ("." + target.filename().string() + ".tessal-export.json"));
        state.ResumeTiming();
        tessal_render::file_sources::FileSources sources;
        sources.insert(v.hash, source);
        tessal_render::export_::Unobserved steps;
        auto done = tessal_render::export_::file::export_reel_file_with_headroom(
            *plan, sources, {1, 1, 1}, target, tessal_render::output::CancelToken(), steps, false);
        if (!done) return state.SkipWithError(done.error().text().c_str());
    }
    state.counters["frames"] = static_cast<double>(plan->frames());
}

void BM_RenderPublish44(benchmark::State& state) { render_and_publish(state, "TESSAL_RENDER_SOURCE_44100"); }
void BM_RenderPublish48(benchmark::State& state) { render_and_publish(state, "TESSAL_RENDER_SOURCE_48000"); }

// The converter alone over the same source frames, decoded beforehand and fed
// from memory in blocks of 1,024 frames, as the sinc benchmark feeds it.
void BM_ConverterAlone44(benchmark::State& state) {
    const char* source = env("TESSAL_RENDER_SOURCE_44100");
    if (!source) return state.SkipWithError("the source is not given");
    auto decoder = StreamDecoder::open(source);
    if (!decoder) return state.SkipWithError("cannot decode the source");
    std::vector<double> input;
    while (auto block = decoder->next_block()) {
        if (!*block) break;
        input.insert(input.end(), (*block)->samples.begin(), (*block)->samples.end());
    }
    const std::uint64_t frames = input.size() / 2;
    std::uint64_t made = 0;
    for (auto _ : state) {
        auto stage = SincStage::create(160, 147, 2, frames);
        if (!stage) return state.SkipWithError("stage refused");
        std::uint64_t fed = 0;
        while (stage->delivered() < stage->output_frames()) {
            const std::uint64_t n = std::min<std::uint64_t>(1'024, frames - fed);
            auto out = stage->process(std::span(input).subspan(2 * fed, 2 * n));
            if (!out) return state.SkipWithError("process refused");
            benchmark::DoNotOptimize(out->data());
            fed += n;
        }
        made = stage->output_frames();
    }
    state.counters["frames"] = static_cast<double>(made);
}

}  // namespace

BENCHMARK(BM_ConverterAlone44)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PrepareRender44)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RenderPublish44)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RenderPublish48)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
