// The numbers the reel domain hands the wire: peak scaling and flags,
// decibels, DC offsets, moved boundaries, created identifiers, and the codes
// the reel model's refusals become.
#include "host/protocol/reel/wire_gesture.hpp"
#include "host/protocol/reel/wire_peaks.hpp"
#include "host/protocol/reel/wire_rows.hpp"
#include "host/protocol/reel/wire_slice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wire_numbers_test {

using namespace tessal_host::protocol::reel;
using wire::GestureCode;
using wire::GestureRefusal;
using tessal_reel::SpliceId;

namespace {
// NaN and infinity check where non-numbers end up: at 0, or clamped to a limit.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();
// Wraps a raw number as an issued splice id, so cases can use ids past 32 bits.
SpliceId sid(std::uint64_t n) { return SpliceId::issued(n); }
}  // namespace

// Each case gives its four values in the order left low, left high, right low, right high. The
// flag's bit 1 is the left channel and bit 2 the right.
TEST(PeakEncoding, ScalesRoundsOutwardClampsAndFlags) {
    struct Case {
        std::optional<wire::ChannelExtent> left, right;
        std::vector<std::int32_t> values;
        std::uint8_t flag;
    };
    // For example, 0.3 × 32767 = 9830.1 floors to 9830 and ceils to 9831. −0.1 gives −3276.7,
    // which floors to −3277. −1.0000001 floors to −32768 and sets the right channel's bit.
    // Combined with the left's ±2.0 this gives flag 3. NaN gives 0 with no bit, while −∞ clamps
    // and sets the bit.
    const Case cases[] = {
        {wire::ChannelExtent{0.3, 0.3}, wire::ChannelExtent{0.3f, 0.3f}, {9830, 9831, 9830, 9831}, 0},
        {wire::ChannelExtent{-1.0, 1.0}, wire::ChannelExtent{0, 0}, {-32767, 32767, 0, 0}, 0},
        {wire::ChannelExtent{0, 1.5}, std::nullopt, {0, 32767, 0, 0}, 1},
        {wire::ChannelExtent{-0.5, 0.5}, wire::ChannelExtent{-0.1, 1.5}, {-16384, 16384, -3277, 32767}, 2},
        {wire::ChannelExtent{-2.0, 2.0}, wire::ChannelExtent{-1.0000001, 0}, {-32768, 32767, -32768, 0}, 3},
        {std::nullopt, std::nullopt, {0, 0, 0, 0}, 0},
        {wire::ChannelExtent{nan_value, nan_value}, wire::ChannelExtent{-inf_value, inf_value}, {0, 0, -32768, 32767}, 2},
    };
    for (const auto& c : cases) {
        // A fresh `Peaks` for each case, because `push_bin` appends four values and one flag each
        // time.
        wire::Peaks p;
        wire::push_bin(p, c.left, c.right);
        EXPECT_EQ(p.values, c.values);
        ASSERT_EQ(p.flags.size(), 1u);
        EXPECT_EQ(p.flags[0], c.flag);
    }
}

// The expected numbers are round(2000·log10 peak). For 0.5 that is −602.06, so −602. For 1e-300 it
// is −600000.
TEST(PeakEncoding, DecibelsOfASamplePeak) {
    EXPECT_EQ(wire::hundredths_db(1.0), 0);
    EXPECT_EQ(wire::hundredths_db(0.5), -602);
    EXPECT_EQ(wire::hundredths_db(0.25), -1204);
    EXPECT_EQ(wire::hundredths_db(2.0), 602);
    EXPECT_EQ(wire::hundredths_db(1e-300), -600000);
    EXPECT_EQ(wire::hundredths_db(nan_value), 0);
    // Zero is judged silent before any logarithm is taken. NaN and infinity are unavailable, not
    // measured.
    EXPECT_EQ(wire::measured_peak(0.0), (wire::SamplePeakOutcome{wire::sample_peak::Silent{}}));
    EXPECT_EQ(wire::measured_peak(nan_value), (wire::SamplePeakOutcome{wire::sample_peak::Unavailable{}}));
    EXPECT_EQ(wire::measured_peak(inf_value), (wire::SamplePeakOutcome{wire::sample_peak::Unavailable{}}));
    EXPECT_EQ(wire::measured_peak(0.25), (wire::SamplePeakOutcome{wire::sample_peak::Measured{-1204}}));
}

// The expected values assume parts per million. ±2.5e-6 must round away from zero to ±3, while
// 2.4e-6 gives 2. NaN gives 0, and large values clamp to the int32 limits.
TEST(RowNumbers, DcOffsetRoundsHalvesAwayFromZeroAndClamps) {
    EXPECT_EQ(wire::dc_offset_ppm(-2.5e-6), -3);
    EXPECT_EQ(wire::dc_offset_ppm(2.4e-6), 2);
    EXPECT_EQ(wire::dc_offset_ppm(2.5e-6), 3);
    EXPECT_EQ(wire::dc_offset_ppm(0.0), 0);
    EXPECT_EQ(wire::dc_offset_ppm(nan_value), 0);
    EXPECT_EQ(wire::dc_offset_ppm(1e10), 2147483647);
    EXPECT_EQ(wire::dc_offset_ppm(-inf_value), -2147483647 - 1);
}

// The result is the second argument minus the first, clamped to int32. For example, (0,
// 2147483648) gives 2147483647, and (2147483648, 0) is exactly the minimum, so it is not clamped.
TEST(RowNumbers, MovedByKeepsItsSignPastTheSigned32BitRange) {
    EXPECT_EQ(wire_slice::moved_by(100, 98), -2);
    EXPECT_EQ(wire_slice::moved_by(5, 5), 0);
    EXPECT_EQ(wire_slice::moved_by(0, 2147483647), 2147483647);
    EXPECT_EQ(wire_slice::moved_by(0, 2147483648), 2147483647);
    EXPECT_EQ(wire_slice::moved_by(2147483648, 0), -2147483647 - 1);
    EXPECT_EQ(wire_slice::moved_by(2147483649, 0), -2147483647 - 1);
    EXPECT_EQ(wire_slice::moved_by(std::numeric_limits<std::uint64_t>::max(), 0), -2147483647 - 1);
}

// Exactly 300 ids are kept and the first, 1<<40, is capped. One more makes the whole answer empty.
TEST(RowNumbers, CreatedIdsAreCappedAndEmptyPast300) {
    std::vector<std::uint64_t> ids(300, 5);
    ids[0] = std::uint64_t{1} << 40;
    auto created = wire::created_ids(ids);
    ASSERT_EQ(created.size(), 300u);
    EXPECT_EQ(created[0], 4294967295u);
    ids.push_back(6);
    EXPECT_TRUE(wire::created_ids(ids).empty());
}

// Frames of 5000000000 and 5000000002 are each capped to 4294967295. Their distance, 2, comes from
// the uncapped values; the capped copies would have given 0.
TEST(RowNumbers, PreviewRowsCapAndJudgeTheFrameLimitBeforeCapping) {
    tessal_reel::SliceBoundary b{tessal_reel::slicing::SourcePoint{tessal_reel::SourceVersionId::issued(1ull << 33), 7},
                                 5000000000ull, 5000000002ull, sid(3), 0, 0};
    auto row = wire_slice::boundary_row(b);
    EXPECT_EQ(row, (wire_slice::BoundaryRow{4294967295u, 4294967295u, 2, true,
                                            wire_slice::source_frame_row::Source{4294967295u, 7}}));
    // A boundary with no source point and no splice gives a `None` source and a false flag.
    tessal_reel::SliceBoundary existing{std::nullopt, 10, 10, std::nullopt, 0, 0};
    EXPECT_EQ(wire_slice::boundary_row(existing),
              (wire_slice::BoundaryRow{10, 10, 0, false, wire_slice::source_frame_row::None{}}));

    // The preview holds 5000000000 frames against a limit of 4294967296. Both cap to 4294967295,
    // yet the row must still report the preview as over the limit.
    tessal_reel::SlicePreview p{tessal_reel::slicing::request::Manual{},
                                {},
                                tessal_reel::ReelId::issued(1),
                                tessal_reel::RevisionId::issued(1),
                                {},
                                2,
                                3,
                                5000000000ull,
                                4294967296ull,
                                300};
    EXPECT_EQ(wire_slice::capacity_row(p), (wire_slice::CapacityRow{2, 3, 300, 4294967295u, 4294967295u, true}));
    // Equal uncapped counts are not over the limit.
    p.frames = p.max_frames;
    EXPECT_FALSE(wire_slice::capacity_row(p).over_frame_limit);
}

// Nested model and compile errors are converted into `EditRefusal` so that they pass through
// `gesture_refusal`'s delegation. The catch-all codes must come out with all numbers 0.
TEST(RefusalCodes, EditRefusalsBecomeTheirGestureCodes) {
    using E = tessal_reel::EditRefusal;
    using M = tessal_reel::ModelError;
    using C = tessal_reel::CompileRefusal;
    struct Case {
        E refusal;
        GestureRefusal code;
    };
    const Case cases[] = {
        {E::UnknownSplice{sid(1ull << 40)}, {GestureCode::unknown_splice, {4294967295u}}},
        {E::IndexOutOfRange{9, 4}, {GestureCode::index_out_of_range, {9, 4}}},
        {E::NoFollowingSplice{sid(3)}, {GestureCode::no_following_splice, {3}}},
        {E::SpanOutOfRange{sid(3), 5, 2}, {GestureCode::span_out_of_range, {3, 5, 2}}},
        {E::SpanKindMismatch{sid(3), 1}, {GestureCode::trim_mismatch, {3, 1}}},
        {E::NoSourceAudio{sid(8)}, {GestureCode::no_source_audio, {8}}},
        {E::IdsExhausted{}, {GestureCode::ids_exhausted}},
        {E::NoChange{}, {GestureCode::no_change}},
        {E::HistoryDiverged{}, {GestureCode::history_diverged}},
        {E::WatermarkReissue{}, {GestureCode::other}},
        {M(M::EmptyInterval{5, 5}), {GestureCode::trim_outside_source}},
        {M(M::IntervalOutOfSource{10, 5}), {GestureCode::trim_outside_source}},
        {M(M::GainOutOfRange{9999}), {GestureCode::gain_out_of_range}},
        {M(M::FadeTooShort{1}), {GestureCode::fade_too_short}},
        {M(M::InvalidLabel{}), {GestureCode::invalid_label}},
        {M(M::EmptySplice{}), {GestureCode::other}},
        {C(C::ZeroLengthRun{4, sid(6)}), {GestureCode::zero_length_run, {6}}},
        {C(C::FadesExceedRun{2, 10, 5}), {GestureCode::fades_exceed_run, {2}}},
        {C(C::ExceedsFrameLimit{10, 5}), {GestureCode::too_long}},
        {C(C::ZeroLengthSplice{sid(7)}), {GestureCode::zero_length_splice, {7}}},
        {C(C::EmptyReel{}), {GestureCode::other}},
        {C(C::TooManySplices{301, 300}), {GestureCode::other}},
    };
    // `debug()` names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(wire::gesture_refusal(c.refusal), c.code) << c.refusal.debug();
}

// `CannotPlace` must report its own frame (40), not the argument (41). `EmptyReel` must report the
// argument (12).
TEST(RefusalCodes, SplitsAppliesAndPreviewsMapTheSlicingRefusals) {
    using S = tessal_reel::SliceRefusal;
    EXPECT_EQ(wire::split_refusal(S::PositionOutsideReel{0, 96000}, 96000),
              (GestureRefusal{GestureCode::position_outside_reel, {96000}}));
    EXPECT_EQ(wire::split_refusal(S::EmptyReel{}, 12), (GestureRefusal{GestureCode::position_outside_reel, {12}}));
    EXPECT_EQ(wire::split_refusal(S::CannotPlace{40}, 41), (GestureRefusal{GestureCode::cannot_place, {40}}));
    EXPECT_EQ(wire::split_refusal(S::NothingNew{}, 1), (GestureRefusal{GestureCode::already_a_boundary}));
    EXPECT_EQ(wire::split_refusal(S::TooManySplices{301, 300}, 1),
              (GestureRefusal{GestureCode::too_many_splices, {301, 300}}));
    EXPECT_EQ(wire::split_refusal(S(tessal_reel::EditRefusal(tessal_reel::EditRefusal::IdsExhausted{})), 1),
              (GestureRefusal{GestureCode::ids_exhausted}));
    EXPECT_EQ(wire::split_refusal(S::TooPrecise{}, 1), (GestureRefusal{GestureCode::other}));
    EXPECT_EQ(wire::slice_apply_refusal(S::StalePreview{}), (GestureRefusal{GestureCode::stale_preview}));
    EXPECT_EQ(wire::slice_apply_refusal(S::Inconsistent{}), (GestureRefusal{GestureCode::other}));

    using wire_slice::SliceCode;
    using W = wire_slice::SliceRefusalWire;
    // The slice code mapping caps numbers too: 1<<33 becomes 4294967295. It maps stale,
    // inconsistent and edit refusals to `other`, since those are answered through gesture codes
    // instead.
    EXPECT_EQ(wire_slice::slice_refusal(S::RegionOrder{sid(4), sid(2)}), (W{SliceCode::region_order, {4, 2}}));
    EXPECT_EQ(wire_slice::slice_refusal(S::RegionOutsideReel{10, 10, 1ull << 33}),
              (W{SliceCode::region_outside_reel, {10, 10, 4294967295u}}));
    EXPECT_EQ(wire_slice::slice_refusal(S::BadSourcePosition{sid(1), 2, 3}),
              (W{SliceCode::bad_source_position, {1, 2, 3}}));
    EXPECT_EQ(wire_slice::slice_refusal(S::InvalidNumber{"bpm"}), (W{SliceCode::invalid_number}));
    EXPECT_EQ(wire_slice::slice_refusal(S::TooFewParts{1}), (W{SliceCode::too_few_parts, {1}}));
    EXPECT_EQ(wire_slice::slice_refusal(S::RegionTooShort{1, 2}), (W{SliceCode::region_too_short, {1, 2}}));
    EXPECT_EQ(wire_slice::slice_refusal(S::StalePreview{}), (W{SliceCode::other}));
    EXPECT_EQ(wire_slice::slice_refusal(S::Inconsistent{}), (W{SliceCode::other}));
    EXPECT_EQ(wire_slice::slice_refusal(S(tessal_reel::EditRefusal(tessal_reel::EditRefusal::NoChange{}))),
              (W{SliceCode::other}));
}

}  // namespace wire_numbers_test
