// Speed of the sinc sample-rate converter: stereo 44,100 -> 48,000 Hz and
// 192,000 -> 48,000 Hz on one core, with the multiply-adds it performs, and a
// register-only fused multiply-add loop that measures the core's peak.
//
// Input: raw interleaved stereo 64-bit floats from $TESSAL_SINC_INPUT_44100 /
// $TESSAL_SINC_INPUT_192000 when set (bench/sinc.sh passes the files it also
// gives to sox), else ten seconds of a synthetic signal.

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "media/derivative/sinc.hpp"

namespace {

using tessal_media::derivative::sinc::SincStage;
namespace velmar = tessal_media::derivative::velmar;

constexpr std::uint16_t kChannels = 2;

const std::vector<double>& input_for(std::uint64_t rate) {
  static std::map<std::uint64_t, std::vector<double>> inputs;
  auto& samples = inputs[rate];
  if (!samples.empty()) return samples;
  const std::string var = "TESSAL_SINC_INPUT_" + std::to_string(rate);
  if (const char* path = std::getenv(var.c_str()); path != nullptr && *path != '\0') {
    std::ifstream f(path, std::ios::binary);
    f.seekg(0, std::ios::end);
    const auto bytes = static_cast<std::size_t>(f.tellg());
    f.seekg(0);
    samples.resize(bytes / sizeof(double) / kChannels * kChannels);
    f.read(reinterpret_cast<char*>(samples.data()),
           static_cast<std::streamsize>(samples.size() * sizeof(double)));
  } else {
    const std::uint64_t frames = rate * 10;
    samples.resize(frames * kChannels);
    std::uint64_t seed = 1;
    for (std::uint64_t n = 0; n < frames; ++n) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const double noise = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
      const double t = static_cast<double>(n) / static_cast<double>(rate);
      samples[2 * n] = 0.5 * std::sin(2 * M_PI * 440.0 * t) + 0.1 * noise;
      samples[2 * n + 1] = 0.5 * std::sin(2 * M_PI * 3000.0 * t) - 0.1 * noise;
    }
  }
  return samples;
}

// args: input rate, backend (0 the detected one, 1 SSE2, 2 AVX with FMA, 3 AVX-512)
void BM_Convert(benchmark::State& state) {
  const auto rate = static_cast<std::uint64_t>(state.range(0));
  std::optional<velmar::Backend> backend;
  if (state.range(1) == 1) backend = velmar::Backend::SseSample;
  if (state.range(1) == 2) backend = velmar::Backend::AvxSample;
  if (state.range(1) == 3) backend = velmar::Backend::Avx512Sample;
  if (backend && !velmar::backend_supported(*backend)) {
    state.SkipWithError("backend not supported here");
    return;
  }
  const std::vector<double>& input = input_for(rate);
  const std::uint64_t frames = input.size() / kChannels;
  const std::uint64_t g = std::gcd<std::uint64_t>(48000, rate);
  double macs = 0.0;
  double made = 0.0;
  std::size_t taps = 0;
  int used = 0;
  for (auto _ : state) {
    auto stage = SincStage::create(48000 / g, rate / g, kChannels, frames, backend);
    if (!stage) {
      state.SkipWithError("stage refused");
      return;
    }
    std::size_t fed = 0;
    while (stage->delivered() < stage->output_frames()) {
      const std::size_t n = std::min<std::size_t>(1024, frames - fed);
      auto out = stage->process(std::span(input).subspan(fed * kChannels, n * kChannels));
      if (!out) {
        state.SkipWithError("process refused");
        return;
      }
      benchmark::DoNotOptimize(out->data());
      fed += n;
    }
    const auto& inner = stage->converter().inner();
    taps = inner.taps();
    used = static_cast<int>(inner.backend());
    // Building a combined kernel: four multiply-adds per tap; then one dot
    // product of taps + 1 per channel and output frame.
    macs += 4.0 * static_cast<double>(inner.kernels_built() * taps) +
            static_cast<double>(inner.frames_made()) * kChannels * static_cast<double>(taps + 1);
    made += static_cast<double>(inner.frames_made());
  }
  state.counters["taps"] = static_cast<double>(taps);
  state.counters["backend_used"] = used;  // 0 SSE2, 1 AVX with FMA, 2 AVX-512
  state.counters["mac_per_s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
  state.counters["input_frames_per_s"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["input_seconds"] = static_cast<double>(frames) / static_cast<double>(rate);
  state.counters["made_frames_per_s"] = benchmark::Counter(made, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert)
    ->ArgNames({"rate", "backend"})
    ->Args({44100, 0})
    ->Args({192000, 0})
    ->Args({44100, 1})
    ->Args({192000, 1})
    ->Args({44100, 2})
    ->Args({192000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The core's fused multiply-add peak at 4 and at 8 lanes: independent chains
// in registers only.
template <typename Loop>
void run_peak(benchmark::State& state, Loop loop, double lanes) {
  constexpr long kRounds = 1 << 20;
  double sink = 0.0;
  for (auto _ : state) {
    sink += loop(kRounds);
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(sink);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["mac_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRounds * 12 * lanes, benchmark::Counter::kIsRate);
}

// Twelve independent chains kept in registers (named variables, not an
// array, so that nothing goes through memory).
#define TESSAL_FMA_LOOP(T, SET1, FMA, LOW, CONSTRAINT)                              \
  T a0 = SET1(0.0), a1 = SET1(0.1), a2 = SET1(0.2), a3 = SET1(0.3), a4 = SET1(0.4); \
  T a5 = SET1(0.5), a6 = SET1(0.6), a7 = SET1(0.7), a8 = SET1(0.8), a9 = SET1(0.9); \
  T a10 = SET1(1.0), a11 = SET1(1.1);                                                \
  const T m = SET1(0.999999);                                                        \
  const T c = SET1(1e-7);                                                            \
  for (long r = 0; r < rounds; ++r) {                                                \
    a0 = FMA(a0, m, c); a1 = FMA(a1, m, c); a2 = FMA(a2, m, c);                      \
    a3 = FMA(a3, m, c); a4 = FMA(a4, m, c); a5 = FMA(a5, m, c);                      \
    a6 = FMA(a6, m, c); a7 = FMA(a7, m, c); a8 = FMA(a8, m, c);                      \
    a9 = FMA(a9, m, c); a10 = FMA(a10, m, c); a11 = FMA(a11, m, c);                  \
    asm volatile("" : "+" CONSTRAINT(a0), "+" CONSTRAINT(a1), "+" CONSTRAINT(a2),   \
                 "+" CONSTRAINT(a3), "+" CONSTRAINT(a4), "+" CONSTRAINT(a5));        \
    asm volatile("" : "+" CONSTRAINT(a6), "+" CONSTRAINT(a7), "+" CONSTRAINT(a8),   \
                 "+" CONSTRAINT(a9), "+" CONSTRAINT(a10), "+" CONSTRAINT(a11));      \
  }                                                                                  \
  return LOW(a0) + LOW(a1) + LOW(a2) + LOW(a3) + LOW(a4) + LOW(a5) + LOW(a6) +       \
         LOW(a7) + LOW(a8) + LOW(a9) + LOW(a10) + LOW(a11);

__attribute__((target("avx,fma"), noinline)) double fma_loop_256(long rounds) {
  TESSAL_FMA_LOOP(__m256d, _mm256_set1_pd, _mm256_fmadd_pd, _mm256_cvtsd_f64, "x")
}

__attribute__((target("avx512f"), noinline)) double fma_loop_512(long rounds) {
  TESSAL_FMA_LOOP(__m512d, _mm512_set1_pd, _mm512_fmadd_pd, _mm512_cvtsd_f64, "v")
}

void BM_FmaPeak(benchmark::State& state) {
  if (state.range(0) == 256) {
    if (!__builtin_cpu_supports("fma")) return state.SkipWithError("no FMA");
    run_peak(state, fma_loop_256, 4.0);
  } else {
    if (!__builtin_cpu_supports("avx512f")) return state.SkipWithError("no AVX-512");
    run_peak(state, fma_loop_512, 8.0);
  }
}
BENCHMARK(BM_FmaPeak)->ArgName("bits")->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
