// Compiling revisions into render plans: merging of runs, rounding of run
// lengths and splice starts, every refusal, and the canonical encodings and
// digests that seal a plan.
#include "reel/compile.hpp"

#include <gtest/gtest.h>

#include "platform/sha256.hpp"
#include "reel/canonical.hpp"
#include "reel/testing/fixtures.hpp"

namespace tessal_reel::reel_compile_test {
namespace {

using namespace testing;
using compile::compile;

// Renders a digest as lowercase hex so the tests can compare it with the fixed digest strings
// below.
std::string hex(const plan::Digest& d) { return tessal_platform::to_hex(d); }

// Records a test failure with the refusal's text, then returns nullptr, so callers assert on the
// result before dereferencing it.
plan::SharedPlan must_compile(const ReelRevision& r, const TargetProfile& t = mg204()) {
    auto p = compile(r, t);
    if (!p) ADD_FAILURE() << p.error().text();
    return p ? *p : nullptr;
}

// Expects compile to refuse and returns the refusal so callers can compare it and its text.
CompileRefusal refusal(const ReelRevision& r, const TargetProfile& t = mg204()) {
    auto p = compile(r, t);
    EXPECT_FALSE(p.has_value());
    // If compile succeeded, EXPECT_FALSE has already failed the test; EmptyReel is returned only
    // so the function still yields a value.
    return p ? CompileRefusal(CompileRefusal::EmptyReel{}) : p.error();
}

TEST(Compile, SpliceCountLimits) {
    EXPECT_EQ(refusal(revision_of({})), CompileRefusal(CompileRefusal::EmptyReel{}));
    EXPECT_EQ(CompileRefusal(CompileRefusal::EmptyReel{}).text(), "the reel has no splices");
    std::vector<Splice> many;
    // Splice identifiers 1 to 301, each holding 10 silent frames, which is one splice over the
    // target's limit of 300.
    for (int i = 1; i <= 301; ++i) many.push_back(splice_of(i, {sil(10)}));
    auto r = refusal(revision_of(many));
    EXPECT_EQ(r, CompileRefusal(CompileRefusal::TooManySplices{301, 300}));
    EXPECT_EQ(r.text(), "301 splices exceed the target's 300");
    // Dropping the last splice leaves exactly 300, which the target accepts.
    many.pop_back();
    auto p = must_compile(revision_of(many));
    ASSERT_TRUE(p);
    // Silence merges with silence across splices.
    EXPECT_EQ(p->runs().size(), 1u);
    EXPECT_EQ(p->splices().size(), 300u);
    // Silence is not resampled here: the 300th splice starts at 299 × 10 = 2990, and the reel
    // totals 300 × 10 = 3000 frames.
    EXPECT_EQ(p->splices()[299].start, 2990u);
    EXPECT_EQ(p->frames(), 3000u);
}

TEST(Compile, ContiguousSpansMergeUnlessAFadeSeparatesThem) {
    auto v = version(1);
    // Source frames [0,100) and [100,250) of one version meet exactly, so they merge into one
    // 250-frame run; splice 2 starts 100 frames into it.
    auto p = must_compile(revision_of({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 250)})}));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->runs().size(), 1u);
    EXPECT_EQ(p->runs()[0].frames, 250u);
    EXPECT_EQ(p->splices()[0].start, 0u);
    EXPECT_EQ(p->splices()[1].start, 100u);
    EXPECT_EQ(p->splices()[1].frames, 150u);

    // A fade-out on the first span ends its run, so the second span starts a new one even though
    // the frames are contiguous.
    auto q = must_compile(
        revision_of({splice_of(1, {src(v, 0, 100, 0, std::nullopt, fade(10))}), splice_of(2, {src(v, 100, 250)})}));
    EXPECT_EQ(q->runs().size(), 2u);
    // Another gain, a gap, or a fade-in on the second also keep them apart.
    EXPECT_EQ(must_compile(revision_of({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 250, -1)})}))
                  ->runs()
                  .size(),
              2u);
    // Source frame 100 is skipped, so the spans are no longer contiguous.
    EXPECT_EQ(must_compile(revision_of({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 101, 250)})}))
                  ->runs()
                  .size(),
              2u);
    EXPECT_EQ(must_compile(revision_of({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 250, 0, fade(2))})}))
                  ->runs()
                  .size(),
              2u);
    // A merged run keeps its own fade-in and takes the last fade-out.
    auto m = must_compile(revision_of({splice_of(1, {src(v, 0, 100, 0, fade(5)), src(v, 100, 200, 0, std::nullopt, fade(7))})}));
    // Both spans sit in one splice; the fade-in belongs to the first span and the fade-out to the
    // last, so merging keeps both.
    ASSERT_EQ(m->runs().size(), 1u);
    const auto& run = std::get<plan::SourceRun>(m->runs()[0].kind);
    EXPECT_EQ(run.fade_in->frames(), 5u);
    EXPECT_EQ(run.fade_out->frames(), 7u);
}

TEST(Compile, RunLengthsRoundHalfToEven) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t frames;
        std::uint64_t out;  // 0: ZeroLengthRun
    };
    // Output frames are input frames times the run's up/down ratio, rounded half to even. At 44.1
    // kHz the ratio is 160/147, so 1 frame gives 1.09 → 1 and 147 gives 160. The 96 kHz cases
    // halve: 2 gives 1, 3 gives 1.5 → 2, 5 gives 2.5 → 2, and 1 gives 0.5 → 0, which is refused.
    // 192 kHz quarters, so 1 gives 0.25 → 0; 24 kHz doubles, so 3 gives 6.
    const Case cases[] = {
        {44'100, 1, 1}, {44'100, 147, 160}, {192'000, 1, 0}, {96'000, 2, 1},
        {96'000, 3, 2}, {96'000, 1, 0},     {96'000, 5, 2},  {24'000, 3, 6},
    };
    for (const auto& c : cases) {
        auto v = version(1, c.rate, 2, 1000);
        // The three silent frames come first, so the source span is processing run 1 and starts at
        // output frame 3; a refusal names that run and splice 4.
        auto r = revision_of({splice_of(4, {sil(3), src(v, 10, 10 + c.frames)})});
        auto p = compile(r, mg204());
        if (c.out == 0) {
            ASSERT_FALSE(p) << c.rate << " " << c.frames;
            EXPECT_EQ(p.error(), CompileRefusal(CompileRefusal::ZeroLengthRun{1, sid(4)}));
            EXPECT_EQ(p.error().text(), "processing run 1 (splice 4) rounds to zero output frames");
        } else {
            ASSERT_TRUE(p) << c.rate << " " << c.frames;
            EXPECT_EQ((*p)->runs()[1].frames, c.out) << c.rate << " " << c.frames;
            EXPECT_EQ((*p)->runs()[1].start, 3u);
        }
    }
    // The run keeps the ratio in lowest terms as up and down: 147 input frames over 160 output
    // frames at 44.1 kHz.
    auto p = must_compile(revision_of({splice_of(1, {src(version(1, 44'100), 0, 147)})}));
    const auto& run = std::get<plan::SourceRun>(p->runs()[0].kind);
    EXPECT_EQ(run.up, 160u);
    EXPECT_EQ(run.down, 147u);
}

TEST(Compile, FadesMustFitTheirRun) {
    auto v = version(1);
    // 60 + 40 fade frames exactly fill the 100-frame run, which is allowed.
    EXPECT_TRUE(must_compile(revision_of({splice_of(1, {src(v, 0, 100, 0, fade(60), fade(40))})})));
    // One more fade-out frame makes 101 and is refused; run 0 is the only run.
    auto r = refusal(revision_of({splice_of(1, {src(v, 0, 100, 0, fade(60), fade(41))})}));
    EXPECT_EQ(r, CompileRefusal(CompileRefusal::FadesExceedRun{0, 101, 100}));
    EXPECT_EQ(r.text(), "run 0: 101 fade frames exceed its 100 frames");
}

TEST(Compile, FrameLimit) {
    auto t = mg204();
    t.max_frames = 1000;
    // Two splices totalling exactly the 1000-frame limit compile.
    EXPECT_TRUE(must_compile(revision_of({splice_of(1, {sil(600)}), splice_of(2, {sil(400)})}), t));
    // One more frame gives 1001, which is refused with both the total and the limit.
    auto r = refusal(revision_of({splice_of(1, {sil(600)}), splice_of(2, {sil(401)})}), t);
    EXPECT_EQ(r, CompileRefusal(CompileRefusal::ExceedsFrameLimit{1001, 1000}));
    EXPECT_EQ(r.text(), "1001 output frames exceed the target's 1000");
    // Silence that passes 64 bits saturates and still fails the limit.
    std::uint64_t big = ~std::uint64_t{0};
    // Two spans of the 64-bit maximum saturate at that maximum instead of wrapping. The refusal
    // reports a total equal to the unbounded target's limit, yet it is refused, unlike the exact
    // 1000-of-1000 case above.
    auto huge = refusal(revision_of({splice_of(1, {sil(big)}), splice_of(2, {sil(big)})}), t.unbounded());
    EXPECT_EQ(huge, CompileRefusal(CompileRefusal::ExceedsFrameLimit{big, big}));
}

TEST(Compile, SplicesThatRoundToNothing) {
    auto v = version(1, 192'000, 2, 1000);
    // A one-frame first splice of a 192 kHz run lands on the run's start.
    auto first = refusal(revision_of({splice_of(1, {src(v, 0, 1)}), splice_of(2, {src(v, 1, 40)})}));
    // The two spans merge into one run of 39 source frames; splice 2 starts at round(1 / 4) = 0,
    // leaving splice 1 no frames.
    EXPECT_EQ(first, CompileRefusal(CompileRefusal::ZeroLengthSplice{sid(1)}));
    EXPECT_EQ(first.text(), "splice 1 rounds to zero output frames");
    // [0,3) and [3,4) merge into one run of one frame: the last splice starts
    // at round(0.75) = 1, the run's total, and has no frames.
    auto last = refusal(revision_of({splice_of(1, {src(v, 0, 3)}), splice_of(2, {src(v, 3, 4)})}));
    EXPECT_EQ(last, CompileRefusal(CompileRefusal::ZeroLengthSplice{sid(2)}));
    EXPECT_EQ(last.debug(), "ZeroLengthSplice { splice: SpliceId(2) }");
}

TEST(Compile, SpliceStartsInsideAMergedRunUseTheRunsRounding) {
    // Two 44.1 kHz splices of 100 frames: alone each would be 109 frames
    // (108.84), merged the boundary lands at 109 and the run totals 218.
    auto v = version(1, 44'100);
    auto p = must_compile(revision_of({splice_of(1, {src(v, 0, 100)}), splice_of(2, {src(v, 100, 200)})}));
    EXPECT_EQ(p->frames(), 218u);
    // The boundary is rounded from the run's start rather than built from a separately rounded
    // first splice: 100 × 160/147 = 108.84 → 109, and 200 × 160/147 = 217.69 → 218, which leaves
    // 109 frames for splice 2.
    EXPECT_EQ(p->splices()[1].start, 109u);
    EXPECT_EQ(p->splices()[1].frames, 109u);
}

TEST(Digests, StableAndBlindToIdentifiers) {
    auto v = version(1);
    // The trailing arguments set the reel and revision identifiers, as the checks on b below show;
    // a and b differ only there.
    auto a = must_compile(revision_of({splice_of(1, {src(v, 0, 100)}, "a"), splice_of(2, {sil(5)})}, 1, 1));
    auto b = must_compile(revision_of({splice_of(1, {src(v, 0, 100)}, "a"), splice_of(2, {sil(5)})}, 7, 9));
    EXPECT_EQ(a->audio_digest(), b->audio_digest());
    EXPECT_EQ(a->plan_digest(), b->plan_digest());
    EXPECT_EQ(b->reel(), rid(7));
    EXPECT_EQ(b->revision(), revid(9));

    // Another version identifier for the same content changes nothing.
    auto w = v;
    w.id = vid(42);
    // Only the version's identifier changes; its content and the spans stay the same.
    auto c = must_compile(revision_of({splice_of(1, {src(w, 0, 100)}, "a"), splice_of(2, {sil(5)})}));
    EXPECT_EQ(a->plan_digest(), c->plan_digest());

    // A label touches only the plan digest; a gain touches both.
    auto relabelled = must_compile(revision_of({splice_of(1, {src(v, 0, 100)}, "b"), splice_of(2, {sil(5)})}));
    EXPECT_EQ(a->audio_digest(), relabelled->audio_digest());
    EXPECT_NE(a->plan_digest(), relabelled->plan_digest());
    auto louder = must_compile(revision_of({splice_of(1, {src(v, 0, 100, 100)}, "a"), splice_of(2, {sil(5)})}));
    EXPECT_NE(a->audio_digest(), louder->audio_digest());
    EXPECT_NE(a->plan_digest(), louder->plan_digest());
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

void append(std::vector<std::uint8_t>& to, std::string_view s) { to.insert(to.end(), s.begin(), s.end()); }

TEST(Canonical, WorkedExampleOfOneSilenceRun) {
    // One splice of 48,000 silent frames, which compiles to a single silence run.
    auto p = must_compile(revision_of({splice_of(1, {sil(48'000)})}));
    std::vector<std::uint8_t> audio;
    append(audio, "tessal-reel.audio");
    append(audio, bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x10}));
    append(audio, "tessal-render-v1");
    append(audio, bytes({0x00, 0x00, 0xBB, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBB, 0x80, 0x02}));
    auto section = canonical::audio_section(p->profile(), p->frames(), p->runs());
    // 77 bytes: the 17-byte domain name, 6 bytes, the 16-byte render name, and the 38-byte table.
    EXPECT_EQ(section.size(), 77u);
    EXPECT_EQ(section, audio);
    EXPECT_EQ(hex(p->audio_digest()), "e57d46265cdea060e19692c0349e2f9ea8a793063dc4743b46cf2fe373c2eafd");

    std::vector<std::uint8_t> plan;
    append(plan, "tessal-reel.plan");
    append(plan, bytes({0x00, 0x01, 0, 0, 0, 13}));
    append(plan, "mg204-reel-w1");
    append(plan, bytes({0, 0, 0, 16}));
    append(plan, "tessal-render-v1");
    append(plan, bytes({0, 0, 0xBB, 0x80, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0x01, 0x2C}));
    // The plan encoding embeds the whole audio section, so any change to the audio also changes
    // the plan digest.
    append(plan, audio);
    append(plan, bytes({0, 0, 0, 0, 0, 0, 0, 1,           // one splice
                        0, 0, 0, 0, 0, 0, 0, 1,           // its id
                        0, 0, 0, 0,                       // the empty label
                        0, 0, 0, 0, 0, 0, 0, 0,           // start
                        0, 0, 0, 0, 0, 0, 0xBB, 0x80}));  // frames
    auto encoding = canonical::plan_encoding(p->profile(), section, p->splices());
    // 184 bytes: the 148 bytes before the splice list plus 36 for its single entry.
    EXPECT_EQ(encoding.size(), 184u);
    EXPECT_EQ(encoding, plan);
    EXPECT_EQ(hex(p->plan_digest()), "f879426c7098015a164181a0fc21deaf94b12087cb4822137366d7eaefcced10");
}

TEST(Canonical, SourceRunFields) {
    auto enc = canonical::Encoder::with("x");
    enc.i32(-600);
    enc.i32(0);
    enc.fade(fade(480, FadeCurve::Linear));
    enc.fade(fade(480, FadeCurve::QuarterSine));
    enc.fade(std::nullopt);
    auto out = std::move(enc).finish();
    // The fixed bytes pin the encoder's layout for i32 and fade fields; any change here changes
    // every digest built from them.
    EXPECT_EQ(out, bytes({'x', 0, 1, 0xFF, 0xFF, 0xFD, 0xA8, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0x01, 0xE0, 1, 1,
                          2, 0, 0, 0, 0, 0, 0, 0x01, 0xE0, 0}));

    // A whole source run: 147 frames of a 44.1 kHz four-channel source on
    // channels 2 and 3, -6 dB, with both fades; then silence. Digests checked
    // against an independent encoding of the same layout.
    auto v = *SourceVersion::make(vid(77), hash_of(0x11), 44'100, 4, 1000);
    auto span = *SourceSpan::make(v, 0, 147, StereoMapping::channel_pair(*ChannelPair::make(2, 3)),
                                  SpanTreatment{fade(10, FadeCurve::Linear), fade(20, FadeCurve::QuarterSine), -600});
    // Splice 3, labelled "intro", holds the source span; splice 9 adds 5 silent frames, which form
    // a second run.
    auto p = must_compile(revision_of({splice_of(3, {span}, "intro"), splice_of(9, {sil(5)})}));
    EXPECT_EQ(hex(p->audio_digest()), "a6e8c1ae404ecdefbc91ebc55e3cb7acf53e46c26f9cad48b5bde7d72545414a");
    EXPECT_EQ(hex(p->plan_digest()), "202718129e3e07d6f96fc143b28c3c0ca77f036d582f1044eb902c7bba476f35");
    auto section = canonical::audio_section(p->profile(), p->frames(), p->runs());
    // The pair is written 03 00 02 00 03.
    const std::size_t mapping_at = 19 + 20 + 4 + 1 + 8 + 8 + 16 + 1 + 32 + 4 + 2 + 8 + 8 + 8;
    EXPECT_EQ(std::vector<std::uint8_t>(section.begin() + mapping_at, section.begin() + mapping_at + 5),
              bytes({3, 0, 2, 0, 3}));
}

TEST(Profiles, Rules) {
    // A lowercase identifier with digits and hyphens is accepted.
    EXPECT_TRUE(TargetProfile::make("mg204-reel-w1", "r", 1, 48'000, 1));
    for (const char* bad : {"", "Upper", "with space", "x/y"})
        EXPECT_EQ(TargetProfile::make(bad, "r", 1, 1, 1).error(), ModelError(ModelError::InvalidProfileId{})) << bad;
    // 64 characters is the longest identifier accepted; 65 is refused.
    EXPECT_TRUE(TargetProfile::make(std::string(64, 'a'), "r", 1, 1, 1));
    EXPECT_FALSE(TargetProfile::make(std::string(65, 'a'), "r", 1, 1, 1));
    // A zero in the third or the fifth argument is refused as EmptyTarget.
    EXPECT_EQ(TargetProfile::make("a", "r", 0, 1, 1).error(), ModelError(ModelError::EmptyTarget{}));
    EXPECT_EQ(TargetProfile::make("a", "r", 1, 1, 0).error(), ModelError(ModelError::EmptyTarget{}));
}

}  // namespace
}  // namespace tessal_reel::reel_compile_test
