/*
 * Tests the export folder's naming and the export job's body. The naming test runs a table of set
 * names and revisions through leaf_name. The job tests build an Order for a two-slot set in a
 * fresh temporary directory, run it with a JobCell for two slots, and then inspect the variant
 * `run` returns. Index 0 holds the answer, which is a Published or a refusal Reason; index 1 is
 * the cancelled end. A second run of the same order into the same folder must recognise the
 * earlier export and give back the same files.
 */
#include "host/protocol/cardset/exporting.hpp"

#include "host/protocol/cardset/state.hpp"
#include "store/projects/testing/builders.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace exporting_test {

namespace exporting = tessal_host::protocol::cardset::exporting;

// Each row pairs a name and revision with the expected leaf. "Live: Set" at 4 has its colon turned
// into "_" and keeps its inner space, giving "Live_ Set r4". A name of only spaces trims to empty,
// so it becomes "Card set r2". "  Live  " loses its end spaces and gives "Live r3". The last row's
// revision 4294967296 is past 32 bits, so the 64-bit revision must be printed whole.
TEST(CardSetExport, FolderNamesKeepLettersDigitsSpacesHyphensAndUnderscores) {
    struct Case {
        std::string name;
        std::uint64_t revision;
        std::string leaf;
    } cases[] = {
        {"Live: Set", 4, "Live_ Set r4"},
        {"   ", 2, "Card set r2"},
        {"a/b", 1, "a_b r1"},
        {"  Live  ", 3, "Live r3"},
        {"\xC3\x9Cn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 7-x_y", 1, "\xC3\x9Cn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 7-x_y r1"},
        {"\xE2\x85\xA7 \xD9\xA3", 9, "\xE2\x85\xA7 \xD9\xA3 r9"},  // a Roman numeral, an Arabic-Indic digit
        {".hidden", 1, "_hidden r1"},
        {"tab\there", 1, "tab_here r1"},
        {"\xF0\x9F\x8E\xB5", 1, "_ r1"},  // a symbol, not a letter
        {"a\\b", 4294967296, "a_b r4294967296"},
    };
    // Streaming the name labels whichever row fails.
    for (const auto& c : cases) EXPECT_EQ(exporting::leaf_name(c.name, c.revision), c.leaf) << c.name;
}

namespace {

namespace cardset = tessal_host::protocol::cardset;
namespace pt = tessal_store::projects::testing;
namespace cs = tessal_store::card_sets;
namespace fs = std::filesystem;

// mkdtemp rewrites the trailing six X's in place, so it needs the writable buffer that
// pattern.data() gives.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tessal-cardset-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    // Removal uses the error_code overload, so a failure to clean up never throws out of a
    // destructor.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A set of two empty reels at revision 3, named `name`.
exporting::Order order_of(const std::string& name, const fs::path& folder) {
    // The project holds reels 1 and 2, the ones the set's slots point at; a missing one is what
    // the refusal test builds.
    auto project = pt::must(tessal_store::projects::Project::from_parts(
        pt::project_id(1), pt::registry_of({}), {pt::reel_of(1, {}), pt::reel_of(2, {})}, 3));
    // The set's revision is 3, so the expected folder leaf ends in " r3"; slots 1 and 2 each take
    // the reel of the same number.
    auto revision = pt::must(cs::CardSetRevision::make(
        *cs::Revision::make(3),
        {{*tessal_morphagene::slot::Slot::from_number(1), tessal_reel::ReelId::issued(1), 0},
         {*tessal_morphagene::slot::Slot::from_number(2), tessal_reel::ReelId::issued(2), 0}},
        std::nullopt));
    auto set = *cs::CardSet::restore(cs::CardSetId::generate(), pt::must(cs::CardSetName::make(name)),
                                     std::move(revision), 4);
    // No lease is taken; `folder` is used as given, even when it does not exist.
    return exporting::Order{std::move(project), std::move(set), folder, std::nullopt};
}

using Cell = tessal_host::protocol::jobs::detail::JobCell<cardset::wire::export_::Exported>;

}  // namespace

TEST(CardSetExport, AJobPublishesCountsItsSlotsAndIsRecognisedAgain) {
    TempDir dir;
    auto order = order_of("Live: Set", dir.path);
    // The cell is made with 2, and the check on `done` after the run expects both slots to have
    // been counted.
    Cell cell(2);
    std::atomic<bool> cancel{false};
    auto end = exporting::run(order, cell, cancel);
    ASSERT_EQ(end.index(), 0u);
    const auto* published = std::get_if<cardset::wire::export_::Published>(&std::get<0>(end));
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->folder, "Live_ Set r3");
    ASSERT_EQ(published->files.size(), 2u);
    EXPECT_EQ(published->files[0].slot, 1u);
    EXPECT_EQ(published->files[1].slot, 2u);
    EXPECT_FALSE(published->already_published);
    // ProgressSteps raised the cell's `done` once per slot, so a finished two-slot job reads as
    // Running with done 2.
    EXPECT_EQ(std::get<tessal_host::protocol::jobs::Running>(cell.read()).done, 2u);

    // A fresh cell but the same order and folder, so the leaf "Live_ Set r3" already exists. The
    // answer keeps that name, sets already_published, and returns identical files instead of using
    // a numbered name.
    Cell again_cell(2);
    auto again = exporting::run(order, again_cell, cancel);
    ASSERT_EQ(again.index(), 0u);
    const auto* recognised = std::get_if<cardset::wire::export_::Published>(&std::get<0>(again));
    ASSERT_NE(recognised, nullptr);
    EXPECT_EQ(recognised->folder, "Live_ Set r3");
    EXPECT_TRUE(recognised->already_published);
    EXPECT_EQ(recognised->files, published->files);
}

TEST(CardSetExport, ACancelledJobLeavesNothing) {
    TempDir dir;
    auto order = order_of("Live", dir.path);
    Cell cell(2);
    // Cancel is set before the run starts: the end must be index 1 and the directory must stay
    // empty.
    std::atomic<bool> cancel{true};
    auto end = exporting::run(order, cell, cancel);
    EXPECT_EQ(end.index(), 1u);
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(CardSetExport, AFolderOffThisComputersDiskOrAMissingReelEndsTheJobRefused) {
    TempDir dir;
    // The folder lies two levels under a directory that does not exist, which ends the job as an
    // export_failed refusal rather than a cancelled end.
    auto order = order_of("Live", dir.path / "missing" / "deeper");
    Cell cell(2);
    std::atomic<bool> cancel{false};
    auto end = exporting::run(order, cell, cancel);
    ASSERT_EQ(end.index(), 0u);
    const auto* refused = std::get_if<cardset::wire::Reason>(&std::get<0>(end));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code, cardset::wire::Code::export_failed);

    auto lost = order_of("Live", dir.path);
    // Only reel 1 remains while slot 2 still names reel 2, so the answer is the plain unknown_reel
    // reason. The earlier cell is reused.
    lost.project = pt::must(tessal_store::projects::Project::from_parts(pt::project_id(1), pt::registry_of({}),
                                                                        {pt::reel_of(1, {})}, 3));
    auto missing = exporting::run(lost, cell, cancel);
    ASSERT_EQ(missing.index(), 0u);
    EXPECT_EQ(std::get<cardset::wire::Reason>(std::get<0>(missing)), cardset::wire::Reason::plain(cardset::wire::Code::unknown_reel));
    EXPECT_EQ(exporting::panicked(),
              (cardset::wire::export_::Exported{cardset::wire::Reason::with(cardset::wire::Code::export_failed,
                                                                            "The export stopped unexpectedly.")}));
}

}  // namespace exporting_test
