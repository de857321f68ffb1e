// The arrangement: batches applied whole or refused whole, undo and redo, the
// history budget, and a seeded random run of edits checked against a reference
// that keeps every revision it has seen.
#include "reel/arrange.hpp"

#include <gtest/gtest.h>

#include <random>

#include "reel/testing/fixtures.hpp"

namespace tessal_reel::arrange {

// Reaches into an arrangement's history, to damage it on purpose.
struct ArrangementTestAccess {
    // Returns the private undo deque by reference, so a test can read the patch type of the newest
    // step or overwrite a field of the oldest one.
    static std::deque<Step>& undo(Arrangement& a) { return a.undo_; }
};

namespace arrange_test {
namespace {

using namespace testing;
using C = EditCommand;

// Builds an arrangement for the mg204 target over revision `rev` (default 1). A refused start is
// recorded as a test failure that carries the refusal's text.
Arrangement make(std::vector<Splice> splices, std::uint64_t rev = 1) {
    auto a = Arrangement::make(revision_of(std::move(splices), 1, rev), mg204());
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    return std::move(*a);
}

// Lists splice ids in reel order, so an ordering can be compared as a plain list of numbers.
std::vector<std::uint64_t> ids_of(const ReelRevision& r) {
    std::vector<std::uint64_t> out;
    for (const auto& s : r.splices()) out.push_back(s.id.get());
    return out;
}

// Expects a refusal. If the call was accepted anyway, the failure is recorded and NoChange is
// returned, so the caller's comparison still has a value to check.
EditRefusal refusal_of(std::expected<const ReelRevision*, EditRefusal> r) {
    EXPECT_FALSE(r.has_value());
    return r ? EditRefusal(EditRefusal::NoChange{}) : r.error();
}

// This is the three-splice reel most tests start from: ids 1, 2 and 3, labelled a, b and c. The
// -300 on splice 3's span is the value that the later Gain command sets again, and that command is
// refused as NoChange.
std::vector<Splice> abc() {
    auto v = version(1);
    return {splice_of(1, {src(v, 0, 100)}, "a"), splice_of(2, {sil(50)}, "b"), splice_of(3, {src(v, 500, 600, -300)}, "c")};
}

TEST(Arrangement, StartChecksTheReelCompiles) {
    EXPECT_TRUE(Arrangement::make(revision_of({}), mg204()));
    auto v = version(1, 192'000);
    // A one-frame span of the 192'000 version compiles to a run of no output frames. The start is
    // refused, naming run 0 and splice 1.
    auto bad = Arrangement::make(revision_of({splice_of(1, {src(v, 0, 1)})}), mg204());
    EXPECT_EQ(bad.error(), EditRefusal(CompileRefusal::ZeroLengthRun{0, sid(1)}));
    // Being over the target's limits is a state, not a refusal.
    std::vector<Splice> many;
    // There are 301 splices of 100'000 silent frames each. The arrangement still starts, and the
    // limits unbounded() reports are checked as the largest values of their types further down.
    for (int i = 1; i <= 301; ++i) many.push_back(splice_of(i, {sil(100'000)}));
    EXPECT_TRUE(Arrangement::make(revision_of(many), mg204()));
    // The reel starts at revision 4 with splices 1 to 3, so the next splice id is 4 and the next
    // revision is 5. The history starts empty, with size 0, under the default budget of 50'000.
    auto a = make(abc(), 4);
    EXPECT_EQ(a.budget(), 50'000u);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.log().next_splice(), 4u);
    EXPECT_EQ(a.log().next_revision(), 5u);
    EXPECT_EQ(a.unbounded().max_frames, ~std::uint64_t{0});
    EXPECT_EQ(a.unbounded().max_splices, ~std::uint32_t{0});
}

TEST(Arrangement, BatchesThatChangeNothing) {
    auto a = make(abc());
    // Each command in away_and_back changes the list on its own, but together they leave it as it
    // was, so the whole batch is NoChange. Renaming to the same label and setting the same gain
    // are also NoChange. None of these uses a revision number (the next one stays 2), and none
    // pushes an undo step.
    EXPECT_EQ(refusal_of(a.apply_all({})), EditRefusal(EditRefusal::NoChange{}));
    std::vector<EditCommand> away_and_back{C::Move{sid(1), 2}, C::Move{sid(1), 0}};
    EXPECT_EQ(refusal_of(a.apply_all(away_and_back)), EditRefusal(EditRefusal::NoChange{}));
    EXPECT_EQ(refusal_of(a.apply(C::Rename{sid(2), label("b")})), EditRefusal(EditRefusal::NoChange{}));
    EXPECT_EQ(refusal_of(a.apply(C::Gain{sid(3), -300})), EditRefusal(EditRefusal::NoChange{}));
    EXPECT_EQ(a.log().next_revision(), 2u);
    EXPECT_EQ(a.undo_count(), 0u);
}

TEST(Arrangement, ARefusedCommandLeavesEverythingAsItWas) {
    auto a = make(abc());
    // One accepted step comes first, so the refused batch below has an existing undo step and log
    // entry that must stay untouched.
    ASSERT_TRUE(a.apply(C::Rename{sid(1), label("x")}));
    const ReelRevision before = a.current();
    const auto next_splice = a.log().next_splice(), next_revision = a.log().next_revision(), size = a.size();
    // The Duplicate would succeed, but the Remove of unknown splice 42 fails. The whole batch is
    // therefore refused, and neither the duplicate's id nor a revision number is used up.
    std::vector<EditCommand> batch{C::Duplicate{sid(1)}, C::Remove{sid(42)}};
    EXPECT_EQ(refusal_of(a.apply_all(batch)), EditRefusal(EditRefusal::UnknownSplice{sid(42)}));
    EXPECT_EQ(a.current(), before);
    EXPECT_EQ(a.log().next_splice(), next_splice);
    EXPECT_EQ(a.log().next_revision(), next_revision);
    EXPECT_EQ(a.size(), size);
    EXPECT_EQ(a.undo_count(), 1u);
    EXPECT_EQ(a.log().entries().size(), 1u);
    // A result that does not compile is refused with the compiler's reason.
    auto v = version(9, 192'000);
    // The refusal names splice 4, the id this insert would have received, and run 0, because the
    // insert is at index 0.
    EXPECT_EQ(refusal_of(a.apply(C::Insert{0, {}, {src(v, 0, 1)}})),
              EditRefusal(CompileRefusal::ZeroLengthRun{0, sid(4)}));
    // A 101-frame fade on splice 1's 100-frame run is refused, reporting run 0, 101 fade frames
    // and 100 run frames.
    EXPECT_EQ(refusal_of(a.apply(C::Fade{sid(1), edit::SpliceEdge::Start, fade(101)})),
              EditRefusal(CompileRefusal::FadesExceedRun{0, 101, 100}));
    EXPECT_EQ(a.current(), before);
}

TEST(Arrangement, EmptyReels) {
    // An arrangement may start from a reel with no splices and may be edited back down to one. The
    // first insert gets id 1.
    auto a = make({});
    ASSERT_TRUE(a.apply(C::Insert{0, label("first"), {sil(10)}}));
    EXPECT_EQ(ids_of(a.current()), (std::vector<std::uint64_t>{1}));
    ASSERT_TRUE(a.apply(C::Remove{sid(1)}));
    EXPECT_TRUE(a.current().splices().empty());
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(ids_of(a.current()), (std::vector<std::uint64_t>{1}));
}

TEST(Arrangement, IdentifiersOfABatch) {
    // The arrangement starts at revision 7, and each of the three commands takes a revision: 8, 9
    // and 10. The batch's result is 10 and the next revision is 11. Duplicate issues id 4, placed
    // right after splice 1; Split issues id 5, placed after splice 3; Rename issues nothing. The
    // log keeps one entry per command.
    auto a = make(abc(), 7);
    std::vector<EditCommand> batch{C::Duplicate{sid(1)}, C::Rename{sid(2), label("z")},
                                   C::Split{sid(3), label("r"), edit::SplitWithin{0, 10}}};
    auto r = a.apply_all(batch);
    ASSERT_TRUE(r);
    EXPECT_EQ(a.log().next_revision(), 11u);
    EXPECT_EQ((*r)->revision(), revid(10));
    EXPECT_EQ(a.log().next_splice(), 6u);
    EXPECT_EQ(ids_of(**r), (std::vector<std::uint64_t>{1, 4, 2, 3, 5}));
    const auto& entries = a.log().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].created, sid(4));
    EXPECT_EQ(entries[1].created, std::nullopt);
    EXPECT_EQ(entries[2].created, sid(5));
    EXPECT_EQ(entries[2].revision, revid(10));
    // Undo and redo issue nothing and give back the same revisions.
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(a.current().revision(), revid(7));
    EXPECT_TRUE(a.log().entries().empty());
    // Redo returns the batch's commands, and the revision it restores equals the one first
    // produced.
    auto redone = a.redo();
    ASSERT_TRUE(redone && *redone);
    EXPECT_EQ(**redone, batch);
    EXPECT_EQ(a.current(), **r);
    EXPECT_EQ(a.log().next_revision(), 11u);
    EXPECT_EQ(a.log().entries().size(), 3u);
}

// Moving splice 1 from index 0 to index 2 of [1,2,3] is stored as a left rotation over three
// positions. No splices are copied, so the step's size counts only its one entry.
TEST(Arrangement, MovesAreRecordedAsRotations) {
    auto a = make(abc());
    ASSERT_TRUE(a.apply(C::Move{sid(1), 2}));
    EXPECT_EQ(ids_of(a.current()), (std::vector<std::uint64_t>{2, 3, 1}));
    auto& undo = ArrangementTestAccess::undo(a);
    const auto* rotate = std::get_if<history::Rotate>(&undo.back().patch);
    ASSERT_NE(rotate, nullptr);
    EXPECT_TRUE(rotate->left);
    EXPECT_EQ(rotate->len, 3u);
    EXPECT_EQ(undo.back().size, 1u);  // one entry, no splices stored
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(a.current(), revision_of(abc()));
    ASSERT_TRUE(a.redo());
    // The reel is [2,3,1] again after the redo, so moving splice 1 back to the front is stored as
    // a right rotation.
    ASSERT_TRUE(a.apply(C::Move{sid(1), 0}));
    rotate = std::get_if<history::Rotate>(&undo.back().patch);
    ASSERT_NE(rotate, nullptr);
    EXPECT_FALSE(rotate->left);
    // Two neighbours swapped: both rotations hold, and left is chosen.
    ASSERT_TRUE(a.apply(C::Move{sid(3), 1}));
    rotate = std::get_if<history::Rotate>(&undo.back().patch);
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->len, 2u);
    EXPECT_TRUE(rotate->left);
}

// A new batch after an undo throws the redo step away. Redo then succeeds but returns an empty
// optional.
TEST(Arrangement, RedoIsDroppedByANewBatch) {
    auto a = make(abc());
    ASSERT_TRUE(a.apply(C::Rename{sid(1), label("x")}));
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(a.redo_count(), 1u);
    ASSERT_TRUE(a.apply(C::Rename{sid(2), label("y")}));
    EXPECT_EQ(a.redo_count(), 0u);
    auto nothing = a.redo();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(a.size(), 3u);  // one entry and a swap of one splice of one span, twice
}

// With a budget of 6, the second step brings the total to 10. The oldest step is folded into the
// base, which becomes after_first, and only one undo step remains.
TEST(Arrangement, HistoryBudgetFoldsOldestSteps) {
    auto a = make(abc());
    a.set_budget(6);
    // Each step: 1 entry + 2 inserted spans + a swap holding the new splice's 2 spans = 5 > budget / 2.
    ASSERT_TRUE(a.apply(C::Insert{0, {}, {sil(1), sil(2)}}));
    EXPECT_EQ(a.size(), 5u);
    const ReelRevision after_first = a.current();
    ASSERT_TRUE(a.apply(C::Insert{0, {}, {sil(3), sil(4)}}));
    EXPECT_EQ(a.undo_count(), 1u);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a.log().base(), after_first);
    EXPECT_EQ(a.log().entries().size(), 1u);
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(a.current(), after_first);
    // Once the folded step is gone, undo succeeds but returns no step.
    auto none = a.undo();
    EXPECT_FALSE(*none);

    // A single step over the whole budget is never folded.
    auto b = make(abc());
    b.set_budget(2);
    ASSERT_TRUE(b.apply(C::Insert{0, {}, {sil(1), sil(2)}}));
    EXPECT_EQ(b.undo_count(), 1u);
    EXPECT_GT(b.size(), b.budget());
}

// With a budget of 3, the second rename takes the history over budget, so folding is attempted.
TEST(Arrangement, CommittedBatchStandsWhenFoldingCannotProceed) {
    auto a = make(abc());
    a.set_budget(3);
    ASSERT_TRUE(a.apply(C::Rename{sid(1), label("x")}));
    // Damage the oldest step so that replaying it onto the base fails.
    auto& undo = ArrangementTestAccess::undo(a);
    // A wrong `before` revision on the oldest swap makes replaying it onto the base fail.
    std::get<history::Swap>(undo.front().patch).before = revid(999);
    // Even though folding fails, the rename is committed and both steps stay. A direct fold() then
    // reports HistoryDiverged, and undo still restores label b.
    auto r = a.apply(C::Rename{sid(2), label("y")});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)->splices()[1].label.text(), "y");
    EXPECT_EQ(a.undo_count(), 2u);
    EXPECT_EQ(a.fold().error(), EditRefusal(EditRefusal::HistoryDiverged{}));
    ASSERT_TRUE(a.undo());
    EXPECT_EQ(a.current().splices()[1].label.text(), "b");
}

TEST(Arrangement, ExhaustedWatermarks) {
    // A splice watermark of 0 leaves no id to issue, so any command that creates a splice is
    // refused.
    auto a = Arrangement::with_watermarks(revision_of({}), 0, 5, mg204());
    ASSERT_TRUE(a);
    EXPECT_EQ(refusal_of(a->apply(C::Insert{0, {}, {sil(1)}})), EditRefusal(EditRefusal::IdsExhausted{}));
    // The last identifier below the maximum is issued; the maximum never is.
    const std::uint64_t max = ~std::uint64_t{0};
    // The watermark is max - 1, so one Duplicate receives max - 1 and the next id becomes max,
    // which is never issued. Commands that create no splice still work.
    auto b = Arrangement::with_watermarks(revision_of({splice_of(1, {sil(1)})}), max - 1, 5, mg204());
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->apply(C::Duplicate{sid(1)}));
    EXPECT_EQ(b->log().next_splice(), max);
    EXPECT_EQ(refusal_of(b->apply(C::Duplicate{sid(1)})), EditRefusal(EditRefusal::IdsExhausted{}));
    EXPECT_TRUE(b->apply(C::Rename{sid(1), label("still editable")}));
    // The reel already holds splice 3, so a splice watermark of 3 would issue an existing id and
    // is refused.
    EXPECT_EQ(Arrangement::with_watermarks(revision_of({splice_of(3, {sil(1)})}), 3, 5, mg204()).error(),
              EditRefusal(EditRefusal::WatermarkReissue{}));
}

// Random commands over a small reel: mostly sensible, sometimes refused.
class RandomEdits {
public:
    explicit RandomEdits(std::uint32_t seed) : rng_(seed) {}

    // Builds one command against the current revision. On an empty reel, and for one pick in
    // twenty, the id is drawn from 1 to 60 and may not exist, which produces refusals.
    EditCommand next(const ReelRevision& r) {
        const auto& s = r.splices();
        auto pick = [&]() -> SpliceId {
            if (s.empty() || below(20) == 0) return sid(1 + below(60));
            return s[below(s.size())].id;
        };
        const std::uint64_t n = s.size();
        // On reels of more than 30 splices, below(9) leaves out Duplicate and Insert, so the reel
        // stops growing.
        switch (below(s.size() > 30 ? 9 : 11)) {
            // The target index may be n, one past the last position, so some moves are refused.
            case 0: return C::Move{pick(), below(n + 1)};
            case 1: return C::Remove{pick()};
            case 2: return C::Rename{pick(), label(std::string(1, static_cast<char>('a' + below(4))))};
            case 3: return C::Gain{pick(), static_cast<std::int32_t>(below(3)) * 100};
            case 4: return C::RemoveBoundary{pick()};
            case 5: return C::Trim{pick(), below(2), edit::TrimEdge::End, 50 + below(100)};
            case 6:
                return C::Fade{pick(), below(2) ? edit::SpliceEdge::Start : edit::SpliceEdge::End,
                               below(3) ? std::optional<Fade>(fade(2 + below(40))) : std::nullopt};
            case 7: return C::Split{pick(), {}, edit::SplitWithin{below(2), below(60)}};
            case 8: return C::Split{pick(), {}, edit::SplitBoundary{below(3)}};
            case 9: return C::Duplicate{pick()};
            default: {
                std::vector<Span> spans;
                if (below(2)) spans.push_back(sil(1 + below(20)));
                // One insert in four draws from the 96'000 version, so runs whose rate differs
                // from plain_ get compiled too.
                const auto& v = below(4) == 0 ? fast_ : plain_;
                std::uint64_t start = below(900);
                spans.push_back(src(v, start, start + 1 + below(60)));
                // The index may reach n + 1, so some inserts fall out of range and are refused.
                return C::Insert{below(n + 2), {}, spans};
            }
        }
    }

    // Draws a number from 0 to n - 1 inclusive. Every caller passes n of at least 1.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
    SourceVersion plain_ = version(1, 48'000, 2, 1000);
    SourceVersion fast_ = version(2, 96'000, 1, 1000);
};

// A plain reading of the list commands, written apart from the edit engine:
// the list after `command`, or none for the commands it does not model.
std::optional<std::vector<Splice>> reference_apply(std::vector<Splice> list, const EditCommand& command,
                                                   std::uint64_t next) {
    // This is a linear search that expects the id to be present. The reference runs only after the
    // engine accepted the batch, so every id named in it was found there.
    auto at = [&](SpliceId id) {
        std::size_t i = 0;
        while (list[i].id != id) ++i;
        return i;
    };
    const auto pos = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
    if (const auto* c = command.get<C::Insert>()) {
        // The new splice takes `next`, the id the engine issues for this command.
        list.insert(list.begin() + pos(c->index), Splice{sid(next), c->label, c->spans});
    } else if (const auto* c = command.get<C::Remove>()) {
        list.erase(list.begin() + pos(at(c->splice)));
    } else if (const auto* c = command.get<C::Move>()) {
        const std::size_t i = at(c->splice);
        Splice moved = list[i];
        list.erase(list.begin() + pos(i));
        list.insert(list.begin() + pos(c->to), moved);
    } else if (const auto* c = command.get<C::Rename>()) {
        list[at(c->splice)].label = c->label;
    } else if (const auto* c = command.get<C::Duplicate>()) {
        const std::size_t i = at(c->splice);
        Splice copy{sid(next), list[i].label, list[i].spans};
        list.insert(list.begin() + pos(i) + 1, copy);
    } else if (const auto* c = command.get<C::RemoveBoundary>()) {
        const std::size_t i = at(c->splice);
        // The following splice's spans are appended to this splice's spans, and the following
        // splice is removed.
        for (const auto& span : list[i + 1].spans) list[i].spans.push_back(span);
        list.erase(list.begin() + pos(i) + 1);
    } else {
        // Trim, Gain, Fade and Split are not modelled. The caller stops checking a batch once this
        // returns none.
        return std::nullopt;
    }
    return list;
}

void random_run(std::uint32_t seed, std::uint64_t budget) {
    SCOPED_TRACE(seed);
    RandomEdits gen(seed);
    auto a = make({splice_of(1, {src(version(1, 48'000, 2, 1000), 0, 100)})});
    a.set_budget(budget);
    // The reference: every revision reachable by undo, oldest first, and the
    // ones reachable by redo, with how many commands each step held.
    std::vector<ReelRevision> undo_states{a.current()};
    std::vector<std::size_t> undo_commands;
    std::vector<std::pair<ReelRevision, std::size_t>> redo_states;
    std::size_t applied = 0, refused = 0, folded_steps = 0, modelled = 0;

    // Out of 1500 operations, about 20% are undos, 10% are redos, and the rest are batches of one
    // to three commands.
    for (int op = 0; op < 1500; ++op) {
        const auto choice = gen.below(10);
        if (choice < 2) {
            auto r = a.undo();
            ASSERT_TRUE(r) << r.error().text();
            // Undo must report nothing when the reference holds only the base, or when the
            // engine's earlier steps have been folded away.
            if (undo_states.size() == 1 || !*r) {
                // Nothing left to undo: folded away or never there.
                ASSERT_FALSE(*r);
                ASSERT_EQ(a.undo_count(), 0u);
                continue;
            }
            // The step undone must hold as many commands as the batch that made it.
            ASSERT_EQ((*r)->size(), undo_commands.back());
            redo_states.emplace_back(undo_states.back(), undo_commands.back());
            undo_states.pop_back();
            undo_commands.pop_back();
        } else if (choice < 3) {
            auto r = a.redo();
            ASSERT_TRUE(r) << r.error().text();
            // Redo must return a step exactly when the reference has a redo state.
            ASSERT_EQ(r->has_value(), !redo_states.empty());
            if (!*r) continue;
            undo_states.push_back(redo_states.back().first);
            undo_commands.push_back(redo_states.back().second);
            redo_states.pop_back();
        } else {
            std::vector<EditCommand> batch;
            const auto k = 1 + gen.below(3);
            for (std::uint64_t i = 0; i < k; ++i) batch.push_back(gen.next(a.current()));
            const ReelRevision before = a.current();
            const auto splice_mark = a.log().next_splice(), revision_mark = a.log().next_revision();
            const auto size = a.size(), undo_count = a.undo_count(), redo_count = a.redo_count();
            // Counts the commands that create a splice, which is how far next_splice must advance.
            std::uint64_t creating = 0;
            for (const auto& c : batch) creating += c.creates_splice();
            auto r = a.apply_all(batch);
            // A refused batch must leave the revision, both watermarks, the size and both stacks
            // exactly as they were.
            if (!r) {
                ASSERT_EQ(a.current(), before);
                ASSERT_EQ(a.log().next_splice(), splice_mark);
                ASSERT_EQ(a.log().next_revision(), revision_mark);
                ASSERT_EQ(a.size(), size);
                ASSERT_EQ(a.undo_count(), undo_count);
                ASSERT_EQ(a.redo_count(), redo_count);
                ++refused;
                continue;
            }
            ++applied;
            // Batches of list commands land where the plain reading says.
            std::optional<std::vector<Splice>> expected = before.splices();
            std::uint64_t next = splice_mark;
            for (const auto& c : batch) {
                // Once one command is unmodelled the expectation stays none for the rest of the
                // batch. `next` still advances, so later creations keep the right ids.
                if (expected) expected = reference_apply(*expected, c, next);
                next += c.creates_splice();
            }
            if (expected) {
                ASSERT_EQ((*r)->splices(), *expected);
                ++modelled;
            }
            // Each command takes one revision, and the result carries the last one. For example, a
            // mark of 12 with k = 3 uses 12, 13 and 14, and the next revision is 15.
            ASSERT_EQ(a.log().next_revision(), revision_mark + k);
            ASSERT_EQ(a.log().next_splice(), splice_mark + creating);
            ASSERT_EQ((*r)->revision().get(), revision_mark + k - 1);
            // An accepted batch always changes the revision, because a batch with no change is
            // refused.
            ASSERT_NE(**r, before);
            undo_states.push_back(a.current());
            undo_commands.push_back(k);
            redo_states.clear();
        }
        // The arrangement holds the newest steps the budget allows; the
        // reference's deeper states have been folded into the base.
        ASSERT_EQ(a.current(), undo_states.back());
        ASSERT_EQ(a.redo_count(), redo_states.size());
        ASSERT_LE(a.undo_count(), undo_states.size() - 1);
        const std::size_t folded = undo_states.size() - 1 - a.undo_count();
        folded_steps += folded;
        if (folded > 0) {
            undo_states.erase(undo_states.begin(), undo_states.begin() + static_cast<std::ptrdiff_t>(folded));
            undo_commands.erase(undo_commands.begin(), undo_commands.begin() + static_cast<std::ptrdiff_t>(folded));
        }
        // After the dropped steps are gone, the engine's base must equal the reference's oldest
        // remaining state.
        ASSERT_EQ(a.log().base(), undo_states.front());
        std::size_t entries = 0;
        for (auto c : undo_commands) entries += c;
        // The log holds one entry per command of each unfolded step.
        ASSERT_EQ(a.log().entries().size(), entries);
        // The history is either within the budget or down to a single step that exceeds it on its
        // own.
        ASSERT_TRUE(a.size() <= a.budget() || a.undo_count() <= 1);
    }
    // These minimum counts keep a run that mostly refuses, or that never exercises the reference,
    // from passing unnoticed.
    EXPECT_GT(applied, 200u);
    EXPECT_GT(refused, 50u);
    EXPECT_GT(modelled, 50u);
    // Only the tight budget is expected to fold steps.
    if (budget < 1000) {
        EXPECT_GT(folded_steps, 50u);
    }
    // Undo everything that is left: each step lands on the reference's state.
    while (a.undo_count() > 0) {
        ASSERT_TRUE(a.undo());
        undo_states.pop_back();
        ASSERT_EQ(a.current(), undo_states.back());
    }
    EXPECT_EQ(a.current(), a.log().base());
}

TEST(Arrangement, RandomEditsAgainstAReferenceWithAnAmpleBudget) {
    for (std::uint32_t seed : {1u, 2u, 3u}) random_run(seed, 50'000);
}

TEST(Arrangement, RandomEditsAgainstAReferenceWithATightBudget) {
    for (std::uint32_t seed : {4u, 5u, 6u}) random_run(seed, 40);
}

}  // namespace
}  // namespace arrange_test
}  // namespace tessal_reel::arrange
