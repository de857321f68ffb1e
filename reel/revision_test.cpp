// Identifiers, source versions, spans, splices, labels and the rules a
// revision enforces, with the texts the other layers embed.
#include "reel/revision.hpp"

#include <gtest/gtest.h>

#include "reel/testing/fixtures.hpp"

namespace tessal_reel::reel_revision_test {
namespace {

using namespace testing;

// Every identifier kind refuses 0 through make. text is the plain decimal number, shown here at
// the 64-bit maximum.
TEST(Ids, ZeroIsReservedAndTextsAreDecimal) {
    EXPECT_TRUE(SpliceId::make(0).error().is<ModelError::ZeroId>());
    EXPECT_TRUE(ReelId::make(0).error().is<ModelError::ZeroId>());
    EXPECT_TRUE(SourceVersionId::make(0).error().is<ModelError::ZeroId>());
    EXPECT_TRUE(RevisionId::make(0).error().is<ModelError::ZeroId>());
    EXPECT_EQ(ModelError(ModelError::ZeroId{}).text(), "identifier 0 is reserved");
    EXPECT_EQ(sid(18446744073709551615ull).text(), "18446744073709551615");
    EXPECT_EQ(sid(4).debug(), "SpliceId(4)");
    EXPECT_EQ(vid(7).debug_pretty(), "SourceVersionId(\n    7,\n)");
    // Ordering follows the number, not the text: 2 comes before 10, though "10" would sort first
    // as a string.
    EXPECT_LT(sid(2), sid(10));
}

// Each failing case makes one more of the last three arguments non-zero, so the first zero in
// rate, channels, frames order is the one reported.
TEST(SourceVersions, RulesAndHashText) {
    auto h = hash_of(0);
    // Hash text is 64 hex characters, and the 0xab case shows the digits in lowercase.
    EXPECT_EQ(h.text(), std::string(64, '0'));
    EXPECT_EQ(hash_of(0xab).text().substr(0, 4), "abab");
    EXPECT_TRUE(SourceVersion::make(vid(1), h, 0, 0, 0).error().is<ModelError::ZeroFrameRate>());
    EXPECT_TRUE(SourceVersion::make(vid(1), h, 1, 0, 0).error().is<ModelError::ZeroChannels>());
    EXPECT_TRUE(SourceVersion::make(vid(1), h, 1, 1, 0).error().is<ModelError::EmptySource>());
    EXPECT_TRUE(SourceVersion::make(vid(1), h, 1, 1, 1).has_value());
    EXPECT_EQ(ModelError(ModelError::ZeroFrameRate{}).text(), "frame rate must be at least 1 Hz");
    EXPECT_EQ(ModelError(ModelError::ZeroChannels{}).text(), "a source needs at least one channel");
    EXPECT_EQ(ModelError(ModelError::EmptySource{}).text(), "a source version needs at least one frame");
}

// The label limit is 255 bytes, not characters: 127 two-byte characters (254 bytes) pass and 128
// (256 bytes) fail.
TEST(Labels, LengthAndControlCharacters) {
    struct Case {
        std::string text;
        bool ok;
    };
    std::string two_byte = "\xc3\xa9";  // é
    std::string s127, s128;
    for (int i = 0; i < 127; ++i) s127 += two_byte;
    s128 = s127 + two_byte;
    // C1 controls such as U+0085 and DEL count as control characters, while a no-break space is
    // accepted. Invalid UTF-8, overlong forms included, is refused too.
    const Case cases[] = {
        {"", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {s127, true},
        {s128, false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7f", false},
        {"a\xc2\x85", false},      // U+0085
        {"a\xc2\xa0z", true},      // no-break space
        {"bad \xff utf8", false},  // not UTF-8
        {"\xc0\xaf", false},       // overlong
    };
    for (const auto& c : cases) {
        auto l = SpliceLabel::make(c.text);
        EXPECT_EQ(l.has_value(), c.ok) << c.text;
        // Every refusal, whether for length, a control character or bad encoding, is the single
        // InvalidLabel variant.
        if (!c.ok) { EXPECT_TRUE(l.error().is<ModelError::InvalidLabel>()); }
    }
    EXPECT_EQ(ModelError(ModelError::InvalidLabel{}).text(), "label is too long or contains a control character");
}

TEST(Spans, ConstructorChecksInOrder) {
    auto v = version(3, 48'000, 2, 100);
    auto stereo = StereoMapping::stereo();
    auto e = SourceSpan::make(v, 5, 5, stereo, {});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), ModelError(ModelError::EmptyInterval{5, 5}));
    EXPECT_EQ(e.error().text(), "source interval [5, 5) is empty");
    // Empty comes first even when the end is past the source.
    EXPECT_TRUE(SourceSpan::make(v, 200, 200, stereo, {}).error().is<ModelError::EmptyInterval>());
    // An interval ending exactly at the frame count (100 of 100) is accepted. One frame further is
    // refused with both numbers.
    EXPECT_TRUE(SourceSpan::make(v, 0, 100, stereo, {}).has_value());
    auto out = SourceSpan::make(v, 0, 101, stereo, {});
    EXPECT_EQ(out.error(), ModelError(ModelError::IntervalOutOfSource{101, 100}));
    EXPECT_EQ(out.error().text(), "source interval ends at 101, after the source's 100 frames");
    EXPECT_EQ(out.error().debug(), "IntervalOutOfSource { end: 101, frame_count: 100 }");

    // Zero frames of silence and a fade shorter than 2 frames are refused; 2 frames is the
    // shortest fade allowed.
    EXPECT_TRUE(Span::silence(0).error().is<ModelError::EmptySilence>());
    EXPECT_EQ(ModelError(ModelError::EmptySilence{}).text(), "silence needs at least one frame");
    EXPECT_EQ(Fade::make(1, FadeCurve::Linear).error(), ModelError(ModelError::FadeTooShort{1}));
    EXPECT_EQ(Fade::make(1, FadeCurve::Linear).error().text(), "an edge fade needs at least 2 frames, not 1");
    EXPECT_TRUE(Fade::make(2, FadeCurve::QuarterSine).has_value());
}

// Stereo fits only 2 channels here, and mono duplication fits 1 but not 2. A pair needs both
// indices below the count, yet 0 then 1 on a 2-channel source is refused while 1 then 0 is
// accepted.
TEST(Spans, MappingsFitChannels) {
    auto pair = [](std::uint16_t l, std::uint16_t r) { return StereoMapping::channel_pair(*ChannelPair::make(l, r)); };
    struct Case {
        StereoMapping mapping;
        std::uint16_t channels;
        bool fits;
    };
    const Case cases[] = {
        {StereoMapping::stereo(), 2, true},        {pair(1, 0), 2, true},
        {pair(0, 1), 2, false},                    {StereoMapping::mono_duplicate(), 2, false},
        {StereoMapping::mono_duplicate(), 1, true}, {StereoMapping::stereo(), 1, false},
        {pair(1, 0), 1, false},                    {pair(2, 3), 4, true},
        {pair(3, 4), 4, false},                    {StereoMapping::stereo(), 4, false},
        {pair(0, 1), 4, true},
    };
    for (const auto& c : cases) {
        auto v = version(1, 48'000, c.channels, 10);
        auto s = SourceSpan::make(v, 0, 10, c.mapping, {});
        EXPECT_EQ(s.has_value(), c.fits) << c.mapping.debug() << " on " << c.channels;
        // A refusal carries the mapping and the channel count it was tried on.
        if (!c.fits) { EXPECT_EQ(s.error(), ModelError(ModelError::MappingMismatch{c.mapping, c.channels})); }
    }
    // A pair naming one channel twice is refused at ChannelPair::make, before any source is
    // involved.
    EXPECT_EQ(ChannelPair::make(2, 2).error(), ModelError(ModelError::DuplicateChannel{2}));
    EXPECT_EQ(ChannelPair::make(2, 2).error().text(), "channel pair names channel 2 twice; use mono duplication");
    EXPECT_EQ(ModelError(ModelError::MappingMismatch{StereoMapping::stereo(), 1}).text(),
              "mapping Stereo does not fit a 1-channel source");
    EXPECT_EQ(ModelError(ModelError::MappingMismatch{pair(2, 3), 2}).text(),
              "mapping ChannelPair(ChannelPair { left: 2, right: 3 }) does not fit a 2-channel source");
    EXPECT_EQ(StereoMapping::mono_duplicate().debug(), "MonoDuplicate");
}

// Accepted gains run from -14400 to 2400 hundredths of a dB inclusive, that is -144 dB to +24 dB.
// One hundredth past either end is refused.
TEST(Spans, GainRangeIsCheckedOnlyWhereGainsEnter) {
    EXPECT_TRUE(span::checked_gain(-14'400).has_value());
    EXPECT_TRUE(span::checked_gain(2'400).has_value());
    EXPECT_EQ(span::checked_gain(2'401).error(), ModelError(ModelError::GainOutOfRange{2'401}));
    EXPECT_EQ(span::checked_gain(-14'401).error().text(), "gain -14401/100 dB is outside the supported range");
}

// A splice needs at least one span, and a single frame of silence is enough.
TEST(Splices, ConstructionAndEquality) {
    EXPECT_TRUE(Splice::make(sid(1), {}, {}).error().is<ModelError::EmptySplice>());
    EXPECT_EQ(ModelError(ModelError::EmptySplice{}).text(), "a splice needs at least one span");
    EXPECT_TRUE(Splice::make(sid(1), {}, {sil(1)}).has_value());

    auto v = version(5);
    auto a = splice_of(1, {src(v, 0, 10, 0, std::nullopt, fade(4, FadeCurve::Linear))});
    auto b = splice_of(1, {src(v, 0, 10, 0, std::nullopt, fade(4, FadeCurve::QuarterSine))});
    // Equality reaches into span fades: the same fade length with another curve makes the splices
    // unequal.
    EXPECT_NE(a, b);
    // Same record except the version's identifier.
    auto w = v;
    w.id = vid(6);
    EXPECT_NE(splice_of(1, {src(v, 0, 10)}), splice_of(1, {src(w, 0, 10)}));
    // The same identifier, spans and label give equal splices.
    EXPECT_EQ(splice_of(1, {src(v, 0, 10), sil(3)}, "x"), splice_of(1, {src(v, 0, 10), sil(3)}, "x"));
}

TEST(Revisions, Rules) {
    // An empty splice list is a valid revision.
    EXPECT_TRUE(ReelRevision::make(rid(1), revid(1), {}).has_value());
    auto v7 = version(7, 48'000, 2, 100);
    auto v7_longer = version(7, 48'000, 2, 200);
    // A duplicate identifier wins over an earlier source conflict.
    auto dup = ReelRevision::make(rid(1), revid(1),
                                  {splice_of(1, {src(v7, 0, 10)}), splice_of(2, {src(v7_longer, 0, 10)}),
                                   splice_of(1, {sil(1)})});
    EXPECT_EQ(dup.error(), ModelError(ModelError::DuplicateSpliceId{sid(1)}));
    EXPECT_EQ(dup.error().text(), "splice id 1 appears twice");
    // debug names the variant and its field, with the identifier in its own debug form.
    EXPECT_EQ(dup.error().debug(), "DuplicateSpliceId { splice: SpliceId(1) }");

    // Each case reuses identifier 7 with one field changed (frame count, rate, hash or channel
    // count), and every one is AmbiguousSource naming 7.
    auto fields = [&](SourceVersion w) {
        return ReelRevision::make(rid(1), revid(1), {splice_of(1, {src(v7, 0, 10)}), splice_of(2, {src(w, 0, 10)})});
    };
    auto other_rate = v7;
    other_rate.rate = 44'100;
    auto other_hash = v7;
    other_hash.hash = hash_of(99);
    auto other_channels = version(7, 48'000, 1, 100);
    for (const auto& w : {v7_longer, other_rate, other_hash, other_channels}) {
        auto r = fields(w);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ModelError(ModelError::AmbiguousSource{vid(7)}));
        EXPECT_EQ(r.error().text(), "source version 7 conflicts with another record");
    }
    // Within one splice as well.
    EXPECT_FALSE(ReelRevision::make(rid(1), revid(1), {splice_of(1, {src(v7, 0, 10), src(v7_longer, 0, 10)})}));

    // Two identifiers for one hash: the second in walking order is named.
    auto v9 = version(9, 48'000, 2, 100, 7);
    // v9 comes first and claims the shared hash, so the conflict surfaces at v7_same and names 7.
    auto v7_same = version(7, 48'000, 2, 100, 7);
    auto r = ReelRevision::make(rid(1), revid(1), {splice_of(1, {src(v9, 0, 10)}), splice_of(2, {src(v7_same, 0, 10)})});
    EXPECT_EQ(r.error(), ModelError(ModelError::AmbiguousSource{vid(7)}));

    // Silence only, and one version used many ways.
    EXPECT_TRUE(ReelRevision::make(rid(1), revid(1), {splice_of(1, {sil(5)}), splice_of(2, {sil(1)})}));
    // One version may appear in many spans and splices with different intervals, gains and fades,
    // as long as every record of it is identical.
    EXPECT_TRUE(ReelRevision::make(rid(1), revid(1),
                                   {splice_of(1, {src(v7, 0, 10, -600)}),
                                    splice_of(2, {src(v7, 5, 50, 0, fade(3)), sil(2), src(v7, 1, 2)})}));
}

// Covers the model error texts not checked above, plus the debug form of a gain error with a
// negative value.
TEST(ModelErrors, EveryTextForTheRemainingVariants) {
    EXPECT_EQ(ModelError(ModelError::InvalidProfileId{}).text(), "profile id must be 1-64 characters of [a-z0-9._-]");
    EXPECT_EQ(ModelError(ModelError::EmptyTarget{}).text(), "a target profile must allow frames and splices");
    EXPECT_EQ(ModelError(ModelError::InvalidSplitPoint{}).text(), "split point is not inside the splice");
    EXPECT_EQ(ModelError(ModelError::GainOutOfRange{-600}).debug(), "GainOutOfRange { hundredths_db: -600 }");
}

}  // namespace
}  // namespace tessal_reel::reel_revision_test
