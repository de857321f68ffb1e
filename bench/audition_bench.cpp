// The audition cache: a hit on a 10-second revision through the domain (open
// until ready and cached, then close), a hit on a full-length entry (every
// byte hashed again), and a miss that renders a full-length 48 kHz revision
// without conversion into the cache. bench/audition.sh makes the sources and
// runs the peers.
//
// Input: $TESSAL_AUDITION_SOURCE_10S and $TESSAL_AUDITION_SOURCE_FULL (48 kHz
// float WAVE files), caches made in $TESSAL_AUDITION_OUT (a folder on the
// data volume).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/protocol/audition/domain.hpp"
#include "media/decoding/stream_decoder.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "render/file_sources.hpp"
#include "render/profile.hpp"
#include "render/receipt.hpp"

namespace {

namespace fs = std::filesystem;
namespace au = tessal_host::protocol::audition;
using tessal_render::audition::AuditionCache;

// Returns the named environment variable; an unset or empty value aborts the whole program rather
// than skipping one benchmark, so every variable a benchmark reads must be given.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) std::abort();
    return v;
}

// Builds the source version from two reads of the file: the decoder gives sample rate, channels
// and frame count, and the whole file is loaded into memory and hashed with SHA-256 for the
// content hash. An unopenable file aborts, the frame count is dereferenced so the decoder must
// report one, and the version id is always 1.
tessal_reel::SourceVersion version_of(const std::string& path) {
    auto decoder = tessal_media::decoding::StreamDecoder::open(path);
    if (!decoder) std::abort();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tessal_reel::ContentHash hash;
    hash.bytes = tessal_platform::sha256(bytes);
    const auto& p = decoder->properties();
    return *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1), hash, p.sample_rate, p.channels,
                                             *p.frames);
}

// Compiles a plan of one stereo span over frames [0, frames) of the version, in one splice of one
// reel revision, against the mg204 target; every intermediate result and the compiled plan are
// dereferenced unchecked.
tessal_reel::plan::SharedPlan plan_of(const tessal_reel::SourceVersion& v) {
    auto span = tessal_reel::SourceSpan::make(v, 0, v.frames, tessal_reel::StereoMapping::stereo(), {});
    auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(1), *tessal_reel::SpliceLabel::make(""),
                                            {*span});
    auto revision = tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(1),
                                                    {*splice});
    return *tessal_reel::compile::compile(*revision, tessal_render::profile::mg204_target());
}

// Only removes the folder and anything in it, so each benchmark starts from an empty cache;
// creating it is left to whoever opens the cache.
fs::path fresh_folder(const std::string& name) {
    const fs::path folder = fs::path(env("TESSAL_AUDITION_OUT")) / name;
    fs::remove_all(folder);
    return folder;
}

void BM_HitTenSeconds(benchmark::State& state) {
    const std::string source = env("TESSAL_AUDITION_SOURCE_10S");
    const auto version = version_of(source);
    const auto plan = plan_of(version);
    // The factory maps the version's content hash to the file path, which is how the staged plan
    // finds its source.
    auto factory = std::make_shared<au::stage::FileSourceFactory>();
    factory->insert(version.hash, source);
    au::Audition audition(au::Audition::opener_of(fresh_folder("ten").string()));
    audition.stage({plan, factory, 1, 1});
    // The request names the plan by the hex of its digest, so it matches the plan staged just
    // above.
    const au::op::Open request{1, 1, *tessal_host::text::Digest::make(tessal_render::receipt::hex(plan->plan_digest()))};
    // One hit: open, then poll the session's status, yielding between polls, while it reports
    // Rendering. Any other state than Ready aborts. The session is closed before returning, so
    // sessions do not pile up across iterations. The result tells where the entry came from.
    auto hit = [&] {
        const auto opened = audition.open(request);
        const auto session = std::get<au::open_outcome::Opened>(opened).session;
        for (;;) {
            auto s = audition.status(session);
            if (!std::holds_alternative<au::session_state::Rendering>(s)) {
                const auto* ready = std::get_if<au::session_state::Ready>(&s);
                if (!ready) std::abort();
                audition.close(session);
                return ready->entry.origin;
            }
            std::this_thread::yield();
        }
    };
    hit();  // rendered once, outside the timing
    // Every timed hit must come from the cache; a hit of any other origin marks the benchmark as
    // failed but the loop continues.
    for (auto _ : state)
        if (hit() != au::Origin::cached) state.SkipWithError("not found in the cache");
}
BENCHMARK(BM_HitTenSeconds)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shares one plan, source path and open cache between the full-length hit and miss benchmarks.
struct Full {
    tessal_reel::plan::SharedPlan plan;
    std::string source;
    AuditionCache cache;
};

// The name keeps the hit and miss caches in separate folders, each emptied first; a cache that
// fails to open aborts.
Full full(const std::string& name) {
    const std::string source = env("TESSAL_AUDITION_SOURCE_FULL");
    auto plan = plan_of(version_of(source));
    auto cache = AuditionCache::open(fresh_folder(name), tessal_render::audition::cache::default_max_bytes,
                                     tessal_render::audition::cache::default_max_entries);
    if (!cache) std::abort();
    return {plan, source, *cache};
}

// A new provider for each prepare call, keyed by the version hash of the plan's first run; the
// plan must have a run and that run must hold a SourceRun, or std::get throws.
std::unique_ptr<tessal_render::sources::SourceProvider> provider_of(const Full& f) {
    auto p = std::make_unique<tessal_render::file_sources::FileSources>();
    p->insert(std::get<tessal_reel::plan::SourceRun>(f.plan->runs().front().kind).version.hash, f.source);
    return p;
}

void BM_HitFullLength(benchmark::State& state) {
    auto f = full("hit");
    tessal_render::output::CancelToken cancel;
    { auto p = provider_of(f); if (!f.cache.prepare(*f.plan, *p, cancel)) std::abort(); }
    for (auto _ : state) {
        auto p = provider_of(f);
        auto hit = f.cache.prepare(*f.plan, *p, cancel);
        if (!hit || hit->origin != tessal_render::audition::cache::Origin::cached) state.SkipWithError("no hit");
    }
}
BENCHMARK(BM_HitFullLength)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MissFullLength(benchmark::State& state) {
    auto f = full("miss");
    tessal_render::output::CancelToken cancel;
    // The hex plan digest is the cache key that discard takes.
    const std::string key = tessal_render::receipt::hex(f.plan->plan_digest());
    for (auto _ : state) {
        // Dropping the entry and making the provider are untimed, so only the prepare that must
        // render it is measured.
        state.PauseTiming();
        f.cache.discard(key);
        auto p = provider_of(f);
        state.ResumeTiming();
        auto made = f.cache.prepare(*f.plan, *p, cancel);
        if (!made || made->origin != tessal_render::audition::cache::Origin::rendered) state.SkipWithError("no render");
    }
}
BENCHMARK(BM_MissFullLength)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
