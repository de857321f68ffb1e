/*
 * Tests SincStage and scaled_frames: the planned parameters for common rate pairs, exact output
 * lengths with halves-to-even rounding, and refusal of bad arguments and out-of-turn calls. They
 * also check that a non-finite result leaves the stage failed and that converting makes no heap
 * allocation. Output is compared with plain_conversion, a slow per-channel rewrite of the same
 * filter bank and cubic interpolation, on every supported backend, and also with analytic sines
 * and with sox when it is installed. Global operator new and delete are replaced so allocations
 * can be counted. make expects creation to succeed, and convert feeds blocks of at most 1024
 * frames, then empty spans, until the planned length is delivered.
 */
#include "media/derivative/sinc.hpp"

#include <gtest/gtest.h>

#include "hwy/targets.h"

#include <atomic>
#include <cmath>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <utility>

#include <stdlib.h>
#include <limits>
#include <numbers>
#include <vector>

// Counts heap allocations while `counting` is set, to show that converting
// allocates only at construction.
namespace {
// While counting is true, allocations counts each call to the replaced operator new; the tests set
// it around the code being measured.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// GCC pairs the inlined malloc and free of these replacements with the
// library's new and delete and warns, wrongly: both sides are replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // A zero-size request still gets a distinct pointer by asking malloc for one byte, and failure
  // throws as operator new must.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tessal_media::derivative::sinc::SincError;
using tessal_media::derivative::sinc::SincStage;
using tessal_media::derivative::sinc::scaled_frames;
namespace velmar = tessal_media::derivative::velmar;
using u128 = unsigned __int128;

// Feeds `input` through a stage the way the renderer does and collects every
// delivered frame; fails the test on any refusal.
std::vector<double> convert(SincStage& stage, const std::vector<double>& input) {
  const std::size_t ch = stage.channels();
  std::vector<double> out;
  std::size_t fed = 0;
  while (stage.delivered() < stage.output_frames()) {
    // Takes up to 1024 of the remaining frames; once all input is fed this is 0, which gives the
    // stage the empty flush calls it expects.
    const std::size_t frames = std::min<std::size_t>(1024, input.size() / ch - fed);
    auto got = stage.process(std::span(input).subspan(fed * ch, frames * ch));
    EXPECT_TRUE(got.has_value());
    // Stops at a refusal, since delivered() would no longer advance and the loop would not end.
    if (!got) break;
    out.insert(out.end(), got->begin(), got->end());
    fed += frames;
  }
  return out;
}

SincStage make(u128 out, u128 in, std::uint16_t channels, std::uint64_t frames,
               std::optional<velmar::Backend> backend = std::nullopt) {
  auto stage = SincStage::create(out, in, channels, frames, backend);
  EXPECT_TRUE(stage.has_value());
  return std::move(*stage);
}

TEST(SincStage, ParametersOfCommonRates) {
  struct Case {
    u128 out, in;
    std::size_t taps;
    float cutoff;
    std::uint64_t delay;
    std::size_t capacity;
    std::uint64_t flush_limit;
  };
  const Case cases[] = {
      {160, 147, 512, 0.95f, 278, 2262, 3},         // 44,100 -> 48,000
      {1, 2, 1024, 0.475f, 256, 1056, 3},           // 96,000 -> 48,000
      {80, 147, 944, 0.95f * (80.0f / 147.0f), 256, 1147, 3},  // 88,200 -> 48,000
      {1, 4, 2048, 0.2375f, 256, 544, 4},           // 192,000 -> 48,000
      {2, 1, 512, 0.95f, 512, 4128, 3},             // 24,000 -> 48,000
      {1, 64, 32768, 0.95f / 64.0f, 256, 64, 34},   // the smallest ratio taken
  };
  // Each case pins taps, cutoff, delay, capacity and flush limit for two channels and 48000
  // frames; for example, 1 ÷ 64 needs 64 × 512 = 32768 taps and (32768 + 1023) ÷ 1024 + 2 = 34
  // flushes.
  for (const Case& c : cases) {
    SincStage stage = make(c.out, c.in, 2, 48000);
    EXPECT_EQ(stage.sinc_len(), c.taps);
    EXPECT_EQ(stage.cutoff(), c.cutoff);
    EXPECT_EQ(stage.delay(), c.delay);
    EXPECT_EQ(stage.capacity(), c.capacity);
    EXPECT_EQ(stage.flush_limit(), c.flush_limit);
    EXPECT_LE(stage.output_buffer_frames(), stage.capacity());
  }
  // With one frame and 512 taps, the term 1536 × 512 exceeds the per-channel term, so it sets the
  // memory figure.
  SincStage s = make(160, 147, 2, 1);
  EXPECT_EQ(s.memory(), 1536u * 512 + 4194304);
  // Comparing the whole tag makes any change to velmar::kVariantTag fail here, along with the
  // figures above.
  EXPECT_EQ(velmar::kVariantTag, "velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2");
}

TEST(SincStage, AllocatesOnlyAtConstruction) {
  for (std::uint16_t channels : {1, 2, 9}) {
    for (auto [out, in] : {std::pair<u128, u128>{160, 147}, {1, 4}}) {
      const std::uint64_t frames = 3000;
      // Counting the construction only proves the counter sees allocations; the count is then
      // reset so the feeding loop is measured alone.
      allocations = 0;
      counting = true;
      SincStage stage = make(out, in, channels, frames);
      counting = false;
      ASSERT_GT(allocations.load(), 0);  // the count sees the construction's
      const std::vector<double> input(frames * channels, 0.125);
      std::size_t fed = 0;
      allocations = 0;
      counting = true;
      // Repeats convert's feeding inline, because convert grows its output vector and would itself
      // allocate.
      while (stage.delivered() < stage.output_frames()) {
        const std::size_t n = std::min<std::size_t>(1024, frames - fed);
        if (!stage.process(std::span(input).subspan(fed * channels, n * channels))) break;
        fed += n;
      }
      counting = false;
      EXPECT_EQ(stage.delivered(), stage.output_frames());
      EXPECT_EQ(allocations.load(), 0) << "channels " << channels;
    }
  }
}

TEST(SincStage, OutputLengthRoundsHalvesToEven) {
  struct Case {
    std::uint64_t frames;
    u128 out, in;
    std::uint64_t expected;
  };
  // Worked cases: 7 × 1 ÷ 2 = 3.5 rounds up to the even 4, 2 × 1 ÷ 4 = 0.5 rounds down to 0, and
  // 10 × 1 ÷ 4 = 2.5 rounds to 2.
  const Case cases[] = {
      {147, 160, 147, 160}, {3, 1, 2, 2},   {5, 1, 2, 2},   {7, 1, 2, 4},
      {2, 1, 4, 0 + 0},     {6, 1, 4, 2},   {10, 1, 4, 2},  {44100, 160, 147, 48000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_frames(c.frames, c.out, c.in), c.expected);
  }
  // Exact where the 128-bit product would overflow.
  const u128 big = static_cast<u128>(1) << 100;
  // 2^40 × 2^100 = 2^140 needs the 256-bit product, and dividing by 2^100 gives back 2^40.
  EXPECT_EQ(scaled_frames(1ull << 40, big, big), 1ull << 40);
  // Twice UINT64_MAX needs 65 bits, while UINT64_MAX times one fits exactly.
  EXPECT_EQ(scaled_frames(UINT64_MAX, 2, 1), std::nullopt);
  EXPECT_EQ(scaled_frames(UINT64_MAX, 1, 1), UINT64_MAX);
}

TEST(SincStage, RefusesWhatItDoesNotTake) {
  struct Case {
    u128 out, in;
    std::uint16_t channels;
    std::uint64_t frames;
    SincError error;
  };
  // huge × 512 overflows 128 bits and is caught by the guard before taps are computed.
  const u128 huge = static_cast<u128>(1) << 127;
  // 64 × wide + 1 converts to the same double as 64 × wide, so the ratio is exactly 1/64 and
  // passes its check, but the exact taps ceil(512 × (64 × wide + 1) ÷ wide) = 32769 round up to
  // 32776, over kMaxTaps.
  const u128 wide = static_cast<u128>(1) << 60;
  const Case cases[] = {
      {1, 65, 2, 48000, SincError::Invalid},          // ratio below 1/64
      {65, 1, 2, 48000, SincError::Invalid},          // ratio above 64
      {1, 1, 33, 48000, SincError::Invalid},          // too many channels
      {1, 1, 0, 48000, SincError::Invalid},           // no channel
      {1, 1, 2, 0, SincError::Invalid},               // no input
      {1, 0, 2, 48000, SincError::Invalid},           // infinite ratio
      {0, 1, 2, 48000, SincError::Invalid},           // zero ratio
      {1, 2, 2, 1, SincError::Invalid},               // one half rounds to 0
      {64, 1, 2, UINT64_MAX / 32, SincError::Limit},  // output beyond 64 bits
      {huge, huge, 2, 48000, SincError::Limit},       // in too large to scale
      {wide, 64 * wide + 1, 2, 48000, SincError::Limit},  // over 32,768 taps
  };
  for (const Case& c : cases) {
    auto stage = SincStage::create(c.out, c.in, c.channels, c.frames);
    ASSERT_FALSE(stage.has_value());
    EXPECT_EQ(stage.error(), c.error);
  }
  // The bounds themselves are accepted: ratio 1/64 with 32 channels, and ratio 64 with one.
  EXPECT_TRUE(SincStage::create(1, 64, 32, 48000).has_value());
  EXPECT_TRUE(SincStage::create(64, 1, 1, 48000).has_value());
}

TEST(SincStage, DeliversExactlyThePlannedLength) {
  struct Case {
    u128 out, in;
    std::uint16_t channels;
    std::uint64_t frames;
  };
  const Case cases[] = {
      {160, 147, 2, 147},  {160, 147, 1, 5000}, {1, 2, 2, 3},     {1, 4, 3, 4097},
      {80, 147, 2, 1024},  {2, 1, 1, 2049},     {1, 64, 1, 100},  {64, 1, 2, 1500},
      {147, 160, 5, 3001}, {64, 1, 32, 1100},
  };
  for (const Case& c : cases) {
    SincStage stage = make(c.out, c.in, c.channels, c.frames);
    std::vector<double> input(c.frames * c.channels, 0.25);
    std::vector<double> out = convert(stage, input);
    EXPECT_EQ(out.size(), stage.output_frames() * c.channels);
    EXPECT_EQ(stage.delivered(), *scaled_frames(c.frames, c.out, c.in));
    // Done: every further call is refused.
    auto after = stage.process({});
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), SincError::Invalid);
  }
}

TEST(SincStage, RefusedCallsLeaveTheStageUsable) {
  SincStage stage = make(160, 147, 2, 5000);
  std::vector<double> block(1024 * 2, 0.5);
  std::vector<double> short_block(1023 * 2, 0.5);
  // 1023 frames fall short of the 1024 required while input remains.
  auto wrong = stage.process(short_block);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), SincError::Invalid);
  // No input has been fed yet, so an empty span is the wrong size, not a flush.
  EXPECT_FALSE(stage.process({}).has_value());  // input remains: no flush yet
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    std::vector<double> poisoned = block;
    // A single bad sample anywhere fails the input check before the stage changes.
    poisoned[777] = bad;
    auto refused = stage.process(poisoned);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), SincError::Invalid);
  }
  // The same stage then accepts a good block, so the earlier refusals changed no state.
  EXPECT_TRUE(stage.process(block).has_value());
  // convert counts from 0 on its own vector, so it is handed only the 3976 frames still to feed.
  convert(stage, std::vector<double>((5000 - 1024) * 2, 0.5));
  EXPECT_EQ(stage.delivered(), stage.output_frames());
}

// Finite input whose filtered values pass the largest double makes a
// non-finite output: the call is refused and the stage stays failed, so even a
// correct call is refused after it.
TEST(SincStage, NonFiniteOutputFailsTheStage) {
  struct Case {
    u128 out, in;
    std::uint16_t channels;
  };
  const Case cases[] = {{160, 147, 1}, {160, 147, 2}, {1, 2, 2}, {2, 1, 3}};
  for (const Case& c : cases) {
    const std::uint64_t frames = 5000;
    // A step from the silent history to the largest double overshoots it.
    const std::vector<double> input(frames * c.channels, std::numeric_limits<double>::max());
    SincStage stage = make(c.out, c.in, c.channels, frames);
    const auto block = std::span(input).first(1024 * c.channels);
    // With every sample at the largest double, the first block already gives a non-finite output.
    auto first = stage.process(block);
    ASSERT_FALSE(first.has_value()) << "channels " << c.channels;
    EXPECT_EQ(first.error(), SincError::Invalid);
    const std::vector<double> quiet(1024 * c.channels, 0.0);
    // A valid block of silence is still refused, because failed_ stays set.
    auto after = stage.process(quiet);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), SincError::Invalid);
  }
}

// The converter written out plainly, one channel at a time, with four dot
// products per output frame: filter bank, first position, block sizes, the
// delay dropped and the tail cut at the planned length.
std::vector<double> plain_conversion(u128 out, u128 in, std::size_t channels,
                                     const std::vector<double>& input, std::uint64_t wanted) {
  const double ratio = static_cast<double>(out) / static_cast<double>(in);
  // Same tap count as SincStage::create: ceil(512 × in ÷ out), at least 512, rounded up to a
  // multiple of 8.
  u128 taps = (in * 512 + out - 1) / out;
  taps = (std::max<u128>(taps, 512) + 7) / 8 * 8;
  const auto L = static_cast<std::size_t>(taps);
  const float cutoff = ratio >= 1 ? 0.95f : 0.95f * static_cast<float>(ratio);
  // The prototype filter is sampled 64 times per tap, once for each phase.
  const std::size_t n = 64 * L;
  const double pi = std::numbers::pi;
  std::vector<double> y(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * pi * double(i) / double(n);
    // A four-term cosine window, which is squared when y is formed below.
    const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                     0.01168 * std::cos(3 * a);
    // The sinc argument, centred at n ÷ 2 and scaled by the cutoff over 64 samples per input
    // frame.
    const double x = (double(i) - double(n / 2)) * double(cutoff) / 64;
    y[i] = w * w * (x == 0 ? 1.0 : std::sin(pi * x) / (pi * x));
    total += y[i];
  }
  std::vector<std::vector<double>> table(64, std::vector<double>(L));
  for (std::size_t p = 0; p < 64; ++p) {
    // Phase p takes every 64th prototype sample, starting at 63 − p; dividing by total ÷ 64 makes
    // all 64 phases together sum to 64, so each phase averages unit gain.
    for (std::size_t j = 0; j < L; ++j) table[p][j] = y[64 * j + 63 - p] / (total / 64);
  }
  // Output frames dropped at the start, floor(ratio × L ÷ 2): 160 ÷ 147 with L = 512 gives 278,
  // and 1 ÷ 2 with L = 1024 gives 256, the delays ParametersOfCommonRates expects.
  std::uint64_t delay = static_cast<std::uint64_t>(ratio * double(L) / 2);
  const double step = 1 / ratio;
  // Starting input position, measured from the current block; after delay + 1 steps it reaches −(L
  // ÷ 2 − 1 + 1/64), the position of the first delivered frame.
  double last = -(double(L / 2) - 1 + 1.0 / 64) - (double(delay) + 1) / ratio;
  const std::size_t frames = input.size() / channels;
  // Each channel keeps 2L + 1024 frames; every block shifts the window left by 1024 and writes the
  // new frames from offset 2L.
  std::vector<std::vector<double>> history(channels, std::vector<double>(2 * L + 1024));
  std::vector<double> result;
  std::uint64_t delivered = 0;
  for (std::size_t fed = 0; delivered < wanted; fed += 1024) {
    // Counts the output steps from last that stay below 1024 − (L + 1), so every dot product stays
    // inside the history.
    const auto made = static_cast<std::size_t>(std::floor((1024.0 - double(L + 1) - last) / step));
    for (std::size_t c = 0; c < channels; ++c) {
      std::vector<double>& h = history[c];
      std::copy(h.begin() + 1024, h.end(), h.begin());
      for (std::size_t f = 0; f < 1024; ++f) {
        // Frames past the end of the input are silence, matching the stage's zero padding.
        h[2 * L + f] = fed + f < frames ? input[(fed + f) * channels + c] : 0.0;
      }
    }
    for (std::size_t m = 0; m < made; ++m) {
      last += step;
      // i is the whole input frame, q the phase among 64, and x the fraction between phase q and q
      // + 1.
      const double i = std::floor(last);
      const auto q = static_cast<long>(std::floor((last - i) * 64));
      const double x = last * 64 - std::floor(last * 64);
      std::vector<double> frame(channels);
      for (std::size_t c = 0; c < channels; ++c) {
        double v[4];
        for (long a = 0; a < 4; ++a) {
          // Uses phases q − 1 to q + 2; a phase outside 0–63 wraps onto the neighbouring input
          // frame.
          long phase = q - 1 + a;
          auto k = static_cast<long>(i);
          if (phase < 0) phase += 64, k -= 1;
          if (phase >= 64) phase -= 64, k += 1;
          v[a] = 0;
          for (std::size_t j = 0; j < L; ++j) v[a] += table[phase][j] * history[c][k + 2 * L + j];
        }
        // A cubic through v[0..3] at −1, 0, 1 and 2, equal to v[1] at x = 0 and to v[2] at x = 1.
        frame[c] = v[1] + x * (-v[0] / 3 - v[1] / 2 + v[2] - v[3] / 6) +
                   x * x * ((v[0] + v[2]) / 2 - v[1]) +
                   x * x * x * ((v[3] - v[0]) / 6 + (v[1] - v[2]) / 2);
      }
      if (delay > 0) {
        --delay;
      } else if (delivered < wanted) {
        result.insert(result.end(), frame.begin(), frame.end());
        ++delivered;
      }
    }
    // Rebases the position onto the start of the next block.
    last -= 1024;
  }
  return result;
}

TEST(SincStage, FollowsThePlainConversion) {
  struct Case {
    u128 out, in;
    std::uint16_t channels;
    std::uint64_t frames;
  };
  const Case cases[] = {{160, 147, 1, 2500}, {160, 147, 2, 2100}, {1, 2, 3, 2500},
                        {3, 1, 2, 1100},     {147, 160, 4, 1500}};
  for (const Case& c : cases) {
    std::vector<double> input(c.frames * c.channels);
    std::uint64_t seed = 99;
    for (double& v : input) {
      // A linear congruential generator with a fixed seed; seed >> 11 keeps 53 bits, and dividing
      // by 2^53 maps them to [0, 1), then shifted to [−0.5, 0.5).
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      v = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
    SincStage stage = make(c.out, c.in, c.channels, c.frames);
    const std::vector<double> ours = convert(stage, input);
    const std::vector<double> plain =
        plain_conversion(c.out, c.in, c.channels, input, stage.output_frames());
    ASSERT_EQ(ours.size(), plain.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - plain[i]));
    // Both sides run the same arithmetic in different orders, so only rounding differences are
    // allowed.
    EXPECT_LT(worst, 1e-13) << "channels " << c.channels;
  }
}

// Converts a sine and compares it with the same sine generated at the output
// rate: no delay, and the error far below -100 dB away from the two ends.
double sine_error_db(u128 out_rate, u128 in_rate, double freq, std::uint16_t channels,
                     std::optional<velmar::Backend> backend = std::nullopt) {
  // Half a second of input: in_rate ÷ 2 frames.
  const std::uint64_t frames = static_cast<std::uint64_t>(in_rate) / 2;  // half a second
  const double amp = 0.5;
  std::vector<double> input(frames * channels);
  for (std::uint64_t n = 0; n < frames; ++n) {
    for (std::size_t c = 0; c < channels; ++c) {
      // Each channel gets its own phase offset, so swapped or mixed channels would show up as
      // error.
      const double phase = 0.3 + 0.7 * static_cast<double>(c);
      input[n * channels + c] =
          amp * std::sin(2 * std::numbers::pi * freq * n / static_cast<double>(in_rate) + phase);
    }
  }
  SincStage stage = make(out_rate, in_rate, channels, frames, backend);
  std::vector<double> out = convert(stage, input);
  const std::uint64_t out_frames = stage.output_frames();
  // Skips sinc_len output frames at each end, where the filter reaches past the signal's edges.
  const std::uint64_t margin = stage.sinc_len();
  double worst = 0.0;
  for (std::uint64_t k = margin; k + margin < out_frames; ++k) {
    for (std::size_t c = 0; c < channels; ++c) {
      const double phase = 0.3 + 0.7 * static_cast<double>(c);
      const double want =
          amp * std::sin(2 * std::numbers::pi * freq * k / static_cast<double>(out_rate) + phase);
      worst = std::max(worst, std::abs(out[k * channels + c] - want));
    }
  }
  // Worst error in dB, relative to the amplitude of 0.5.
  return 20 * std::log10(worst / amp);
}

TEST(SincStage, SineLinesUpWithTheSineAtTheOutputRate) {
  for (double freq : {100.0, 1000.0, 7777.0, 15000.0, 19000.0}) {
    for (std::uint16_t channels : {1, 2}) {
      const double from_44 = sine_error_db(48000, 44100, freq, channels);
      const double from_96 = sine_error_db(48000, 96000, freq, channels);
      const double from_192 = sine_error_db(48000, 192000, freq, channels);
      EXPECT_LT(from_44, -120.0) << freq << " Hz from 44,100, channels " << channels;
      EXPECT_LT(from_96, -120.0) << freq << " Hz from 96,000, channels " << channels;
      EXPECT_LT(from_192, -120.0) << freq << " Hz from 192,000, channels " << channels;
      // Prints the measured levels alongside the pass or fail, for inspection.
      std::printf("%7.0f Hz, %u channels: error from 44,100 %.1f dB, 96,000 %.1f dB, 192,000 %.1f dB\n",
                  freq, channels, from_44, from_96, from_192);
    }
  }
}

}  // namespace

namespace {

// Content above the output's Nyquist frequency is removed, not folded back.
TEST(SincStage, ToneAboveTheOutputNyquistDisappears) {
  for (auto [in_rate, freq] : {std::pair<std::uint64_t, double>{96000, 30000.0}, {192000, 70000.0}}) {
    const std::uint64_t frames = in_rate / 2;
    std::vector<double> input(frames * 2);
    for (std::uint64_t n = 0; n < frames; ++n) {
      input[2 * n] = input[2 * n + 1] = 0.5 * std::sin(2 * std::numbers::pi * freq * n / in_rate);
    }
    // Uses the reduced ratio 1 ÷ 2 or 1 ÷ 4, so 30000 Hz and 70000 Hz both lie above the 24000 Hz
    // output Nyquist.
    SincStage stage = make(1, in_rate / 48000, 2, frames);
    const std::vector<double> out = convert(stage, input);
    double worst = 0.0;
    // Indices count interleaved samples, so 2 × sinc_len trims sinc_len two-channel frames at each
    // end.
    for (std::size_t i = 2 * stage.sinc_len(); i + 2 * stage.sinc_len() < out.size(); ++i) {
      worst = std::max(worst, std::abs(out[i]));
    }
    std::printf("%.0f Hz from %llu: %.1f dB\n", freq, static_cast<unsigned long long>(in_rate),
                20 * std::log10(worst / 0.5));
    EXPECT_LT(20 * std::log10(worst / 0.5), -120.0) << freq << " Hz from " << in_rate;
  }
}

// Every backend the processor runs, forced one after the other, follows the
// plain conversion within rounding, for one channel (four dot products) and
// for several (the combined kernel, made and used at once, made for two
// frames at once, or stored and shared).
TEST(SincStage, EveryBackendFollowsThePlainConversion) {
  const std::vector<velmar::Backend> backends = velmar::supported_backends();
  ASSERT_FALSE(backends.empty());
  // supported_backends lists the detected backend first.
  EXPECT_EQ(backends.front(), velmar::detect_backend());
  struct Case {
    u128 out, in;
    std::uint16_t channels;
  };
  const Case cases[] = {{160, 147, 1}, {160, 147, 2}, {1, 2, 3}, {2, 1, 2}, {80, 147, 1}, {1, 4, 2}};
  for (const Case& c : cases) {
    const std::uint64_t frames = 6000;
    std::vector<double> input(frames * c.channels);
    std::uint64_t seed = 12345;
    for (double& v : input) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      v = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
    std::vector<double> plain;
    for (velmar::Backend backend : backends) {
      SincStage stage = make(c.out, c.in, c.channels, frames, backend);
      // Checks that the forced backend actually reached the inner converter.
      EXPECT_EQ(stage.converter().inner().backend(), backend);
      const std::vector<double> ours = convert(stage, input);
      // The plain result is computed once per case and reused for every backend.
      if (plain.empty()) plain = plain_conversion(c.out, c.in, c.channels, input, stage.output_frames());
      ASSERT_EQ(ours.size(), plain.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - plain[i]));
      std::printf("%u channels, ratio %g, %s: worst %.3g\n", unsigned{c.channels},
                  double(c.out) / double(c.in), velmar::backend_name(backend).data(), worst);
      EXPECT_LT(worst, 1e-13) << "channels " << c.channels << " backend "
                              << velmar::backend_name(backend);
    }
  }
}

// A backend that is not one target the processor runs is refused: none, two
// at once, a bit no target has, another architecture's.
TEST(SincStage, RefusesABackendTheProcessorLacks) {
  // A target from the other architecture than the one being built for.
  const std::int64_t foreign = HWY_ARCH_X86 ? HWY_NEON : HWY_AVX3;
  const std::int64_t targets[] = {0, -1, 1, HWY_AVX2 | HWY_SSE4, foreign};
  for (std::int64_t target : targets) {
    const auto stage = SincStage::create(1, 2, 2, 100, velmar::Backend{target});
    ASSERT_FALSE(stage.has_value()) << target;
    EXPECT_EQ(stage.error(), SincError::Invalid);
  }
}

// A channel converted alone (four dot products joined by the cubic) and the
// same channel among others (the combined kernel) agree within rounding.
TEST(SincStage, CombinedKernelMatchesFourDotProducts) {
  // 64 / 1 hands long runs of frames that share a kernel, cut into pieces.
  for (auto [out, in] : {std::pair<u128, u128>{160, 147}, {1, 2}, {3, 1}, {1, 4}, {64, 1}}) {
    const std::uint64_t frames = 5000;
    std::vector<double> mono(frames);
    for (std::uint64_t n = 0; n < frames; ++n) mono[n] = std::sin(0.37 * n) * std::cos(0.011 * n);
    // The one-channel run is the reference that each multichannel run is compared against.
    SincStage one = make(out, in, 1, frames);
    const std::vector<double> a = convert(one, mono);
    // Channel c carries the mono signal scaled by (c + 1) / channels.
    for (std::uint16_t channels : {2, 3, 9}) {
      std::vector<double> many(frames * channels);
      for (std::uint64_t n = 0; n < frames; ++n) {
        for (std::size_t c = 0; c < channels; ++c) {
          many[n * channels + c] = mono[n] * double(c + 1) / channels;
        }
      }
      SincStage stage = make(out, in, channels, frames);
      const std::vector<double> b = convert(stage, many);
      ASSERT_EQ(a.size() * channels, b.size());
      double worst = 0.0;
      for (std::size_t k = 0; k < a.size(); ++k) {
        for (std::size_t c = 0; c < channels; ++c) {
          // Because conversion is linear, scaling the mono output by the same factor predicts each
          // channel.
          worst = std::max(worst, std::abs(a[k] * double(c + 1) / channels - b[k * channels + c]));
        }
      }
      EXPECT_LT(worst, 1e-12) << "channels " << channels;
    }
  }
}

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/sinc-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in name with a new unique directory and returns name.
    path = ::mkdtemp(name);
  }
  // Removes the directory together with the raw files written into it.
  ~TempDir() { std::filesystem::remove_all(path); }
};

void write_raw(const std::string& path, const std::vector<double>& samples) {
  std::ofstream f(path, std::ios::binary);
  // Raw doubles in memory byte order with no header, read back by sox as -t f64.
  f.write(reinterpret_cast<const char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(double)));
}

std::vector<double> read_raw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A trailing partial double is dropped by the integer division.
  std::vector<double> samples(bytes.size() / sizeof(double));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(double));
  return samples;
}

// sox's very-high-quality rate converter, run on the same input, lines up
// with our output and with the analytic sine.
TEST(SincStage, AgreesWithSoxVeryHighQuality) {
  // std::system returns nonzero when sox cannot be run, and the test is then skipped.
  if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sox";
  TempDir dir;
  for (std::uint64_t in_rate : {44100u, 96000u}) {
    const std::uint64_t frames = in_rate;  // one second
    auto signal = [](double t) {
      return 0.4 * std::sin(2 * std::numbers::pi * 1000.0 * t + 0.2) +
             0.3 * std::sin(2 * std::numbers::pi * 15000.0 * t + 1.1);
    };
    std::vector<double> input(frames);
    for (std::uint64_t n = 0; n < frames; ++n) input[n] = signal(double(n) / double(in_rate));
    const std::string in_path = dir.path + "/in.f64";
    const std::string out_path = dir.path + "/out.f64";
    write_raw(in_path, input);
    const std::string cmd = "sox -t f64 -r " + std::to_string(in_rate) + " -c 1 " + in_path +
                            " -t f64 " + out_path + " rate -v 48000";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<double> theirs = read_raw(out_path);

    // Reduces 48000 ÷ in_rate to lowest terms: 160 ÷ 147 from 44100, and 1 ÷ 2 from 96000.
    const std::uint64_t g = std::gcd<std::uint64_t>(48000, in_rate);
    SincStage stage = make(48000 / g, in_rate / g, 1, frames);
    const std::vector<double> ours = convert(stage, input);
    EXPECT_EQ(theirs.size(), ours.size());

    // Skips 4096 frames at each end before comparing.
    const std::size_t margin = 4096;
    double ours_err = 0.0, theirs_err = 0.0, between = 0.0;
    for (std::size_t k = margin; k + margin < std::min(ours.size(), theirs.size()); ++k) {
      const double want = signal(double(k) / 48000.0);
      ours_err = std::max(ours_err, std::abs(ours[k] - want));
      theirs_err = std::max(theirs_err, std::abs(theirs[k] - want));
      between = std::max(between, std::abs(ours[k] - theirs[k]));
    }
    // Errors in dB relative to 0.7, the sum of the two tones' amplitudes.
    const auto db = [](double e) { return 20 * std::log10(e / 0.7); };
    std::printf("from %llu Hz: ours %.1f dB, sox %.1f dB, ours vs sox %.1f dB\n",
                static_cast<unsigned long long>(in_rate), db(ours_err), db(theirs_err),
                db(between));
    EXPECT_LT(db(ours_err), -120.0);
    EXPECT_LT(db(between), -100.0);
  }
}

}  // namespace
