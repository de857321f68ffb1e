/*
 * Tests of the pyramid's build and range query through the fake provider, and of the wire
 * encoding. A ramp checks how many entries each level holds and the byte size, and random samples
 * check every range against a brute-force scan of the blocks it touches. Other cases cover empty
 * ranges, all-not-a-number blocks, providers that give too much, fail or end early, and how bins
 * scale to sixteen-bit values.
 */
#include "host/protocol/reel/peaks.hpp"
#include "host/protocol/reel/testing/fake_sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace pyramid_test {

namespace {

using namespace tessal_host::protocol::reel;
namespace reel = tessal_host::protocol::reel;
using peaks::Extent;
using peaks::Pyramid;
using reel::testing::FakeProvider;
using reel::testing::FakeReads;

tessal_reel::SourceVersion version(std::uint64_t frames, std::uint16_t channels = 2) {
    // Always id 1 at 48 kHz; `make` is dereferenced without a check.
    return *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1), {}, 48'000, channels, frames);
}

Pyramid built(std::uint64_t frames, std::function<double(std::uint64_t, std::uint16_t)> sample,
              std::uint16_t channels = 2) {
    auto reads = std::make_shared<FakeReads>();
    reads->sample = std::move(sample);
    FakeProvider provider(reads);
    // On a failed build the expectation fails and an empty pyramid comes back, so the test goes on
    // without dereferencing an error.
    auto p = peaks::build(provider, version(frames, channels));
    EXPECT_TRUE(p.has_value());
    return p.value_or(Pyramid{});
}

std::vector<std::size_t> entries_per_level(const Pyramid& p) {
    std::vector<std::size_t> out;
    // Entries per channel at each level, level 0 first.
    for (const auto& l : p.levels) out.push_back(l.min.size() / p.channels);
    return out;
}

TEST(Pyramid, LevelsMergeFourEntriesUpToOne) {
    // Channel 0 rises and channel 1 falls, so the minimum of channel 1 lies at the last frame.
    const auto ramp = [](std::uint64_t f, std::uint16_t c) { return c == 0 ? f * 0.001 : -(f * 0.001); };
    EXPECT_EQ(entries_per_level(built(32, ramp)), (std::vector<std::size_t>{1}));
    EXPECT_EQ(entries_per_level(built(1, ramp)), (std::vector<std::size_t>{1}));
    EXPECT_EQ(entries_per_level(built(33, ramp)), (std::vector<std::size_t>{2, 1}));
    // 544 frames make 17 blocks; rounding up by fours gives 5, 2 and 1.
    EXPECT_EQ(entries_per_level(built(32 * 17, ramp)), (std::vector<std::size_t>{17, 5, 2, 1}));
    const Pyramid p = built(32 * 17, ramp);
    EXPECT_EQ(p.levels[1].block_frames, 128u);
    // 4 bytes × 2 channels × 2 vectors × 25 entries.
    EXPECT_EQ(p.size(), 4u * 2 * 2 * (17 + 5 + 2 + 1));
    // The whole range is the top entry.
    const Extent whole = p.extent(1, 0, p.frames);
    EXPECT_EQ(whole.min, p.levels.back().min[1]);
    EXPECT_EQ(whole.max, p.levels.back().max[1]);
    // The last frame is 543, so channel 1 bottoms out at −0.543.
    EXPECT_FLOAT_EQ(whole.min, -(543 * 0.001));
}

TEST(Pyramid, EmptyRangesAndAllNotANumberBlocks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Block 0 is all not-a-number, so its level-0 entry keeps its infinities.
    const Pyramid p = built(100, [&](std::uint64_t f, std::uint16_t) { return f < 32 ? nan : 0.25; });
    // A start past the end, a zero-length range, a channel past the last, and the all-not-a-number
    // block.
    for (const Extent e : {p.extent(0, 100, 200), p.extent(0, 40, 40), p.extent(2, 0, 100), p.extent(0, 0, 32)})
        EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(p.levels[0].min[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.levels[0].max[0], -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(p.extent(0, 0, 100).max, 0.25f);
    // Frames 10 to 20 are answered by block 0, frames 0 to 31.
    const Pyramid ramp = built(1000, [](std::uint64_t f, std::uint16_t) { return static_cast<double>(f); });
    // Frames 10 to 20 lie inside block 0, so the answer is that block's 0 to 31.
    const Extent e = ramp.extent(0, 10, 20);
    EXPECT_EQ(e.min, 0.0);
    EXPECT_EQ(e.max, 31.0);
}

// Every range answers the extent of the whole blocks it touches.
TEST(Pyramid, AnyRangeEqualsTheBlocksItTouches) {
    // A fixed seed makes a failing range reproducible from the printed bounds.
    std::mt19937_64 random(20260317);
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    // 6161 frames make 193 level-0 blocks, the last partial, so merged entries fall unevenly at
    // every level.
    const std::uint64_t frames = 32 * 4 * 4 * 4 * 3 + 17;
    std::vector<double> samples(frames * 2);
    for (auto& v : samples) v = value(random);
    const Pyramid p = built(frames, [&](std::uint64_t f, std::uint16_t c) { return samples[2 * f + c]; });
    // Positions up to 40 frames past the end exercise the clamp.
    std::uniform_int_distribution<std::uint64_t> at(0, frames + 40);
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t a = at(random), b = at(random);
        if (a > b) std::swap(a, b);
        const std::uint16_t c = i % 2;
        Extent want = Extent::empty();
        const std::uint64_t end = std::min(b, frames);
        if (a < end)
            for (std::uint64_t f = a / 32 * 32; f < std::min((end + 31) / 32 * 32, frames); ++f) {
                const double v = static_cast<float>(samples[2 * f + c]);
                want.min = std::min(want.min, v);
                want.max = std::max(want.max, v);
            }
        const Extent got = p.extent(c, a, b);
        ASSERT_EQ(got.min, want.min) << a << ".." << b;
        ASSERT_EQ(got.max, want.max) << a << ".." << b;
    }
}

TEST(Pyramid, AProviderThatGivesTooMuchNeverWritesPastLevelZero) {
    // 66,536 frames, so the build takes one full read and a second of 1,000 frames.
    const std::uint64_t frames = 65'536 + 1'000;
    auto reads = std::make_shared<FakeReads>();
    // Frame 66,536, the version's end, and every frame after it read 0.9, so a maximum of 0.5
    // shows no frame past the version reached level 0.
    reads->sample = [](std::uint64_t f, std::uint16_t) { return f < 66'536 ? 0.5 : 0.9; };
    reads->surplus = 5'000;
    FakeProvider provider(reads);
    auto p = peaks::build(provider, version(frames));
    ASSERT_TRUE(p.has_value());
    // Asked for the frames left, never past the version's end.
    EXPECT_EQ(reads->asked, (std::vector<std::uint64_t>{65'536, 1'000}));
    EXPECT_EQ(p->levels[0].min.size(), ((frames + 31) / 32) * 2);
    EXPECT_EQ(p->extent(0, 0, frames).max, 0.5f);
}

TEST(Pyramid, AReadThatFailsOrEndsEarlyEndsTheBuild) {
    auto failing = std::make_shared<FakeReads>();
    failing->failure = peaks::SourceError{tessal_render::sources::source_error::ContentChanged{}};
    FakeProvider a(failing);
    // The provider's error comes back unchanged.
    EXPECT_EQ(peaks::build(a, version(100)).error(), *failing->failure);

    // A version longer than its provider's audio: Ended at the first frame not read.
    struct Short final : tessal_render::sources::SourceProvider {
        std::expected<std::uint64_t, peaks::SourceError> read(const tessal_reel::SourceVersion&, std::uint64_t start,
                                                              std::uint64_t count, std::vector<double>& out) override {
            // Reads stop at frame 70,000. The second read asks for 34,464 frames from 65,536 and
            // gets 4,464, so the third gets 0 at 70,000.
            const std::uint64_t n = start >= 70'000 ? 0 : std::min<std::uint64_t>(count, 70'000 - start);
            out.insert(out.end(), 2 * n, 0.1);
            return n;
        }
    } b;
    EXPECT_EQ(peaks::build(b, version(100'000)).error(),
              peaks::SourceError{tessal_render::sources::source_error::Ended{70'000}});
}

TEST(Pyramid, EncodingScalesToSixteenBitsAndFlagsOvers) {
    // Values go left min, left max, right min, right max per bin. Full scale 1.0 maps to 32767 and
    // values beyond clamp to −32768 or 32767, with min rounded down and max up: 0.3 gives 9830 and
    // 9831, and 0.25 gives 8192.
    const auto e = [](double lo, double hi) { return Extent{lo, hi}; };
    const auto peaks = peaks::encode(5, 9,
                                     {{e(-0.5, 0.5), e(-1.0, 1.0)},
                                      {e(-1.5, 0.25), Extent::empty()},
                                      {e(0.3f, 0.3f), e(-2.0, 1.2)}});
    EXPECT_EQ(peaks.start, 5u);
    EXPECT_EQ(peaks.end, 9u);
    EXPECT_EQ(peaks.bins, 3u);
    EXPECT_EQ(peaks.values, (std::vector<std::int32_t>{-16384, 16384, -32767, 32767, -32768, 8192, 0, 0, 9830, 9831,
                                                       -32768, 32767}));
    // The first bin, within full scale, has flag 0; each of the other two has a side beyond it and
    // a nonzero flag, and an empty side writes 0, 0.
    EXPECT_EQ(peaks.flags, (std::vector<std::uint8_t>{0, 1, 2}));
}

}  // namespace

}  // namespace pyramid_test
