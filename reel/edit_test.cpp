// Edit commands on a splice list with their refusals, the edit log's
// watermarks, gain levels, and replaying history patches.
#include "reel/edit.hpp"

#include <gtest/gtest.h>

#include "reel/history.hpp"
#include "reel/level.hpp"
#include "reel/testing/fixtures.hpp"

namespace tessal_reel::edit_test {
namespace {

using namespace testing;
using edit::SpliceEdge;
using edit::SplitBoundary;
using edit::SplitWithin;
using edit::TrimEdge;
using C = EditCommand;

// All 64 bits set, the largest identifier; the watermark test uses it once as a revision id and
// once as a splice id to show that neither leaves a next identifier to hand out.
constexpr std::uint64_t u64_max = ~std::uint64_t{0};

// Three splices: 1 = source [0,100) of version 1, 2 = silence 50,
// 3 = source [200,300) at -300 then silence 10.
std::vector<Splice> three() {
    // The last argument is the source's frame count: the refusal table expects a trim ending at
    // 1001 to be refused with IntervalOutOfSource{1001, 1000}.
    auto v = version(1, 48'000, 2, 1000);
    // A new list is built on each call, so every case edits its own copy, and comparisons against
    // three() see the untouched layout.
    return {splice_of(1, {src(v, 0, 100, 0, fade(4))}, "one"), splice_of(2, {sil(50)}, "two"),
            splice_of(3, {src(v, 200, 300, -300), sil(10)}, "three")};
}

// Reduces a list to its raw splice ids in order, so order checks can compare plain vectors.
std::vector<std::uint64_t> ids_of(const std::vector<Splice>& l) {
    std::vector<std::uint64_t> out;
    for (const auto& s : l) out.push_back(s.id.get());
    return out;
}

// Each case edits a fresh three() with sid(10) offered as a new splice's id, and must be refused
// with exactly the listed refusal; text() is checked only where text is non-null. The index rules
// differ by command: Insert accepts 3 (an append) but Move refuses 3. SplitBoundary refuses both
// outer boundaries 0 and 2 of splice 3's two spans. SplitWithin refuses offset 0, the whole span
// length 100, and span 1 of a one-span splice, the last with InvalidSplitPoint rather than
// SpanOutOfRange.
TEST(EditCommands, RefusalsTable) {
    struct Case {
        const char* name;
        EditCommand command;
        EditRefusal refusal;
        const char* text;
    };
    const Case cases[] = {
        {"insert past the end", C::Insert{4, {}, {sil(1)}}, EditRefusal::IndexOutOfRange{4, 3},
         "index 4 is past the reel's 3 splices"},
        {"insert no spans", C::Insert{0, {}, {}}, EditRefusal(ModelError::EmptySplice{}),
         "a splice needs at least one span"},
        {"remove unknown", C::Remove{sid(9)}, EditRefusal::UnknownSplice{sid(9)}, "splice 9 is not in this revision"},
        {"move unknown first", C::Move{sid(9), 7}, EditRefusal::UnknownSplice{sid(9)}, nullptr},
        {"move to len", C::Move{sid(1), 3}, EditRefusal::IndexOutOfRange{3, 3}, nullptr},
        {"boundary of last", C::RemoveBoundary{sid(3)}, EditRefusal::NoFollowingSplice{sid(3)},
         "splice 3 has no successor"},
        {"split boundary 0", C::Split{sid(3), {}, SplitBoundary{0}}, EditRefusal(ModelError::InvalidSplitPoint{}),
         "split point is not inside the splice"},
        {"split boundary m", C::Split{sid(3), {}, SplitBoundary{2}}, EditRefusal(ModelError::InvalidSplitPoint{}),
         nullptr},
        {"split within 0", C::Split{sid(1), {}, SplitWithin{0, 0}}, EditRefusal(ModelError::InvalidSplitPoint{}),
         nullptr},
        {"split within whole", C::Split{sid(1), {}, SplitWithin{0, 100}},
         EditRefusal(ModelError::InvalidSplitPoint{}), nullptr},
        {"split within past spans", C::Split{sid(1), {}, SplitWithin{1, 1}},
         EditRefusal(ModelError::InvalidSplitPoint{}), nullptr},
        {"trim span past", C::Trim{sid(3), 2, TrimEdge::Start, 0}, EditRefusal::SpanOutOfRange{sid(3), 2, 2},
         "splice 3 has 2 spans, not a span 2"},
        {"trim length of source", C::Trim{sid(3), 0, TrimEdge::Length, 5}, EditRefusal::SpanKindMismatch{sid(3), 0},
         "span 0 of splice 3 is another kind of span"},
        {"trim start of silence", C::Trim{sid(3), 1, TrimEdge::Start, 5}, EditRefusal::SpanKindMismatch{sid(3), 1},
         nullptr},
        {"trim silence to 0", C::Trim{sid(2), 0, TrimEdge::Length, 0}, EditRefusal(ModelError::EmptySilence{}),
         nullptr},
        {"trim start to end", C::Trim{sid(1), 0, TrimEdge::Start, 100},
         EditRefusal(ModelError::EmptyInterval{100, 100}), "source interval [100, 100) is empty"},
        {"trim end past source", C::Trim{sid(1), 0, TrimEdge::End, 1001},
         EditRefusal(ModelError::IntervalOutOfSource{1001, 1000}), nullptr},
        {"fade end on silence", C::Fade{sid(3), SpliceEdge::End, fade(2)}, EditRefusal::NoSourceAudio{sid(3)},
         "splice 3 holds no source audio there, only silence"},
        {"gain on silence", C::Gain{sid(2), 100}, EditRefusal::NoSourceAudio{sid(2)}, nullptr},
    };
    for (const auto& c : cases) {
        auto list = three();
        auto r = edit::apply_command(list, c.command, sid(10));
        ASSERT_FALSE(r) << c.name;
        // debug() is streamed on a mismatch so the failure shows the refusal's variant and fields.
        EXPECT_EQ(r.error(), c.refusal) << c.name << ": " << r.error().debug();
        if (c.text) {
            EXPECT_EQ(r.error().text(), c.text) << c.name;
        }
    }
}

TEST(EditCommands, WhatEachCommandDoes) {
    auto v = version(1, 48'000, 2, 1000);
    {
        auto l = three();
        // Index 3 equals the list's length, so the new silence splice is appended and
        // apply_command returns the offered id.
        auto created = edit::apply_command(l, C::Insert{3, label("end"), {sil(7)}}, sid(10));
        EXPECT_EQ(created.value(), sid(10));
        EXPECT_EQ(ids_of(l), (std::vector<std::uint64_t>{1, 2, 3, 10}));
    }
    {
        auto l = three();
        // Move's index is the splice's final position: moving splice 1 to 2 puts it last, and
        // moving it to 0 undoes that.
        ASSERT_TRUE(edit::apply_command(l, C::Move{sid(1), 2}, sid(10)));
        EXPECT_EQ(ids_of(l), (std::vector<std::uint64_t>{2, 3, 1}));
        ASSERT_TRUE(edit::apply_command(l, C::Move{sid(1), 0}, sid(10)));
        EXPECT_EQ(l, three());
        // Moving a splice to the index it already holds succeeds and leaves the list equal to
        // three(); it is not refused as NoChange.
        ASSERT_TRUE(edit::apply_command(l, C::Move{sid(2), 1}, sid(10)));
        EXPECT_EQ(l, three());
    }
    {
        auto l = three();
        // The copy gets the offered id and lands right after the original, with equal spans and
        // label.
        EXPECT_EQ(edit::apply_command(l, C::Duplicate{sid(1)}, sid(10)).value(), sid(10));
        EXPECT_EQ(ids_of(l), (std::vector<std::uint64_t>{1, 10, 2, 3}));
        EXPECT_EQ(l[1].spans, l[0].spans);
        EXPECT_EQ(l[1].label, l[0].label);
    }
    {
        // Within a source span: fades stay at their edges.
        auto l = std::vector<Splice>{splice_of(1, {src(v, 0, 2, 5, fade(2), fade(3))}, "a")};
        // Splitting span [0,2) at offset 1 leaves [0,1) with the start fade in splice 1. The half
        // [1,2) gets the end fade and goes to new splice 10 under label b, and gain 5 stays on
        // both halves.
        ASSERT_TRUE(edit::apply_command(l, C::Split{sid(1), label("b"), SplitWithin{0, 1}}, sid(10)));
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0], splice_of(1, {src(v, 0, 1, 5, fade(2))}, "a"));
        EXPECT_EQ(l[1], splice_of(10, {src(v, 1, 2, 5, std::nullopt, fade(3))}, "b"));
    }
    {
        auto l = std::vector<Splice>{splice_of(1, {src(v, 0, 10), sil(9), src(v, 20, 30)})};
        // Offset 4 into the 9-frame silence yields sil(4) and sil(5), and the source span after
        // the cut moves with sil(5) to the new splice.
        ASSERT_TRUE(edit::apply_command(l, C::Split{sid(1), {}, SplitWithin{1, 4}}, sid(10)));
        EXPECT_EQ(l[0], splice_of(1, {src(v, 0, 10), sil(4)}));
        EXPECT_EQ(l[1], splice_of(10, {sil(5), src(v, 20, 30)}));
        // SplitBoundary 1 cuts between splice 10's two spans, placing new splice 11 right after it
        // with the source span alone.
        ASSERT_TRUE(edit::apply_command(l, C::Split{sid(10), {}, SplitBoundary{1}}, sid(11)));
        EXPECT_EQ(ids_of(l), (std::vector<std::uint64_t>{1, 10, 11}));
        EXPECT_EQ(l[2], splice_of(11, {src(v, 20, 30)}));
    }
    {
        auto l = three();
        // Removing the boundary after splice 2 appends splice 3's spans to it; the merged splice
        // keeps id 2 and label two, and id 3 is gone.
        ASSERT_TRUE(edit::apply_command(l, C::RemoveBoundary{sid(2)}, sid(10)));
        EXPECT_EQ(l.size(), 2u);
        EXPECT_EQ(l[1], splice_of(2, {sil(50), src(v, 200, 300, -300), sil(10)}, "two"));
    }
    {
        auto l = three();
        ASSERT_TRUE(edit::apply_command(l, C::Rename{sid(2), label("new")}, sid(10)));
        EXPECT_EQ(l[1].label.text(), "new");
        // Start 250 then End 260 narrow [200,300) to [250,260) and keep gain -300; Length 1 then
        // shortens the trailing silence from 10 frames to 1.
        ASSERT_TRUE(edit::apply_command(l, C::Trim{sid(3), 0, TrimEdge::Start, 250}, sid(10)));
        ASSERT_TRUE(edit::apply_command(l, C::Trim{sid(3), 0, TrimEdge::End, 260}, sid(10)));
        ASSERT_TRUE(edit::apply_command(l, C::Trim{sid(3), 1, TrimEdge::Length, 1}, sid(10)));
        EXPECT_EQ(l[2], splice_of(3, {src(v, 250, 260, -300), sil(1)}, "three"));
        // A null fade clears splice 1's start fade; the end edge then gets a 9-frame quarter-sine
        // fade.
        ASSERT_TRUE(edit::apply_command(l, C::Fade{sid(1), SpliceEdge::Start, std::nullopt}, sid(10)));
        ASSERT_TRUE(edit::apply_command(l, C::Fade{sid(1), SpliceEdge::End, fade(9, FadeCurve::QuarterSine)}, sid(10)));
        EXPECT_EQ(l[0], splice_of(1, {src(v, 0, 100, 0, std::nullopt, fade(9, FadeCurve::QuarterSine))}, "one"));
        ASSERT_TRUE(edit::apply_command(l, C::Remove{sid(2)}, sid(10)));
        EXPECT_EQ(ids_of(l), (std::vector<std::uint64_t>{1, 3}));
    }
    // insert_silence checks the length up front: 1 frame builds an Insert holding one silence
    // span, and 0 is refused with EmptySilence before any list is touched.
    auto silence = EditCommand::insert_silence(0, label("s"), 1);
    ASSERT_TRUE(silence);
    EXPECT_EQ(*silence, EditCommand(C::Insert{0, label("s"), {sil(1)}}));
    EXPECT_EQ(EditCommand::insert_silence(0, {}, 0).error(), ModelError(ModelError::EmptySilence{}));
}

TEST(GainLevels, ReplaceEverySourceSpansGain) {
    auto v = version(1);
    auto one = splice_of(4, {src(v, 0, 10)}, "x");
    // with_gain returns a new splice with the source span at -600 and leaves its argument
    // unchanged.
    auto quieter = level::with_gain(one, -600);
    EXPECT_EQ(*quieter, splice_of(4, {src(v, 0, 10, -600)}, "x"));
    EXPECT_EQ(one, splice_of(4, {src(v, 0, 10)}, "x"));

    auto mixed = splice_of(5, {src(v, 0, 10, 300, fade(2)), sil(3), src(v, 20, 30, -150)}, "m");
    // Every source span takes the new gain whatever it held, so 300 and -150 both become 0, while
    // fades and silence spans are kept as they were.
    EXPECT_EQ(*level::with_gain(mixed, 0), splice_of(5, {src(v, 0, 10, 0, fade(2)), sil(3), src(v, 20, 30, 0)}, "m"));
    // A splice of only silence has nothing to adjust and is refused with its own id.
    EXPECT_EQ(level::with_gain(splice_of(6, {sil(1), sil(2)}), 0).error(), EditRefusal(EditRefusal::NoSourceAudio{sid(6)}));
    // Setting the gain a splice already has returns an equal splice, not a refusal.
    EXPECT_EQ(*level::with_gain(quieter.value(), -600), *quieter);
    EXPECT_EQ(level::with_gain(one, 2'401)->spans[0].source()->gain(), 2'401);
}

TEST(EditLog, Watermarks) {
    auto empty = EditLog::make(revision_of({}, 1, 1));
    ASSERT_TRUE(empty);
    // An empty revision hands out splice id 1 first, and the revision after 1, which is 2.
    EXPECT_EQ(empty->next_splice(), 1u);
    EXPECT_EQ(empty->next_revision(), 2u);
    // A revision id of u64_max, or a splice id of u64_max, leaves no next id, so making the log is
    // refused.
    EXPECT_EQ(EditLog::make(revision_of({}, 1, u64_max)).error(), EditRefusal(EditRefusal::IdsExhausted{}));
    EXPECT_EQ(EditLog::make(revision_of({splice_of(u64_max, {sil(1)})})).error(),
              EditRefusal(EditRefusal::IdsExhausted{}));
    auto log = EditLog::make(revision_of({splice_of(7, {sil(1)}), splice_of(3, {sil(1)})}, 1, 5));
    // The splice watermark is one past the largest id present, 7, not one past the last splice, 3.
    EXPECT_EQ(log->next_splice(), 8u);
    EXPECT_EQ(log->next_revision(), 6u);
    EXPECT_EQ(log->base(), log->current());
    EXPECT_TRUE(log->entries().empty());

    auto r = revision_of({splice_of(7, {sil(1)})}, 1, 5);
    // A revision watermark of 5 would reissue the current revision 5, and a splice watermark of 7
    // would reissue splice 7. The pair 8 and 6 is accepted, and an empty list accepts splice
    // watermark 0.
    EXPECT_EQ(EditLog::with_watermarks(r, 8, 5).error(), EditRefusal(EditRefusal::WatermarkReissue{}));
    EXPECT_EQ(EditLog::with_watermarks(r, 7, 6).error().text(), "watermark would reissue an existing id");
    EXPECT_TRUE(EditLog::with_watermarks(r, 8, 6));
    EXPECT_TRUE(EditLog::with_watermarks(revision_of({}, 1, 5), 0, 6));
    // These are the texts of the plain refusals. The last is a compile refusal wrapped by
    // EditRefusal's converting constructor, which prefixes the compile message.
    EXPECT_EQ(EditRefusal(EditRefusal::IdsExhausted{}).text(), "this reel has no identifiers left");
    EXPECT_EQ(EditRefusal(EditRefusal::NoChange{}).text(), "the edit changes nothing");
    EXPECT_EQ(EditRefusal(EditRefusal::HistoryDiverged{}).text(), "the undo history does not match the revision");
    EXPECT_EQ(EditRefusal(CompileRefusal::EmptyReel{}).text(),
              "the edit would leave an uncompilable reel: the reel has no splices");
}

TEST(History, SwapAndRotate) {
    auto r = revision_of(three(), 1, 4);
    auto l = three();
    // Replaces the one splice at index 1 of revision 4, which must equal l[1], with splice 9,
    // producing revision 5.
    auto swapped = history::swap(r, revid(4), 1, {l[1]}, {splice_of(9, {sil(2)})}, revid(5));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->revision(), revid(5));
    EXPECT_EQ(ids_of(swapped->splices()), (std::vector<std::uint64_t>{1, 9, 3}));
    // Wrong expected identifier, wrong splices, out of range.
    EXPECT_EQ(history::swap(r, revid(3), 1, {l[1]}, {}, revid(5)).error(), EditRefusal(EditRefusal::HistoryDiverged{}));
    // At index 0 the revision holds splice 1, not the expected l[1].
    EXPECT_EQ(history::swap(r, revid(4), 0, {l[1]}, {}, revid(5)).error(), EditRefusal(EditRefusal::HistoryDiverged{}));
    // Index 3 with one expected splice runs past the three-splice list.
    EXPECT_EQ(history::swap(r, revid(4), 3, {l[1]}, {}, revid(5)).error(), EditRefusal(EditRefusal::HistoryDiverged{}));
    // Index 4 is past the end even with nothing to replace.
    EXPECT_EQ(history::swap(r, revid(4), 4, {}, {}, revid(5)).error(), EditRefusal(EditRefusal::HistoryDiverged{}));
    // A swap that breaks a rule of the model.
    EXPECT_EQ(history::swap(r, revid(4), 1, {l[1]}, {splice_of(1, {sil(2)})}, revid(5)).error(),
              EditRefusal(ModelError::DuplicateSpliceId{sid(1)}));

    // Rotating all three splices left, from 0 with 3, moves the first splice to the end: 1,2,3
    // becomes 2,3,1.
    auto left = history::rotate(r, revid(4), 0, 3, true, revid(5));
    EXPECT_EQ(ids_of(left->splices()), (std::vector<std::uint64_t>{2, 3, 1}));
    // Rotating right from revision 5 with id 4 as the new revision restores r exactly, revision id
    // included.
    auto back = history::rotate(*left, revid(5), 0, 3, false, revid(4));
    EXPECT_EQ(*back, r);
    // Both are refused as HistoryDiverged; the second names revision 9, which r is not.
    EXPECT_EQ(history::rotate(r, revid(4), 2, 2, true, revid(5)).error(), EditRefusal(EditRefusal::HistoryDiverged{}));
    EXPECT_EQ(history::rotate(r, revid(9), 0, 2, true, revid(5)).error(), EditRefusal(EditRefusal::HistoryDiverged{}));
}

}  // namespace
}  // namespace tessal_reel::edit_test
