/*
 * Tests tessal_wrote_in with a fixture that points TESSAL_CARD_WRITES at a temporary folder and
 * writes journals straight through JournalStore under its "journals" subfolder. The cases cover
 * matching by root name and bytes across runs and stopped runs, a journal of another size, and an
 * empty versus a damaged journal file. They also cover the variable being unset and a folder that
 * does not exist yet. SetUp and TearDown set and clear the variable around each test.
 */
#include "host/protocol/write/attribution.hpp"

#include "card/journal/store.hpp"
#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace attribution_test {

namespace attribution = tessal_host::protocol::write::attribution;
namespace event = tessal_card::journal::record::event;
namespace entry = tessal_store::snapshots::manifest::entry;
using tessal_card::plan::slot::Slot;
using tessal_card::plan::slot::Target;
using tessal_card::plan::testing::digest_of;
using tessal_card::plan::testing::sample_plan;

namespace {

// Dereferences the slot unchecked, so callers pass a valid slot number.
Target reel(int slot) { return Target::reel(*Slot::from_number(slot)); }

// The volume takes the sample plan's UUID and media size, so journals made from sample_plan with
// the default size apply to it.
tessal_store::snapshots::Manifest manifest_of(std::vector<tessal_store::snapshots::Entry> entries) {
    tessal_store::snapshots::Manifest m;
    m.volume = {sample_plan().volume.uuid, sample_plan().volume.media_bytes, "msdos", "CARD", true};
    m.entries = std::move(entries);
    return m;
}

class Attribution : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSAL_CARD_WRITES", dir_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("TESSAL_CARD_WRITES"); }

    // A journal of the sample plan (another revision each time) with these records.
    void journal(std::uint64_t revision, std::vector<tessal_card::journal::record::Record> records,
                 std::uint64_t media_bytes = sample_plan().volume.media_bytes) {
        // Opens the same "journals" folder under the variable's root that tessal_wrote_in reads;
        // the last test finds that folder under the root.
        auto store = tessal_card::journal::store::JournalStore::open(dir_ / "journals");
        ASSERT_TRUE(store);
        auto plan = sample_plan();
        // Callers pass a distinct revision for each journal, giving each its own plan.
        plan.card_set.revision = revision;
        // Defaults to the sample plan's size; a different size makes the journal belong to another
        // card.
        plan.volume.media_bytes = media_bytes;
        auto journal = store->create(plan);
        ASSERT_TRUE(journal);
        for (const auto& r : records) ASSERT_TRUE(journal->append(r));
    }

    tessal_card::testing::TempDir dir_;
};

}  // namespace

TEST_F(Attribution, RootFilesWhoseBytesThisHostReadBackUnderTheirName) {
    // Run 1 wrote slot 3 and options.txt; run 2 wrote other bytes to slot 3,
    // and read slot 4 back wrong. A run that stopped still counts.
    journal(1, {event::Run{1, {}}, event::ReadBack{1, reel(3), digest_of("three v1"), true},
                event::ReadBack{1, Target::settings(), digest_of("options"), true}, event::Written{1},
                event::Run{2, {}}, event::ReadBack{2, reel(3), digest_of("three v2"), true},
                event::ReadBack{2, reel(4), digest_of("four"), false}, event::Stopped{2, "pulled"}});
    // Twice the media size, so this journal's "five" confirmation is ignored.
    journal(2, {event::Run{1, {}}, event::ReadBack{1, reel(5), digest_of("five"), true}},
            sample_plan().volume.media_bytes * 2);
    const auto found = attribution::tessal_wrote_in(manifest_of({
        entry::File{"MG3.WAV", 1, digest_of("three v1")},
        entry::File{"Samples/mg3.wav", 1, digest_of("three v1")},
        entry::File{"mg4.wav", 1, digest_of("four")},
        entry::File{"mg5.wav", 1, digest_of("five")},
        entry::File{"mg6.wav", 1, digest_of("three v2")},
        entry::File{"options.txt", 1, digest_of("options")},
    }));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->complete);
    const std::map<std::string, tessal_store::snapshots::Sha256> want = {
        {"MG3.WAV", digest_of("three v1")}, {"options.txt", digest_of("options")}};
    EXPECT_EQ(found->written, want);
}

TEST_F(Attribution, ADamagedJournalMakesItIncompleteAndAPlanlessOneDoesNot) {
    journal(1, {event::Run{1, {}}, event::ReadBack{1, reel(1), digest_of("one"), true}});
    // An empty journal file has no plan; the assertions that follow expect it to leave the answer
    // complete and the result unchanged.
    tessal_card::testing::write_file(dir_ / "journals" / "never.journal", "");
    const auto manifest = manifest_of({entry::File{"mg1.wav", 1, digest_of("one")}});
    auto found = attribution::tessal_wrote_in(manifest);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->complete);
    EXPECT_EQ(found->written.size(), 1u);

    // A line that cannot be read makes this journal unreadable, so complete turns false while the
    // one attributed file stays.
    tessal_card::testing::write_file(dir_ / "journals" / "broken.journal", "{\"seq\":1}\tnot a digest\n");
    found = attribution::tessal_wrote_in(manifest);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->complete);
    EXPECT_EQ(found->written.size(), 1u);
}

TEST_F(Attribution, NoWriteRecordsNoAnswer) {
    ::unsetenv("TESSAL_CARD_WRITES");
    EXPECT_FALSE(attribution::tessal_wrote_in(manifest_of({})));
}

// Looking for the write records makes their folders, as every other use of
// them does; nothing else is written.
TEST_F(Attribution, FindingNoJournalsMakesTheFoldersAndAnswersEmpty) {
    // The root does not exist before the call; tessal_wrote_in is expected to create the folders
    // and write nothing into them.
    const auto root = dir_ / "fresh";
    ::setenv("TESSAL_CARD_WRITES", root.c_str(), 1);
    const auto found = attribution::tessal_wrote_in(manifest_of({entry::File{"mg1.wav", 1, digest_of("one")}}));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->written.empty());
    EXPECT_TRUE(found->complete);
    // Making the folders creates "renders" as well as "journals", though attribution reads only
    // the journals.
    EXPECT_TRUE(std::filesystem::is_directory(root / "renders"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "journals"));
}

}  // namespace attribution_test
