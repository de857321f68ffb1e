/*
 * Tests frame levels, exact loud stretches and bin grouping on in-memory audio. MemoryReader
 * serves interleaved samples and records every frame count asked of it. Its switches make a read
 * fail, report too much, lose a sample or stop short, so each refusal of loud can be triggered
 * alone. Expected sounds are worked out from bins of 48 or 8 frames.
 */
#include "media/suggest/analyze.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace suggest_analyze_test {

namespace {

using namespace tessal_media::suggest::analyze;
using Kind = AnalyzeError::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An in-memory source that records the reads asked of it.
class MemoryReader : public FrameReader {
 public:
  MemoryReader(std::vector<double> samples, std::uint16_t channels)
      : samples_(std::move(samples)), channels_(channels) {}

  std::optional<std::uint64_t> read(std::uint64_t first, std::uint64_t frames,
                                    std::vector<double>& out) override {
    // The count is recorded before any switch applies, so failed reads are counted too.
    asked.push_back(frames);
    if (fail) return std::nullopt;
    const std::uint64_t total = samples_.size() / channels_;
    // A read from or past the end gives zero frames.
    std::uint64_t n = first >= total ? 0 : std::min(frames, total - first);
    if (cap) n = std::min(n, *cap);
    out.assign(samples_.begin() + first * channels_, samples_.begin() + (first + n) * channels_);
    // extra reports one frame more than it served.
    if (extra) return n + 1;
    // drop_sample keeps the reported count but loses the last sample.
    if (drop_sample && !out.empty()) out.pop_back();
    return n;
  }

  std::vector<std::uint64_t> asked;
  bool fail = false;
  bool extra = false;
  bool drop_sample = false;
  std::optional<std::uint64_t> cap;

 private:
  std::vector<double> samples_;
  std::uint16_t channels_;
};

// Builds two interleaved channels at 48 kHz with 48-frame bins, measuring both channels unless
// told otherwise.
Source stereo(std::uint64_t frames, std::vector<std::uint16_t> channels = {0, 1}) {
  return Source{std::move(channels), frames, 48000, 2, 48};
}

TEST(Peak, LargestChosenMagnitudeSkippingNaN) {
  const double frame[] = {-0.5, 0.25};
  EXPECT_EQ(stereo(1).peak(frame), 0.5);
  const double with_nan[] = {kNaN, 0.25};
  EXPECT_EQ(stereo(1).peak(with_nan), 0.25);
  EXPECT_EQ(stereo(1, {}).peak(frame), 0.0);
  EXPECT_EQ(stereo(1, {1}).peak(frame), 0.25);
  // Channel 7 lies beyond the frame and adds nothing.
  EXPECT_EQ(stereo(1, {1, 7}).peak(frame), 0.25);
  const double both_nan[] = {kNaN, kNaN};
  EXPECT_EQ(stereo(1).peak(both_nan), 0.0);
}

// 3,000 frames, loud only on channel 1 from 1,500 to 1,519.
std::vector<double> burst() {
  // The quiet samples are 0.01, well under the 0.5 thresholds used below.
  std::vector<double> s(3000 * 2, 0.01);
  for (int f = 1500; f < 1520; ++f) s[2 * f + 1] = -0.8;
  return s;
}

TEST(Loud, FindsTheExactLoudFrames) {
  MemoryReader reader(burst(), 2);
  auto sound = stereo(3000).loud(reader, 0, 3000, 0.5);
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(*sound, (Sound{1500, 1520}));
  // The frame counts asked are the 1,024-frame chunks: 1,024, 1,024, then 952.
  EXPECT_EQ(reader.asked, (std::vector<std::uint64_t>{1024, 1024, 952}));

  // Short reads are followed from where they stopped.
  MemoryReader slow(burst(), 2);
  // With 700 frames per read starting at 1,000, reads end at 1,700 and 2,400, leaving 600 to ask.
  slow.cap = 700;
  EXPECT_EQ(stereo(3000).loud(slow, 1000, 3000, 0.5), (Sound{1500, 1520}));
  EXPECT_EQ(slow.asked, (std::vector<std::uint64_t>{1024, 1024, 600}));

  // A chosen channel that stays quiet finds nothing; the threshold itself is loud.
  MemoryReader left(burst(), 2);
  EXPECT_EQ(stereo(3000, {0}).loud(left, 0, 3000, 0.5),
            std::unexpected(AnalyzeError{Kind::ChangedWhileReading}));
  MemoryReader exact(burst(), 2);
  // |-0.8| equals the threshold 0.8 and counts as loud; starting at 1,510 cuts the burst there.
  EXPECT_EQ(stereo(3000).loud(exact, 1510, 3000, 0.8), (Sound{1510, 1520}));
}

TEST(Loud, RefusesWhatItCannotMeasure) {
  struct Case {
    const char* what;
    std::uint64_t start, end;
    std::vector<double> samples;
    void (*setup)(MemoryReader&);
    Kind kind;
  };
  std::vector<double> inf_quiet_channel = burst();
  // Frame 2,500 of channel 0 is infinite, while only channel 1 is chosen.
  inf_quiet_channel[2 * 2500] = kInf;
  std::vector<double> nan_sample = burst();
  nan_sample[2 * 10 + 1] = kNaN;
  // In the no-frames case, the first read serves frames 2,990 to 2,999, and the next one, at the
  // source's end, serves none.
  const Case cases[] = {
      {"empty stretch", 5, 5, burst(), nullptr, Kind::ChangedWhileReading},
      {"never loud", 0, 1400, burst(), nullptr, Kind::ChangedWhileReading},
      {"infinite in an unchosen channel", 0, 3000, inf_quiet_channel, nullptr, Kind::NotFinite},
      {"NaN", 0, 3000, nan_sample, nullptr, Kind::NotFinite},
      {"failed read", 0, 3000, burst(), [](MemoryReader& r) { r.fail = true; }, Kind::Read},
      {"no frames", 2990, 3100, burst(), nullptr, Kind::Read},
      {"more than asked", 0, 3000, burst(), [](MemoryReader& r) { r.extra = true; }, Kind::Read},
      {"wrong sample count", 0, 3000, burst(), [](MemoryReader& r) { r.drop_sample = true; },
       Kind::Read},
  };
  for (const Case& c : cases) {
    MemoryReader reader(c.samples, 2);
    if (c.setup) c.setup(reader);
    // Every case measures channel 1 only.
    auto got = stereo(3000, {1}).loud(reader, c.start, c.end, 0.5);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
  }
}

// Bin levels of `bins` bins, loud (1.0) in the given closed ranges.
std::vector<double> levels(std::size_t bins, std::vector<std::pair<int, int>> loud) {
  std::vector<double> v(bins, 0.001);
  for (auto [a, b] : loud) {
    for (int k = a; k <= b; ++k) v[k] = 1.0;
  }
  return v;
}

TEST(Runs, GroupsLoudBinsIntoSounds) {
  // Mono, 2,000 frames and 48-frame bins, checked below with a gap of 480.
  const Source source{{0}, 2000, 48000, 1, 48};
  const std::size_t bins = 42;  // the last bin ends at frame 2,000
  struct Case {
    std::vector<std::pair<int, int>> loud;
    std::vector<Sound> sounds;
  };
  const Case cases[] = {
      {{{0, 9}, {15, 20}}, {{0, 1008}}},                   // pause of 240 < gap
      {{{0, 9}, {25, 30}}, {{0, 480}, {1200, 1488}}},       // pause of 720 >= gap
      {{{0, 41}}, {}},                                      // the whole source
      {{}, {}},                                             // silence
      {{{3, 3}, {41, 41}}, {{144, 192}, {1968, 2000}}},     // short last bin
      {{{0, 0}, {10, 10}}, {{0, 528}}},                     // pause of 432 < gap
      {{{0, 0}, {11, 11}}, {{0, 48}, {528, 576}}},          // pause exactly the gap
  };
  for (const Case& c : cases) {
    auto got = runs(levels(bins, c.loud), source, 480, 0.5);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.sounds);
  }
  // A level equal to the threshold is loud.
  std::vector<double> at_threshold(bins, 0.0);
  at_threshold[5] = 0.5;
  // Bin 5 spans frames 240 to 288.
  EXPECT_EQ(runs(at_threshold, source, 480, 0.5), (std::vector<Sound>{{240, 288}}));
}

TEST(Runs, AtMost256Sounds) {
  for (std::size_t count : {256u, 257u}) {
    // Every other bin is loud, so each pause is one 8-frame bin, exactly the gap, and each loud
    // bin becomes its own sound.
    const std::size_t bins = count * 2;
    std::vector<double> lv(bins, 0.0);
    for (std::size_t s = 0; s < count; ++s) lv[2 * s] = 1.0;
    const Source source{{0}, bins * 8, 8000, 1, 8};
    auto got = runs(lv, source, 8, 0.5);
    if (count == 256) {
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), 256u);
      EXPECT_EQ(got->back(), (Sound{(bins - 2) * 8, (bins - 1) * 8}));
    } else {
      ASSERT_FALSE(got.has_value());
      // The 257th sound fails as soon as it opens.
      EXPECT_EQ(got.error(), (AnalyzeError{Kind::TooManySounds, 256}));
      EXPECT_EQ(got.error().debug(), "TooManySounds { max: 256 }");
    }
  }
}

}  // namespace

}  // namespace suggest_analyze_test
