/*
 * Checks Facts::of and owns_sidecar on hand-built record lists, and JournalStore::tessal_wrote_on
 * on journals written into a temporary store, including one unreadable file.
 */
#include "card/journal/facts.hpp"

#include "card/journal/store.hpp"
#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

namespace tessal_card::journal::facts::journal_facts_test {
namespace {

namespace event = record::event;
using plan::testing::digest_of;

// The target for reel slot number n; the slot is dereferenced unchecked, so only valid numbers are
// passed.
Target reel(std::uint8_t n) { return Target::reel(*plan::slot::Slot::from_number(n)); }
// A 12-character token made of one repeated character.
Token token(char c) { return *Token::parse(std::string(12, c)); }

TEST(JournalFacts, NothingFromNoRecords) {
    const Facts facts = Facts::of({});
    EXPECT_EQ(facts.highest_run, 0u);
    EXPECT_TRUE(facts.tokens.empty());
    EXPECT_TRUE(facts.owned.empty());
    EXPECT_TRUE(facts.confirmed.empty());
    EXPECT_FALSE(facts.completed);
    EXPECT_EQ(facts.owns_sidecar("._x"), nullptr);
}

// highest_run is 3 although the last Run is 2, and tokens keep record order. Of the four ReadBacks
// only reel 3 and settings both match and carry a digest. Stopped is ignored, and Written sets
// completed.
TEST(JournalFacts, RunsTokensReadBacksAndCompletion) {
    const std::vector<Record> records = {
        event::Run{1, token('1')},
        event::ReadBack{1, reel(3), digest_of("d"), true},
        event::ReadBack{1, reel(4), digest_of("x"), false},
        event::ReadBack{1, reel(5), std::nullopt, false},
        event::Stopped{1, "the card changed"},
        event::Run{3, token('3')},
        event::Run{2, token('2')},
        event::ReadBack{2, Target::settings(), digest_of("s"), true},
        event::Written{2},
    };
    const Facts facts = Facts::of(records);
    EXPECT_EQ(facts.highest_run, 3u);
    EXPECT_EQ(facts.tokens, (std::vector<Token>{token('1'), token('3'), token('2')}));
    EXPECT_EQ(facts.confirmed, (std::vector<std::pair<Target, Sha256>>{{reel(3), digest_of("d")},
                                                                       {Target::settings(), digest_of("s")}}));
    EXPECT_TRUE(facts.completed);
}

TEST(JournalFacts, NameTakenDisownsEarlierStagingsIgnoringCase) {
    const auto staging = [](std::uint32_t run, std::string name) { return event::Staging{run, reel(1), std::move(name)}; };
    const auto taken = [](std::string name) { return event::NameTaken{1, reel(1), std::move(name)}; };
    // NameTaken after the staging disowns it even though the case differs.
    EXPECT_TRUE(Facts::of(std::vector<Record>{staging(1, "TESSAL-TMP-1-A.WAV"), taken("tessal-tmp-1-a.wav")}).owned.empty());
    // NameTaken before the staging has no effect on it.
    EXPECT_EQ(Facts::of(std::vector<Record>{taken("tessal-tmp-1-a.wav"), staging(1, "TESSAL-TMP-1-A.WAV")}).owned,
              (std::vector<OwnedTemp>{{"TESSAL-TMP-1-A.WAV", 1, reel(1)}}));
    // "t-A" disowns both "t-a" (run 1) and "T-A" (run 3). "t-b" stays owned, since Facts::of
    // ignores Removing and Removed.
    const std::vector<Record> two_runs = {staging(1, "t-a"), staging(2, "t-b"), staging(3, "T-A"), taken("t-A"),
                                          event::Removing{"t-b"}, event::Removed{"t-b", true}};
    EXPECT_EQ(Facts::of(two_runs).owned, (std::vector<OwnedTemp>{{"t-b", 2, reel(1)}}));
}

TEST(JournalFacts, SidecarsOfOwnedTemporaries) {
    const Facts facts = Facts::of(std::vector<Record>{event::Staging{1, reel(2), "tessal-tmp-2-aaaa.wav"},
                                                      event::Staging{1, reel(3), "tessal-tmp-3-aaaa.wav"}});
    // The part after "._" matches ignoring ASCII case, so the reel 3 staging is found.
    const OwnedTemp* owner = facts.owns_sidecar("._TESSAL-tmp-3-AAAA.wav");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->target, reel(3));
    EXPECT_EQ(facts.owns_sidecar("._"), nullptr);
    EXPECT_EQ(facts.owns_sidecar("tessal-tmp-3-aaaa.wav"), nullptr);
    EXPECT_EQ(facts.owns_sidecar("._tessal-tmp-4-aaaa.wav"), nullptr);
}

// first and second differ only in revision and share the card's uuid and size, so both confirm
// slot 3 (D, E). Settings has no slot, F did not match, and Staged is ignored. other_size is 512
// bytes larger and other_card has another uuid, so reels 4 and 5 are absent.
TEST(JournalFacts, WhichSlotFilesThisHostWroteOnACard) {
    tessal_card::testing::TempDir dir;
    auto store = store::JournalStore::open(dir / "journals");
    ASSERT_TRUE(store);
    const auto journal_of = [&](plan::types::WritePlan plan, std::vector<Record> records) {
        auto journal = store->create(plan);
        ASSERT_TRUE(journal) << journal.error().text();
        for (const auto& r : records) ASSERT_TRUE(journal->append(r));
    };
    plan::types::WritePlan first = plan::testing::sample_plan();
    plan::types::WritePlan second = first;
    second.card_set.revision = 10;
    plan::types::WritePlan other_size = first;
    other_size.volume.media_bytes += 512;
    plan::types::WritePlan other_card = first;
    other_card.volume.uuid = "elsewhere";
    journal_of(first, {event::Run{1, token('a')}, event::ReadBack{1, reel(3), digest_of("D"), true},
                       event::ReadBack{1, Target::settings(), digest_of("S"), true}, event::Stopped{1, "x"}});
    journal_of(second, {event::Run{1, token('b')}, event::ReadBack{1, reel(3), digest_of("E"), true},
                        event::ReadBack{1, reel(1), digest_of("F"), false}, event::Staged{1, reel(2), "t", 1, digest_of("G")}});
    journal_of(other_size, {event::ReadBack{1, reel(4), digest_of("H"), true}});
    journal_of(other_card, {event::ReadBack{1, reel(5), digest_of("I"), true}});
    // A file named like a journal but holding unparseable text is reported under unreadable
    // instead of failing the whole call.
    const auto damaged = store->path() / (std::string(64, '0') + ".journal");
    tessal_card::testing::write_file(damaged, "x\tbad\n");

    auto wrote = store->tessal_wrote_on(first.volume.uuid, first.volume.media_bytes);
    ASSERT_TRUE(wrote) << wrote.error().text();
    const std::map<plan::slot::Slot, std::set<Sha256>> expected = {
        {*plan::slot::Slot::from_number(3), {digest_of("D"), digest_of("E")}}};
    EXPECT_EQ(wrote->slots, expected);
    EXPECT_EQ(wrote->unreadable, std::vector<std::string>{damaged.string()});
}

}  // namespace
}  // namespace tessal_card::journal::facts::journal_facts_test
