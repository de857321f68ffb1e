/*
 * Tests the pending-write rules against real journal stores in a temporary folder and against
 * hand-built findings. Each ordering test sets journal file times with utimensat, reads the card's
 * journals back through `of_card`, and passes them through `unfinished` and then `selection`, in
 * that order. The finding tests check `words` one finding at a time, then `sentences` and
 * `pending_write` on one reconciliation, where the wire form keeps only the first eight sentences.
 */
#include "host/protocol/write/pending.hpp"

#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"
#include "morphagene/empty_reel.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace pending_test {

namespace pending = tessal_host::protocol::write::pending;
namespace event = tessal_card::journal::record::event;
namespace outcome = tessal_card::reconcile::outcome;
using tessal_card::journal::record::Record;
using tessal_card::journal::store::JournalStore;
using tessal_card::plan::slot::Slot;
using tessal_card::plan::slot::Target;
using tessal_card::plan::testing::digest_of;
using tessal_card::plan::testing::sample_plan;

namespace {

// Dereferences the slot without a check, so it is only called with slot numbers that exist.
Target reel(int slot) { return Target::reel(*Slot::from_number(slot)); }
// Shared records: run numbers 1 and 2, a staging of reel 1 into a temp file, run 1 ending written,
// and run 1 stopped with a reason.
const event::Run run1{1, {}};
const event::Run run2{2, {}};
const event::Staging staging{1, reel(1), "tessal-tmp-1-000000000000.wav"};
const event::Written written1{1};
const event::Stopped stopped{1, "the card changed"};

}  // namespace

// Expected values: none means not pending, true means unchecked, false means unfinished. A written
// run stays unchecked after an eject and after a "verified" reconciliation. It stops being pending
// after a remount or a "changed destination" reconciliation. A later run with nothing written
// makes the write unfinished again. A stop before any staging leaves nothing pending.
TEST(PendingWrites, RecoveryTellsUnfinishedFromUncheckedFromDone) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::optional<bool> pending;
    };
    const Case cases[] = {
        {"only the plan", {}, false},
        {"ends written", {run1, staging, written1}, true},
        {"written then ejected", {run1, staging, written1, event::Ejected{}}, true},
        {"written then remounted", {run1, staging, written1, event::Remounted{false, {reel(1)}}}, std::nullopt},
        {"written then closed", {run1, written1, event::Reconciled{"changed destination"}}, std::nullopt},
        {"written then verified by reconciliation", {run1, written1, event::Reconciled{"verified"}}, true},
        {"staged and stopped", {run1, staging, stopped}, false},
        {"stopped before staging", {run1, stopped}, std::nullopt},
        {"a second run after a written one", {run1, written1, run2}, false},
        {"a run that did nothing yet", {run1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pending::recovery(c.records), c.pending) << c.what;
}

// Revisions 100 to 113 give fourteen distinct plan identifiers. Writes 0 to 10 are unfinished and
// 11 to 13 unchecked. The unchecked ones are the newest, yet they sort after every unfinished
// write. So the eight shown are ids[10] down to ids[3], and `more` counts the three unfinished
// writes left out (ids[2], ids[1], ids[0]).
TEST(PendingWrites, TheEightNewestUnfinishedComeFirstAndTheRestAreCounted) {
    tessal_card::testing::TempDir dir;
    auto store = JournalStore::open(dir / "journals");
    ASSERT_TRUE(store);
    // 11 unfinished writes, modified one second apart (the last newest), and
    // 3 unchecked ones, newer still.
    std::vector<tessal_store::snapshots::Sha256> ids;
    for (int i = 0; i < 14; ++i) {
        auto plan = sample_plan();
        plan.card_set.revision = 100 + i;
        auto journal = store->create(plan);
        ASSERT_TRUE(journal);
        if (i >= 11) {
            ASSERT_TRUE(journal->append(run1));
            ASSERT_TRUE(journal->append(written1));
        }
        ids.push_back(*plan.id());
        // Sets both access and modification time to 1,000,000 + i seconds, so the write with the
        // higher index is the newer one.
        const timespec times[2] = {{1'000'000 + i, 0}, {1'000'000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, store->path_of(ids.back()).c_str(), times, 0), 0);
    }
    tessal_card::volume::probe::Volume card;
    card.uuid = sample_plan().volume.uuid;
    card.media_bytes = sample_plan().volume.media_bytes;
    auto journals = store->of_card(card.uuid);
    ASSERT_TRUE(journals);
    const auto entries = pending::unfinished(*store, card, *journals);
    ASSERT_EQ(entries.size(), 14u);
    const auto selection = pending::selection(entries, journals->unreadable.size());
    ASSERT_EQ(selection.plans.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(selection.plans[i], ids[10 - i]) << i;
        EXPECT_FALSE(selection.unchecked[i]);
    }
    EXPECT_EQ(selection.more, 3u);

    // Another size of the same card counts for nothing.
    card.media_bytes += 512;
    EXPECT_TRUE(pending::unfinished(*store, card, *journals).empty());
}

// All thirteen journals share one time, so the identifier decides the order. The three unfinished
// writes come first, ascending, then the five smallest unchecked identifiers. `more` stays 0 even
// though five unchecked writes are left out, because it counts only unfinished ones.
TEST(PendingWrites, EqualTimesGoBySmallerIdentifierAndUncheckedFollow) {
    tessal_card::testing::TempDir dir;
    auto store = JournalStore::open(dir / "journals");
    ASSERT_TRUE(store);
    std::vector<tessal_store::snapshots::Sha256> unfinished_ids, unchecked_ids;
    for (int i = 0; i < 13; ++i) {
        auto plan = sample_plan();
        plan.card_set.revision = 200 + i;
        auto journal = store->create(plan);
        ASSERT_TRUE(journal);
        if (i >= 3) {
            ASSERT_TRUE(journal->append(run1));
            ASSERT_TRUE(journal->append(written1));
        }
        (i < 3 ? unfinished_ids : unchecked_ids).push_back(*plan.id());
        const timespec same[2] = {{5'000'000, 0}, {5'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, store->path_of(*plan.id()).c_str(), same, 0), 0);
    }
    std::sort(unfinished_ids.begin(), unfinished_ids.end());
    std::sort(unchecked_ids.begin(), unchecked_ids.end());
    tessal_card::volume::probe::Volume card;
    card.uuid = sample_plan().volume.uuid;
    card.media_bytes = sample_plan().volume.media_bytes;
    auto journals = store->of_card(card.uuid);
    ASSERT_TRUE(journals);
    const auto selection = pending::selection(pending::unfinished(*store, card, *journals), 0);
    ASSERT_EQ(selection.plans.size(), 8u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(selection.plans[i], unfinished_ids[i]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(selection.plans[3 + i], unchecked_ids[i]);
        EXPECT_TRUE(selection.unchecked[3 + i]);
    }
    EXPECT_EQ(selection.more, 0u);
}

// Each finding kind maps to one sentence or none. Damaged details appear in parentheses.
// OPTIONS.TXT is shown in lower case, with the module's known rewrite given as the reason. A
// change to the empty reel's bytes gets the gap explanation. A target sidecar gives no sentence.
TEST(PendingWrites, FindingsAreSentencesWithoutPaths) {
    namespace f = outcome::finding;
    const auto empty = tessal_store::snapshots::Sha256{tessal_morphagene::empty_reel::sha256};
    struct Case {
        outcome::Finding finding;
        std::optional<std::string> sentence;
    };
    const Case cases[] = {
        {f::OtherCard{"X", 1}, "the mounted card is not the one this write was for"},
        {f::Damaged{"line 3 is torn"}, "Tessal's record of this write is damaged (line 3 is torn)"},
        {f::UntouchedChanged{"mg4.wav", std::nullopt}, "mg4.wav is gone since the plan was made"},
        {f::UntouchedChanged{"OPTIONS.TXT", digest_of("x")},
         "options.txt changed since the plan was made; the module rewrites the first field of its first line when "
         "it loads a reel"},
        {f::UntouchedChanged{"mg4.wav", empty},
         "mg4.wav is now an empty reel, as the module makes when it renumbers reels after a gap"},
        {f::UntouchedChanged{"mg4.wav", digest_of("x")}, "mg4.wav changed since the plan was made"},
        {f::Appeared{"mg9.wav"}, "mg9.wav appeared; the plan did not know it"},
        {f::ForeignLookalike{"tessal-tmp-1-abc.wav"},
         "tessal-tmp-1-abc.wav looks like Tessal's but Tessal did not create it; it is left alone"},
        {f::TargetSidecar{"._mg1.wav"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pending::words(c.finding), c.sentence);
}

// Five findings come first, then the changed targets, then the temps that share a chain. That
// makes nine sentences. Only reel 1 holding reel 2's bytes gets the moving-down explanation.
// `pending_write` cuts the list to eight, so the ninth is dropped on the wire. A
// ChangedDestination outcome cannot be continued.
TEST(PendingWrites, ChangedTargetsAndSharedChainsFollowTheFindingsUpToEight) {
    outcome::Reconciliation r;
    for (int i = 0; i < 5; ++i) r.findings.push_back(outcome::finding::Appeared{"x" + std::to_string(i)});
    r.targets.push_back({reel(1), outcome::state::Changed{std::pair{std::uint64_t{4}, digest_of("2")}, reel(2)}});
    r.targets.push_back({reel(3), outcome::state::Changed{std::pair{std::uint64_t{4}, digest_of("1")}, reel(1)}});
    r.targets.push_back({reel(4), outcome::state::Changed{std::nullopt, std::nullopt}});
    for (const char* temp : {"tessal-tmp-1-a.wav", "tessal-tmp-2-a.wav"})
        r.temps.push_back({temp, reel(1), 10, true, std::string("mg5.wav"), false});
    r.outcome = outcome::Outcome::ChangedDestination;
    const auto all = pending::sentences(r);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[5], "mg1.wav holds mg2.wav's bytes: the module moves reels down when a slot before them is empty");
    EXPECT_EQ(all[6], "mg3.wav holds mg1.wav's bytes");
    EXPECT_EQ(all[7], "tessal-tmp-1-a.wav and mg5.wav share one cluster chain; neither is touched");
    const auto wire = pending::pending_write(digest_of("plan"), r);
    ASSERT_EQ(wire.findings.size(), 8u);
    EXPECT_EQ(wire.findings[7].str(), all[7]);
    EXPECT_FALSE(wire.can_continue);
    EXPECT_FALSE(wire.unchecked);
}

}  // namespace pending_test
