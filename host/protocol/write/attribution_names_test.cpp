/*
 * Tests tessal_wrote_in through the TESSAL_CARD_WRITES variable and the folders that
 * world::folders makes there. Without the variable there is no answer. With it set, two journals
 * share one UUID but differ in media size, and the expected paths show which root files count:
 * matching name and bytes, from any run, in the matching-size journal only. A damaged journal then
 * clears complete but keeps the same files.
 */
#include "host/protocol/write/attribution.hpp"

#include "card/plan/testing/plans.hpp"
#include "host/protocol/write/world.hpp"
#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tessal_host::protocol::write::attribution::attribution_names_test {
namespace {

namespace plans = tessal_card::plan::testing;
namespace record = tessal_card::journal::record;
using tessal_card::plan::slot::Slot;
using tessal_card::plan::slot::Target;
using tessal_store::snapshots::Sha256;

// The digest is of `bytes`, so a manifest file built from the same text matches it. `matches`
// false records a failed read-back.
record::Record read_back(std::uint32_t run, Target target, std::string_view bytes, bool matches) {
    return record::event::ReadBack{run, target, plans::digest_of(bytes), matches};
}

// Each file entry's size is its text's length and its digest is the digest of that text.
tessal_store::snapshots::Manifest card(std::string uuid, std::uint64_t size,
                                       std::vector<std::pair<std::string, std::string_view>> files) {
    tessal_store::snapshots::Manifest m;
    m.volume.uuid = std::move(uuid);
    m.volume.media_bytes = size;
    for (auto& [path, bytes] : files)
        m.entries.push_back(tessal_store::snapshots::manifest::entry::File{path, bytes.size(), plans::digest_of(bytes)});
    return m;
}

TEST(AttributionByName, FilesThisHostReadBackUnderTheirOwnNames) {
    tessal_store::snapshots::testing::ScratchDir scratch;
    ::unsetenv("TESSAL_CARD_WRITES");
    // With the variable unset there is no folder, so there is no answer at all, not even an empty
    // one.
    EXPECT_FALSE(tessal_wrote_in(card("0000-4D47-0001", 67108864, {})));
    ::setenv("TESSAL_CARD_WRITES", scratch.path().c_str(), 1);

    // Made before any journal is created, so create has a folder to write into.
    auto folders = world::folders();
    ASSERT_TRUE(folders);
    const auto reel1 = Target::reel(*Slot::from_number(1));
    const auto reel2 = Target::reel(*Slot::from_number(2));
    const auto reel3 = Target::reel(*Slot::from_number(3));
    {
        auto plan = plans::sample_plan();
        auto journal = folders->journals.create(plan);
        ASSERT_TRUE(journal);
        // An earlier run wrote other bytes to slot 3; a later one these.
        for (const auto& r : {read_back(1, reel3, "old three", true), read_back(2, reel1, "reel one", true),
                              read_back(2, Target::settings(), "new options", true),
                              read_back(2, reel2, "reel two", false), read_back(3, reel3, "three", true)})
            ASSERT_TRUE(journal->append(r));
    }
    {
        // The same card's UUID with another size is another card.
        auto plan = plans::sample_plan();
        // With media_bytes 1 this journal's plan does not match the manifest's size, so its
        // confirmed "reel two" is ignored.
        plan.volume.media_bytes = 1;
        plan.card_set.revision = 4;
        auto journal = folders->journals.create(plan);
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->append(read_back(1, reel2, "reel two", true)));
    }
    // Expected: MG1.WAV matches reel1's bytes despite its case; mg2.wav only failed its read-back
    // here; mg3.wav matches run 1's older bytes; mg4.wav has no record under its name; options.txt
    // matches the settings target; sub/mg1.wav is not at the root.
    const auto m = card("0000-4D47-0001", 67108864,
                        {{"MG1.WAV", "reel one"}, {"mg2.wav", "reel two"}, {"mg3.wav", "old three"},
                         {"mg4.wav", "reel one"}, {"options.txt", "new options"}, {"sub/mg1.wav", "reel one"}});
    auto got = tessal_wrote_in(m);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->complete);
    std::vector<std::string> paths;
    for (const auto& [path, digest] : got->written) paths.push_back(path);
    // std::map orders bytewise, so the uppercase "MG1.WAV" comes before the lowercase names.
    EXPECT_EQ(paths, (std::vector<std::string>{"MG1.WAV", "mg3.wav", "options.txt"}));

    // A damaged journal of any card makes the answer incomplete.
    std::ofstream(folders->journals.path() / "broken.journal") << "{\"seq\":1}\tnot a digest\n";
    got = tessal_wrote_in(m);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->complete);
    EXPECT_EQ(got->written.size(), 3u);
    ::unsetenv("TESSAL_CARD_WRITES");
}

}  // namespace
}  // namespace tessal_host::protocol::write::attribution::attribution_names_test
