// Slicing on a session: the wire request made the model's, previews held
// under numbers and applied once, and suggested cuts placed in one splice.
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <gtest/gtest.h>

namespace tessal_host::protocol::reel::slicing_test {
namespace {

using namespace testing;
namespace ws = wire_slice;
namespace wsu = wire_suggest;
using wire::GestureCode;

// frac(3, 0) and frac(0, 0) below rely on this helper taking any pair, so the zero-denominator
// refusals can be reached.
ws::FractionWire frac(std::uint32_t n, std::uint32_t d) { return {n, d}; }
// One output-frame position per entry, kept in the given order; an empty Manual is built directly
// where no positions are wanted.
ws::SliceRequestWire at_frames(std::vector<std::uint32_t> frames) {
    ws::slice_request::Manual m;
    for (auto f : frames) m.positions.push_back(ws::position_wire::OutputFrame{f});
    return m;
}
ws::SliceRequestWire at_seconds(ws::FractionWire seconds) {
    return ws::slice_request::Manual{{ws::position_wire::Seconds{seconds}}};
}
ws::RegionWire frames_region(std::uint32_t start, std::uint32_t end) { return ws::region_wire::Frames{start, end}; }

// Returns the preview, or records a failure naming the refusal code (taking the variant's second
// alternative as the refusal) and returns a static default, so the test goes on without
// dereferencing null.
const ws::preview_outcome::Previewed& previewed(const ws::PreviewOutcome& o) {
    static const ws::preview_outcome::Previewed none{};
    const auto* p = std::get_if<ws::preview_outcome::Previewed>(&o);
    EXPECT_NE(p, nullptr) << "refused " << static_cast<int>(std::get<1>(o).reason.code);
    return p ? *p : none;
}
// The counterpart of previewed: a default reason comes back when the outcome was a preview, so the
// comparison fails instead of crashing.
ws::SliceRefusalWire refused(const ws::PreviewOutcome& o) {
    const auto* r = std::get_if<ws::preview_outcome::Refused>(&o);
    EXPECT_NE(r, nullptr);
    return r ? r->reason : ws::SliceRefusalWire{};
}
// By default only boundaries marked new are kept, which leaves out the splice edges the reel
// already has; pass false to keep every boundary.
std::vector<std::uint32_t> requested(const ws::preview_outcome::Previewed& p, bool only_new = true) {
    std::vector<std::uint32_t> out;
    for (const auto& b : p.boundaries)
        if (b.is_new || !only_new) out.push_back(b.requested);
    return out;
}
// An applied gesture maps to other, so a test expecting a particular refusal fails when the
// gesture was applied.
GestureCode code_of(const wire::GestureOutcome& o) {
    if (const auto* r = std::get_if<wire::gesture_outcome::Refused>(&o)) return r->reason.code;
    return GestureCode::other;
}
bool applied(const wire::GestureOutcome& o) { return std::holds_alternative<wire::gesture_outcome::Applied>(o); }

TEST(SessionSlicePreview, PreviewsAreNumberedFromOneAndARefusalTakesNoNumber) {
    auto s = new_session();
    load(s, 3);
    EXPECT_EQ(previewed(s.slice_preview(s.at(), at_frames({100}))).preview, 1u);
    EXPECT_EQ(previewed(s.slice_preview(s.at(), at_frames({200}))).preview, 2u);
    // The refusal takes no number, so the next preview gets 3, not 4.
    EXPECT_EQ(refused(s.slice_preview(s.at(), ws::slice_request::Manual{})).code, ws::SliceCode::no_positions);
    EXPECT_EQ(previewed(s.slice_preview(s.at(), at_frames({300}))).preview, 3u);
}

// Each request carries a zero denominator or names splice 0, and each gets invalid_number although
// the reel is empty, so these checks run before the model's empty_reel check.
TEST(SessionSlicePreview, TheDomainRefusesZeroDenominatorsAndSpliceZeroBeforeTheModel) {
    auto s = new_session();  // an empty reel: the model would refuse `empty_reel`
    const std::vector<ws::SliceRequestWire> requests = {
        at_seconds(frac(3, 0)),
        ws::slice_request::FixedDuration{frames_region(0, 10), frac(1, 0)},
        ws::slice_request::Tempo{frames_region(0, 10), frac(120, 1), frac(1, 1), {ws::Direction::before, frac(0, 0)}},
        ws::slice_request::Equal{ws::region_wire::Splices{0, 1}, 2},
        ws::slice_request::Manual{{ws::position_wire::SourceFrame{0, 0, 5}}},
    };
    for (const auto& r : requests) EXPECT_EQ(refused(s.slice_preview(s.at(), r)).code, ws::SliceCode::invalid_number);
    // A well-formed request on the same empty reel does reach the model and gets empty_reel.
    EXPECT_EQ(refused(s.slice_preview(s.at(), at_frames({5}))).code, ws::SliceCode::empty_reel);
    // Nothing was previewed, so no number was used.
    EXPECT_EQ(s.preview_counter, 0u);
}

// One splice of 96,000 frames at the registry's 48 kHz, that is two seconds.
TEST(SessionSlicePreview, WorkedExamplesPlaceTheirBoundaries) {
    auto s = new_session();
    load(s, 1, 96'000);
    const auto equal = previewed(s.slice_preview(s.at(), ws::slice_request::Equal{frames_region(0, 10), 3}));
    // Region 0 to 10 in three parts: 10/3 and 20/3 round to 3 and 7, and 10 itself is new because
    // the splice ends at 96,000.
    EXPECT_EQ(requested(equal), (std::vector<std::uint32_t>{3, 7, 10}));

    const auto tempo = previewed(s.slice_preview(
        s.at(), ws::slice_request::Tempo{frames_region(0, 96'000), frac(120, 1), frac(1, 1),
                                         {ws::Direction::after, frac(1, 4)}}));
    // Boundaries lie 24,000 frames apart, one beat at 120 per minute and 48 kHz, starting 12,000
    // frames in.
    EXPECT_EQ(requested(tempo), (std::vector<std::uint32_t>{12'000, 36'000, 60'000, 84'000}));

    // 3/96,000 s is 1.5 output frames at 48 kHz and yields the boundary at frame 1.
    EXPECT_EQ(requested(previewed(s.slice_preview(s.at(), at_seconds(frac(3, 96'000))))),
              (std::vector<std::uint32_t>{1}));
    // 1/96,000 s is half a frame, and it is refused as outside the reel with an all-zero detail.
    EXPECT_EQ(refused(s.slice_preview(s.at(), at_seconds(frac(1, 96'000)))),
              (ws::SliceRefusalWire{ws::SliceCode::position_outside_reel, {0, 0, 0}}));
    // 6/4 is 3/2: the same boundaries.
    EXPECT_EQ(previewed(s.slice_preview(s.at(), at_seconds(frac(6, 4)))).boundaries,
              previewed(s.slice_preview(s.at(), at_seconds(frac(3, 2)))).boundaries);
    // A step of 1/96,000 s is half a frame at 48 kHz, so no boundary can be placed by it.
    EXPECT_EQ(refused(s.slice_preview(s.at(), ws::slice_request::FixedDuration{frames_region(0, 96'000),
                                                                              frac(1, 96'000)}))
                  .code,
              ws::SliceCode::step_shorter_than_a_frame);
}

TEST(SessionSlicePreview, TheCapacityCountsAndTheLimitsAreStatesNotRefusals) {
    auto s = new_session();
    // 299 splices of 100 frames, one below the limit of 300 that the refusal reports.
    load(s, 299, 100);
    // Two cuts would make 301 splices; the refusal carries 301 and the limit of 300.
    EXPECT_EQ(refused(s.slice_preview(s.at(), at_frames({50, 150}))),
              (ws::SliceRefusalWire{ws::SliceCode::too_many_splices, {301, 300, 0}}));
    // One cut reaches exactly 300 and is still previewed; 29,900 is 299 splices of 100 frames, and
    // the last field is over_frame_limit, false here.
    const auto one = previewed(s.slice_preview(s.at(), at_frames({50})));
    EXPECT_EQ(one.capacity, (ws::CapacityRow{299, 300, 300, 29'900, 8'388'608, false}));

    auto t = new_session();
    // 2 × 4,800,000 = 9,600,000 frames, above the 8,388,608 in the row above, and the preview is
    // still given: being over the limit is a state, not a refusal.
    load(t, 2, 4'800'000);
    EXPECT_TRUE(previewed(t.slice_preview(t.at(), at_frames({100}))).capacity.over_frame_limit);
}

TEST(SessionSliceApply, OnlyTheHeldPreviewAppliesAndOnlyOnce) {
    auto s = new_session();
    load(s, 3);
    const auto first = previewed(s.slice_preview(s.at(), at_frames({100}))).preview;
    const auto first_at = s.at();
    const auto second = previewed(s.slice_preview(s.at(), at_frames({200}))).preview;
    // Only the most recent preview is held, so the first number is stale once the second is taken.
    EXPECT_EQ(code_of(s.unless_waiting(first_at, first)), GestureCode::stale_preview);
    // The held number at a revision other than the current one is also stale.
    EXPECT_EQ(code_of(s.unless_waiting(wire::RevisionRef{first_at.session, first_at.reel, 99}, second)),
              GestureCode::stale_preview);

    // While waiting, applying is refused as recovery_pending even with the right preview and
    // revision.
    s.waiting = true;
    EXPECT_EQ(code_of(s.unless_waiting(first_at, second)), GestureCode::recovery_pending);
    s.waiting = false;
    // Previews do not change the revision, so first_at is still current.
    const auto done = s.unless_waiting(first_at, second);
    ASSERT_TRUE(applied(done));
    // Three splices existed, so the one new cut creates splice 4.
    EXPECT_EQ(std::get<wire::gesture_outcome::Applied>(done).created, (wire::CreatedIds{4}));
    // An applied preview is no longer held; using it again is stale even at the current revision.
    EXPECT_EQ(code_of(s.unless_waiting(s.at(), second)), GestureCode::stale_preview);

    // A gesture drops the preview held before it.
    const auto third = previewed(s.slice_preview(s.at(), at_frames({300}))).preview;
    // An applied gesture drops the preview held before it.
    ASSERT_TRUE(applied(s.unless_waiting(Gesture{reel::gesture::Duplicate{1}})));
    EXPECT_EQ(code_of(s.unless_waiting(s.at(), third)), GestureCode::stale_preview);
}

TEST(SessionSuggestedCuts, FramesOfOneSourcePlacedInOneSplice) {
    auto s = new_session();
    // Two splices of 1,000 frames over source 1: splice 1 holds source frames 0 to 1,000 and
    // splice 2 holds 1,000 to 2,000.
    load(s, 2, 1'000);
    // registry_of gives source 1 the hash filled with 1, so this digest names its current version.
    const auto source = *text::Digest::make(hash_of(1).text());
    const auto sources = [&](wsu::SuggestedFrames frames, std::uint32_t splice = 1) {
        return s.suggested_cuts(splice, source, frames);
    };
    using R = wsu::SetAsideReason;
    // 0 is the splice's start and 1,000 its end, so both are set aside; 200 and 600 become
    // positions in splice 1, span 0.
    const auto placed = std::get<wsu::suggested_cuts_outcome::Placed>(sources({0, 200, 600, 1'000}));
    const ws::Positions positions = {ws::position_wire::SourceFrame{1, 0, 200},
                                     ws::position_wire::SourceFrame{1, 0, 600}};
    EXPECT_EQ(placed.request, ws::SliceRequestWire(ws::slice_request::Manual{positions}));
    EXPECT_EQ(placed.skipped, (wsu::SetAsideRows{{0, R::at_splice_start}, {1'000, R::not_in_splice}}));

    // Given out of order, 200 is set aside as the first sound and only 600 is placed.
    const auto first_sound = std::get<wsu::suggested_cuts_outcome::Placed>(sources({600, 200}));
    EXPECT_EQ(first_sound.skipped, (wsu::SetAsideRows{{200, R::first_sound}}));

    // Both frames lie in splice 2's stretch of the source, so nothing is placed and each is
    // reported.
    const auto outside = std::get<wsu::suggested_cuts_outcome::NothingToCut>(sources({1'500, 1'999}));
    EXPECT_EQ(outside.skipped, (wsu::SetAsideRows{{1'500, R::not_in_splice}, {1'999, R::not_in_splice}}));

    // Splice 0 is refused with an empty detail; the missing splice 9 below carries its number.
    const auto zero = std::get<wsu::suggested_cuts_outcome::Refused>(sources({200}, 0));
    EXPECT_EQ(zero.reason, wsu::SuggestedCutsRefusal(wsu::suggested_cuts_refusal::Slicing{
                               {ws::SliceCode::unknown_splice, {0, 0, 0}}}));
    const auto missing = std::get<wsu::suggested_cuts_outcome::Refused>(sources({200}, 9));
    EXPECT_EQ(missing.reason, wsu::SuggestedCutsRefusal(wsu::suggested_cuts_refusal::Slicing{
                                  {ws::SliceCode::unknown_splice, {9, 0, 0}}}));
    // Splice 9 would be unknown too, but the digest of hash 7 names no source, and that check
    // comes first.
    const auto unknown = s.suggested_cuts(9, *text::Digest::make(hash_of(7).text()), {200});
    EXPECT_EQ(std::get<wsu::suggested_cuts_outcome::Refused>(unknown).reason,
              wsu::SuggestedCutsRefusal(wsu::suggested_cuts_refusal::UnknownSource{}));
    // Suggesting cuts never holds a preview.
    EXPECT_FALSE(s.held_preview);
}

TEST(SessionSuggestedCuts, MoreThanThreeHundredCutsAreRefusedWholeAndOlderVersionsAreNotKnown) {
    auto s = new_session();
    load(s, 1, 2'000);
    const auto source = *text::Digest::make(hash_of(1).text());
    wsu::SuggestedFrames frames;
    // Frames 10, 12, … 610: the first is set aside as the first sound, which leaves 300 positions.
    for (std::uint32_t k = 0; k < 301; ++k) frames.push_back(10 + 2 * k);  // the first is the first sound
    // 300 positions pass.
    EXPECT_TRUE(std::holds_alternative<wsu::suggested_cuts_outcome::Placed>(s.suggested_cuts(1, source, frames)));
    frames.push_back(10 + 2 * 301);
    // One more frame makes 301 positions.
    const auto many = std::get<wsu::suggested_cuts_outcome::Refused>(s.suggested_cuts(1, source, frames));
    // 302 is the 301 positions plus the reel's one current splice, against the limit of 300.
    EXPECT_EQ(many.reason, wsu::SuggestedCutsRefusal(wsu::suggested_cuts_refusal::Slicing{
                               {ws::SliceCode::too_many_splices, {302, 300, 0}}}));

    // Source 1 now at a second version: the first one's bytes are no source's.
    tessal_store::sources::RegistryRecords records = s.registry.records();
    auto second = records.sources[0].versions[0];
    second.version.id = tessal_reel::SourceVersionId::issued(2);
    second.version.hash = hash_of(2);
    second.file_sha256.bytes = hash_of(2).bytes;
    records.sources[0].versions.push_back(second);
    records.sources[0].current = second.version.id;
    records.next_version = 3;
    s.registry = *SourceRegistry::restore(records);
    EXPECT_TRUE(std::holds_alternative<wsu::suggested_cuts_outcome::Refused>(s.suggested_cuts(1, source, {200})));
}

}  // namespace
}  // namespace tessal_host::protocol::reel::slicing_test
