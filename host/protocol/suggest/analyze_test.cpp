// The suggest domain over staged files of known samples: staging, listing,
// the checks in their order, the finding and each sound's cut.
#include "host/protocol/suggest/analyze.hpp"

#include "host/protocol/reel/testing/folder.hpp"
#include "platform/sha256.hpp"
#include "tests/audio_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessal_host::protocol::suggest::suggest_analyze_test {

namespace {

using reel::testing::Folder;
using wire::ReasonCode;
namespace finding = wire::finding;

tessal_reel::ContentHash hash_of(std::uint8_t fill) {
    tessal_reel::ContentHash h;
    h.bytes.fill(fill);
    return h;
}

Staged staged(std::uint8_t fill, std::uint32_t rate = 48'000, std::uint32_t frames = 10,
              std::uint16_t channels = 2) {
    return {"/nowhere/" + std::to_string(fill) + ".wav", hash_of(fill), rate, frames, channels};
}

// A float WAV of `samples` (interleaved) staged under its real digest.
Staged file(const Folder& dir, const std::string& name, std::uint32_t rate, std::uint16_t channels,
            const std::vector<float>& samples) {
    const auto path = dir / name;
    tessal_test::float_wav(path, rate, channels, samples);
    tessal_reel::ContentHash hash;
    hash.bytes = tessal_platform::sha256(reel::testing::read_bytes(path));
    return {path, hash, rate, static_cast<std::uint32_t>(samples.size() / channels), channels};
}

wire::op::Analyze request(const Staged& s, std::int32_t threshold_db = -20, std::uint32_t gap_ms = 10,
                          std::vector<std::uint16_t> channels = {}) {
    return {*text::Digest::make(s.hash.text()), threshold_db, gap_ms, std::move(channels)};
}

struct Domain {
    sources::Registry registry;
    std::shared_ptr<card::act::CardActs> acts = card::act::process::ACTS();
    wire::SuggestOutcome analyze(const wire::op::Analyze& r) { return suggest::analyze(registry, *acts, r); }
    // The finding of an analysis that must succeed.
    wire::SuggestFinding finding(const wire::op::Analyze& r) {
        const auto out = analyze(r);
        const auto* a = std::get_if<wire::outcome::Analysed>(&out);
        EXPECT_NE(a, nullptr) << "refused with code "
                              << (a ? 0 : static_cast<int>(std::get<wire::outcome::Refused>(out).reason.code));
        return a ? a->finding : wire::SuggestFinding{finding::Silence{}};
    }
    std::vector<wire::SuggestSound> sounds(const wire::op::Analyze& r) {
        const auto f = finding(r);
        const auto* s = std::get_if<finding::Sounds>(&f);
        EXPECT_NE(s, nullptr) << "finding " << f.index();
        return s ? s->sounds : std::vector<wire::SuggestSound>{};
    }
};

wire::SuggestOutcome refused(ReasonCode code, std::uint32_t limit = 0) {
    return wire::outcome::Refused{{code, limit}};
}

// Mono samples: 0 everywhere but 1.0 over each [start, end).
std::vector<float> bursts(std::uint64_t frames, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& loud,
                          float quiet = 0.0f) {
    std::vector<float> out(frames, quiet);
    for (const auto& [a, b] : loud)
        for (std::uint64_t f = a; f < b; ++f) out[f] = 1.0f;
    return out;
}

TEST(SuggestStaging, KeepsWhatCanBeAnalysedOnceAndInOrder) {
    sources::Registry r;
    auto later = staged(1);
    later.path = "/later.wav";
    r.stage({staged(1), staged(2), staged(3, 0), staged(4, 48'000, 0), staged(5, 48'000, 10, 0),
             staged(6, 48'000, 10, 33), staged(7, 48'000, 10, 32), later});
    const auto list = r.list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].hash, hash_of(2));
    EXPECT_EQ(list[1].hash, hash_of(7));
    EXPECT_EQ(list[2].path, "/later.wav");

    // Seventy staged: the last 64 listed, oldest first; none: an empty list.
    std::vector<Staged> many;
    for (int i = 0; i < 70; ++i) many.push_back(staged(static_cast<std::uint8_t>(i + 1)));
    r.stage(many);
    const auto listed = list_sources(r).sources;
    ASSERT_EQ(listed.size(), 64u);
    EXPECT_EQ(listed.front().sha256.str(), hash_of(7).text());
    EXPECT_EQ(listed.back().sha256.str(), hash_of(70).text());
    r.stage({});
    EXPECT_TRUE(list_sources(r).sources.empty());

    // A dropped entry is not staged, so it is not known.
    Domain d;
    d.registry.stage({staged(3, 0)});
    EXPECT_EQ(d.analyze(request(staged(3, 0))), refused(ReasonCode::unknown_source));
}

TEST(SuggestAnalyze, ParametersChannelsAndLengthAreCheckedBeforeReading) {
    Domain d;
    // Staged files that do not exist: every refusal here comes before a read.
    d.registry.stage({staged(1), staged(2, 192'000), staged(3, 192'001), staged(4, 48'000, 8'388'609),
                      staged(5, 48'000, 8'388'608, 3)});
    for (const auto& [threshold, gap] : std::vector<std::pair<int, unsigned>>{{-61, 10}, {1, 10}, {0, 0}, {0, 10'001}})
        EXPECT_EQ(d.analyze(request(staged(1), threshold, gap)), refused(ReasonCode::invalid_parameters))
            << threshold << " " << gap;
    for (const auto& [threshold, gap] : std::vector<std::pair<int, unsigned>>{{-60, 1}, {0, 10'000}})
        EXPECT_EQ(d.analyze(request(staged(1), threshold, gap)), refused(ReasonCode::unreadable));
    // 10 s at 192 kHz is the longest gap.
    EXPECT_EQ(d.analyze(request(staged(2), -20, 10'000)), refused(ReasonCode::unreadable));
    EXPECT_EQ(d.analyze(request(staged(3), -20, 10'000)), refused(ReasonCode::invalid_parameters));
    EXPECT_EQ(d.analyze(request(staged(3), -20, 9'999)), refused(ReasonCode::unreadable));
    // More samples than one analysis reads, whatever channels are chosen.
    EXPECT_EQ(d.analyze(request(staged(4), -20, 10, {0})), refused(ReasonCode::too_long, 16'777'216));
    EXPECT_EQ(d.analyze(request(staged(5), -20, 10, {0})), refused(ReasonCode::too_long, 16'777'216));
    for (const auto& chosen : std::vector<std::vector<std::uint16_t>>{{2}, {0, 0}, {65535}})
        EXPECT_EQ(d.analyze(request(staged(1), -20, 10, chosen)), refused(ReasonCode::invalid_channels));
}

TEST(SuggestAnalyze, ASourceOnACardWhileAnotherActRunsIsNotRead) {
    Domain d;
    auto on_card = staged(9);
    on_card.path = "/Volumes/CARD/never-read.wav";
    d.registry.stage({on_card});
    auto write = d.acts->take(card::act::CardAct::write);
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(d.analyze(request(on_card)), refused(ReasonCode::card_busy));
    write.reset();
    // With the card free it is read under a read act: the file is not there.
    EXPECT_EQ(d.analyze(request(on_card)), refused(ReasonCode::unreadable));
    EXPECT_TRUE(d.acts->take(card::act::CardAct::write).has_value());
}

TEST(SuggestAnalyze, SilenceContinuousAndTheLoudestLevel) {
    Folder dir;
    Domain d;
    const auto silent = file(dir, "silent.wav", 8'000, 2, std::vector<float>(2 * 100, 0.0f));
    std::vector<float> loud_right(2 * 100, 0.0f);
    for (std::size_t f = 0; f < 100; ++f) loud_right[2 * f + 1] = 0.5f;
    const auto right = file(dir, "right.wav", 8'000, 2, loud_right);
    d.registry.stage({silent, right});
    EXPECT_EQ(d.finding(request(silent)), wire::SuggestFinding(finding::Silence{}));
    // Only the left channel chosen: silence; both: loud everywhere, so continuous.
    EXPECT_EQ(d.finding(request(right, -20, 10, {0})), wire::SuggestFinding(finding::Silence{}));
    EXPECT_EQ(d.finding(request(right)), wire::SuggestFinding(finding::Continuous{-61}));

    const auto out = d.analyze(request(right, -20, 250));
    const auto& a = std::get<wire::outcome::Analysed>(out);
    EXPECT_EQ(a.source, (wire::SuggestSource{*text::Digest::make(right.hash.text()), 8'000, 2, 100}));
    EXPECT_EQ(a.threshold_db, -20);
    EXPECT_EQ(a.gap_ms, 250u);
    EXPECT_EQ(a.gap_frames, 2'000u);
    EXPECT_EQ(a.resolution_frames, 8u);
    EXPECT_EQ(a.certain_gap_frames, 2'014u);
}

TEST(SuggestAnalyze, SoundsAreFoundFromTheirFirstToTheirLastLoudFrame) {
    Folder dir;
    Domain d;
    // 44.1 kHz: bins of 45 frames, a gap of 10 ms is 441 frames.
    const auto two = file(dir, "two.wav", 44'100, 1, bursts(5'000, {{100, 300}, {1'000, 1'001}}));
    // A quiet first bin and then sound to the end: one sound, not continuous.
    const auto late = file(dir, "late.wav", 44'100, 1, bursts(500, {{50, 500}}));
    d.registry.stage({two, late});
    const auto sounds = d.sounds(request(two, 0, 10));
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0], (wire::SuggestSound{100, 300, 100}));
    EXPECT_EQ(sounds[1], (wire::SuggestSound{1'000, 1'001, 1'000}));
    EXPECT_EQ(d.sounds(request(late, 0, 10)), (std::vector<wire::SuggestSound>{{50, 500, 50}}));
    // A gap longer than the pause joins them.
    EXPECT_EQ(d.sounds(request(two, 0, 100)), (std::vector<wire::SuggestSound>{{100, 1'001, 100}}));
}

// A pause shorter than the gap never splits a sound, wherever the bins fall;
// one of the certain gap always does.
TEST(SuggestAnalyze, PausesShorterThanTheGapNeverSplitAndCertainOnesAlways) {
    Folder dir;
    Domain d;
    // 8 kHz: bins of 8 frames; 10 ms is 80 frames, certain from 94.
    std::vector<Staged> files;
    for (std::uint64_t offset = 0; offset < 8; ++offset)
        for (const std::uint64_t pause : {79, 94}) {
            const std::uint64_t a = 40 + offset;
            files.push_back(file(dir, std::to_string(offset) + "-" + std::to_string(pause) + ".wav", 8'000, 1,
                                 bursts(400, {{a, a + 10}, {a + 10 + pause, a + 20 + pause}})));
        }
    d.registry.stage(files);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(d.sounds(request(files[i], 0, 10)).size(), i % 2 == 0 ? 1u : 2u) << files[i].path;
}

TEST(SuggestAnalyze, AtMost256SoundsAreListed) {
    Folder dir;
    Domain d;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> loud;
    for (std::uint64_t k = 0; k < 257; ++k) loud.emplace_back(32 * k + 8, 32 * k + 16);
    const auto many = file(dir, "257.wav", 8'000, 1, bursts(32 * 257, loud));
    loud.pop_back();
    const auto enough = file(dir, "256.wav", 8'000, 1, bursts(32 * 256, loud));
    d.registry.stage({many, enough});
    EXPECT_EQ(d.analyze(request(many, 0, 1)), refused(ReasonCode::too_many_sounds, 256));
    const auto listed = d.sounds(request(enough, 0, 1));
    ASSERT_EQ(listed.size(), 256u);
    EXPECT_EQ(listed.back(), (wire::SuggestSound{32 * 255 + 8, 32 * 255 + 16, 32 * 255 + 8}));
}

TEST(SuggestAnalyze, CutsWalkBackToAZeroCrossingWithinFiveMilliseconds) {
    Folder dir;
    Domain d;
    // 48 kHz: the walk is at most 240 frames. Quiet frames stay above zero.
    std::vector<float> quiet_positive = bursts(4'000, {{0, 50}, {200, 300}, {1'000, 1'100}, {3'000, 3'100}}, 0.001f);
    quiet_positive[45] = -1.0f;  // a crossing inside the first sound
    quiet_positive[900] = 0.0f;  // a zero mix: a crossing on both of its sides
    quiet_positive[2'900] = -0.001f;
    const auto walk = file(dir, "walk.wav", 48'000, 1, quiet_positive);
    d.registry.stage({walk});
    const auto sounds = d.sounds(request(walk, -20, 1));
    ASSERT_EQ(sounds.size(), 4u);
    EXPECT_EQ(sounds[0].cut, 0u);      // at the source's start
    EXPECT_EQ(sounds[1].cut, 200u);    // no crossing after the sound before ends: its own start
    EXPECT_EQ(sounds[2].cut, 901u);    // the frame after the zero
    EXPECT_EQ(sounds[3].cut, 2'901u);  // the sign changes from 2,900 to 2,901

    // Within 5 ms of the start with no crossing before it: the start counts.
    const auto early = file(dir, "early.wav", 48'000, 1, bursts(1'000, {{200, 300}}, 0.001f));
    // Further in, with no crossing in reach: the cut is the sound's start.
    const auto none = file(dir, "none.wav", 48'000, 1, bursts(2'000, {{1'000, 1'100}}, 0.001f));
    d.registry.stage({early, none});
    EXPECT_EQ(d.sounds(request(early, -20, 1))[0].cut, 0u);
    EXPECT_EQ(d.sounds(request(none, -20, 1))[0].cut, 1'000u);
}

TEST(SuggestAnalyze, AFileThatIsNotItsStagedVersionOrCannotBeDecoded) {
    Folder dir;
    Domain d;
    auto changed = file(dir, "changed.wav", 48'000, 1, bursts(100, {{10, 20}}));
    tessal_test::float_wav(changed.path, 48'000, 1, bursts(100, {{10, 30}}));
    auto shorter = file(dir, "shorter.wav", 48'000, 1, bursts(100, {{10, 20}}));
    shorter.frames = 101;
    auto nan = file(dir, "nan.wav", 48'000, 1, bursts(100, {{10, 20}}, std::numeric_limits<float>::quiet_NaN()));
    auto missing = staged(8);
    d.registry.stage({changed, shorter, nan, missing});
    EXPECT_EQ(d.analyze(request(changed)), refused(ReasonCode::source_changed));
    EXPECT_EQ(d.analyze(request(shorter)), refused(ReasonCode::source_changed));
    // The decoder refuses a block holding a sample that is not a number.
    EXPECT_EQ(d.analyze(request(nan)), refused(ReasonCode::unreadable));
    EXPECT_EQ(d.analyze(request(missing)), refused(ReasonCode::unreadable));
}

TEST(SuggestAnalyze, ReasonsOfFailedReads) {
    using tessal_media::suggest::analyze::AnalyzeError;
    using Kind = AnalyzeError::Kind;
    namespace se = tessal_render::sources::source_error;
    using tessal_render::sources::SourceError;
    const auto read = [](SourceError e) { return reason({AnalyzeError{Kind::Read}, e}).code; };
    EXPECT_EQ(read({se::Unknown{}}), ReasonCode::unknown_source);
    EXPECT_EQ(read({se::Mismatch{}}), ReasonCode::source_changed);
    EXPECT_EQ(read({se::ContentChanged{}}), ReasonCode::source_changed);
    EXPECT_EQ(read({se::Ended{5}}), ReasonCode::source_changed);
    EXPECT_EQ(read({se::InvalidSamples{}}), ReasonCode::unreadable);
    EXPECT_EQ(read({se::Decode{tessal_media::decoding::DecodeError::SourceChanged}}),
              ReasonCode::changed_while_reading);
    EXPECT_EQ(read({se::Decode{tessal_media::decoding::DecodeError::Truncated}}), ReasonCode::unreadable);
    EXPECT_EQ(reason({AnalyzeError{Kind::Read}, std::nullopt}).code, ReasonCode::unreadable);
    EXPECT_EQ(reason({AnalyzeError{Kind::ChangedWhileReading}, std::nullopt}).code, ReasonCode::changed_while_reading);
    EXPECT_EQ(reason({AnalyzeError{Kind::NotFinite}, std::nullopt}).code, ReasonCode::not_finite);
}

}  // namespace

}  // namespace tessal_host::protocol::suggest::suggest_analyze_test
