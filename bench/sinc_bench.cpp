// Speed of the sinc sample-rate converter: stereo 44,100 -> 48,000 Hz and
// 192,000 -> 48,000 Hz on one core, with the multiply-adds it performs, and a
// register-only fused multiply-add loop that measures the core's peak at the
// widest vectors it runs.
//
// Input: raw interleaved stereo 64-bit floats from $TESSAL_SINC_INPUT_44100 /
// $TESSAL_SINC_INPUT_192000 when set (bench/sinc.sh passes the files it also
// gives to sox), else ten seconds of a synthetic signal.

// The peak loop is built for every target; foreach_target.h includes this
// file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/sinc_bench.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tessal_bench_sinc {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Twelve independent chains of fused multiply-adds in named variables (not
// an array, so that nothing goes through memory); m and c come from the
// caller, so that nothing can be worked out while compiling. Answers the
// sum of the chains and the lanes of one vector.
HWY_NOINLINE double FmaLoop(long rounds, double m_value, double c_value, std::size_t* lanes) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  V a0 = hn::Set(d, 0.0), a1 = hn::Set(d, 0.1), a2 = hn::Set(d, 0.2), a3 = hn::Set(d, 0.3);
  V a4 = hn::Set(d, 0.4), a5 = hn::Set(d, 0.5), a6 = hn::Set(d, 0.6), a7 = hn::Set(d, 0.7);
  V a8 = hn::Set(d, 0.8), a9 = hn::Set(d, 0.9), a10 = hn::Set(d, 1.0), a11 = hn::Set(d, 1.1);
  const V m = hn::Set(d, m_value);
  const V c = hn::Set(d, c_value);
  for (long r = 0; r < rounds; ++r) {
    a0 = hn::MulAdd(a0, m, c), a1 = hn::MulAdd(a1, m, c), a2 = hn::MulAdd(a2, m, c);
    a3 = hn::MulAdd(a3, m, c), a4 = hn::MulAdd(a4, m, c), a5 = hn::MulAdd(a5, m, c);
    a6 = hn::MulAdd(a6, m, c), a7 = hn::MulAdd(a7, m, c), a8 = hn::MulAdd(a8, m, c);
    a9 = hn::MulAdd(a9, m, c), a10 = hn::MulAdd(a10, m, c), a11 = hn::MulAdd(a11, m, c);
  }
  *lanes = hn::Lanes(d);
  const V sum = hn::Add(hn::Add(hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)),
                                hn::Add(hn::Add(a4, a5), hn::Add(a6, a7))),
                        hn::Add(hn::Add(a8, a9), hn::Add(a10, a11)));
  return hn::GetLane(sum);
}

}  // namespace HWY_NAMESPACE
}  // namespace tessal_bench_sinc
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "media/derivative/sinc.hpp"

namespace tessal_bench_sinc {
HWY_EXPORT(FmaLoop);

// Dispatched from the namespace that exports it, by the bare name: where
// Highway cannot choose at run time (clang on arm64, as on the Macs), the
// dispatch puts the one target's namespace in front of the name it is given.
double fma_loop(long rounds, double m_value, double c_value, std::size_t* lanes) {
  return HWY_DYNAMIC_DISPATCH(FmaLoop)(rounds, m_value, c_value, lanes);
}
}  // namespace tessal_bench_sinc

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

// args: input rate, backend (0 the detected one, k > 0 the k-th best the
// processor runs)
void BM_Convert(benchmark::State& state) {
  const auto rate = static_cast<std::uint64_t>(state.range(0));
  std::optional<velmar::Backend> backend;
  if (const auto k = static_cast<std::size_t>(state.range(1)); k > 0) {
    const std::vector<velmar::Backend> backends = velmar::supported_backends();
    if (k > backends.size()) {
      state.SkipWithError("no such backend here");
      return;
    }
    backend = backends[k - 1];
  }
  const std::vector<double>& input = input_for(rate);
  const std::uint64_t frames = input.size() / kChannels;
  const std::uint64_t g = std::gcd<std::uint64_t>(48000, rate);
  double macs = 0.0;
  double made = 0.0;
  std::size_t taps = 0;
  velmar::Backend used{};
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
    used = inner.backend();
    // Building a combined kernel: four multiply-adds per tap; then one dot
    // product of taps + 1 per channel and output frame.
    macs += 4.0 * static_cast<double>(inner.kernels_built() * taps) +
            static_cast<double>(inner.frames_made()) * kChannels * static_cast<double>(taps + 1);
    made += static_cast<double>(inner.frames_made());
  }
  state.counters["taps"] = static_cast<double>(taps);
  state.SetLabel(std::string(velmar::backend_name(used)));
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
    ->Args({44100, 2})
    ->Args({192000, 2})
    ->Args({44100, 3})
    ->Args({192000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The core's fused multiply-add peak at the widest vectors it runs.
void BM_FmaPeak(benchmark::State& state) {
  constexpr long kRounds = 1 << 20;
  // Read at run time, so that the loop cannot be worked out in advance.
  static volatile double m = 0.999999;
  static volatile double c = 1e-7;
  std::size_t lanes = 0;
  double sink = 0.0;
  for (auto _ : state) {
    sink += tessal_bench_sinc::fma_loop(kRounds, m, c, &lanes);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["lanes"] = static_cast<double>(lanes);
  state.counters["mac_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRounds * 12 * static_cast<double>(lanes),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FmaPeak)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#endif  // HWY_ONCE
