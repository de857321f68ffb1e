// The import commit: appended files become one undo step at the end of the
// current reel, reel files become reels of their own, and the registry the
// reading filled replaces the session's only when something was taken in.
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <gtest/gtest.h>

namespace tessal_host::protocol::reel::import_commit_test {
namespace {

using namespace testing;
namespace outcome = import::import_outcome;

// One made file: a splice over the whole of `source`'s version in `registry`.
import::Made made_of(const SourceRegistry& registry, std::uint64_t source, bool own_reel = false,
                     std::optional<std::string> name = std::nullopt) {
    // A span over frames 0 to the version's full length, with a stereo mapping, so each made file
    // is one whole-source splice.
    const auto v = version_of(registry, source);
    auto span = *tessal_reel::SourceSpan::make(v, 0, v.frames, tessal_reel::StereoMapping::stereo(), {});
    import::Made m;
    // Labelling each splice "from N" lets the tests find where a source's splice landed.
    m.splices.push_back({*tessal_reel::SpliceLabel::make("from " + std::to_string(source)), {tessal_reel::Span(span)}});
    m.own_reel = own_reel;
    m.reel_name = std::move(name);
    m.source = static_cast<std::uint32_t>(source);
    return m;
}

import::ImportRows placeholders(std::size_t n) {
    import::ImportRows rows;
    // Only row 0 starts with copied_from_card true, so the tests can see whether the commit keeps
    // it or clears it. Each row starts as a refusal for other.
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back({i == 0, *text::Label::make("f" + std::to_string(i)),
                        outcome::Refused{import::ImportProblem::other}});
    return rows;
}

std::vector<std::pair<std::size_t, import::Made>> made_list(std::vector<import::Made> made) {
    std::vector<std::pair<std::size_t, import::Made>> out;
    // Each made file is paired with the row of the same index.
    for (std::size_t i = 0; i < made.size(); ++i) out.emplace_back(i, std::move(made[i]));
    return out;
}

TEST(ImportCommit, PlainFilesFollowTheReelsSplicesAsOneStep) {
    auto s = new_session();
    // load(s, 5) leaves the current reel with 5 splices, which is why three one-splice files give
    // 8.
    load(s, 5);
    auto working = registry_of({24'000, 1'000, 2'000, 3'000});
    auto made = made_list({made_of(working, 2), made_of(working, 3), made_of(working, 4)});
    const auto rows = s.commit_import(placeholders(3), std::move(made), std::move(working), true, false);
    ASSERT_EQ(rows.size(), 3u);
    // Row 1 is the second file, source 3, with one splice and not already known.
    EXPECT_EQ(rows[1].outcome, import::ImportOutcome(outcome::Added{3, 1, false}));
    EXPECT_TRUE(rows[0].copied_from_card);  // as the reading set it
    const auto& splices = s.arrangement.current().splices();
    // The new splices land at 5, 6, 7, after the existing 5 and in file order.
    ASSERT_EQ(splices.size(), 8u);
    EXPECT_EQ(splices[5].label.text(), "from 2");
    EXPECT_EQ(splices[7].label.text(), "from 4");
    EXPECT_EQ(s.arrangement.undo_count(), 1u);
    // The job's four-source registry replaced the session's, and the factory was rebound to the
    // same four paths.
    EXPECT_EQ(s.registry.source_count(), 4u);
    EXPECT_EQ(s.factory->paths().size(), 4u);
}

TEST(ImportCommit, AReelFileReplacesABrandNewEmptyUnnamedReel) {
    auto s = new_session();
    auto working = registry_of({1'000});
    auto made = made_list({made_of(working, 1, true, "Loops")});
    const auto rows = s.commit_import(placeholders(1), std::move(made), std::move(working), true, false);
    // A fresh session's reel takes id 1, so the reel file becomes reel 2.
    EXPECT_EQ(rows[0].outcome, import::ImportOutcome(outcome::NewReel{1, 1, false, 2}));
    // The empty, unnamed, history-free reel was erased, leaving only the new one.
    ASSERT_EQ(s.shelf.reels.size(), 1u);
    EXPECT_EQ(s.shelf.reels[0].name, "Loops");
    EXPECT_EQ(s.at().reel, 2u);
    EXPECT_EQ(s.arrangement.current().splices().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<wire::audition_state::Staged>(s.audition));
}

TEST(ImportCommit, ANamedEmptyReelStaysOnTheShelf) {
    auto s = new_session();
    // A name alone makes the empty reel not replaceable.
    s.shelf.reels[0].name = "kept";
    auto working = registry_of({1'000});
    auto made = made_list({made_of(working, 1, true)});
    s.commit_import(placeholders(1), std::move(made), std::move(working), true, false);
    ASSERT_EQ(s.shelf.reels.size(), 2u);
    EXPECT_EQ(s.shelf.reels[0].name, "kept");
    // The previous current reel got its arrangement back in its shelf slot when it stopped being
    // current.
    EXPECT_TRUE(s.shelf.reels[0].arrangement);
    EXPECT_FALSE(s.shelf.reels[1].name);
    EXPECT_EQ(s.at().reel, 2u);
}

TEST(ImportCommit, WithAppendedAudioTheCurrentReelStaysAndTheReelFileWaitsOnTheShelf) {
    auto s = new_session();
    auto working = registry_of({1'000, 2'000});
    auto made = made_list({made_of(working, 1), made_of(working, 2, true)});
    const auto rows = s.commit_import(placeholders(2), std::move(made), std::move(working), true, false);
    EXPECT_EQ(rows[0].outcome, import::ImportOutcome(outcome::Added{1, 1, false}));
    EXPECT_EQ(rows[1].outcome, import::ImportOutcome(outcome::NewReel{2, 1, false, 2}));
    // Because the append succeeded, the current reel is not switched. The new reel keeps its
    // arrangement on the shelf.
    EXPECT_EQ(s.at().reel, 1u);
    ASSERT_EQ(s.shelf.reels.size(), 2u);
    EXPECT_TRUE(s.shelf.reels[1].arrangement);

    // Without new reels allowed, a reel file is appended like any other.
    auto t = new_session();
    auto again = registry_of({1'000});
    auto again_made = made_list({made_of(again, 1, true)});
    // With allow_new_reels false, the own_reel flag is ignored.
    const auto appended = t.commit_import(placeholders(1), std::move(again_made), std::move(again), false, false);
    EXPECT_EQ(appended[0].outcome, import::ImportOutcome(outcome::Added{1, 1, false}));
}

TEST(ImportCommit, AFullShelfRefusesReelFilesButStillAppends) {
    auto s = new_session();
    // Together with the session's own reel this makes 256, the most a document holds.
    for (std::uint64_t id = 2; id <= 256; ++id)
        s.shelf.reels.push_back(shelf::Shelved{std::nullopt, arrangement_of({}, id), tessal_reel::ReelId::issued(id)});
    s.shelf.next = 257;
    auto working = registry_of({1'000, 2'000});
    auto made = made_list({made_of(working, 1, true), made_of(working, 2)});
    const auto rows = s.commit_import(placeholders(2), std::move(made), std::move(working), true, false);
    EXPECT_EQ(rows[0].outcome, import::ImportOutcome(outcome::Refused{import::ImportProblem::other}));
    // Row 0 came in marked copied and the refusal cleared it.
    EXPECT_FALSE(rows[0].copied_from_card);
    EXPECT_EQ(rows[1].outcome, import::ImportOutcome(outcome::Added{2, 1, false}));
    EXPECT_EQ(s.shelf.reels.size(), 256u);
}

TEST(ImportCommit, AudioPastWhatTheWireCarriesIsRefusedAndItsSourcesForgotten) {
    auto s = new_session();
    load(s, 5);
    const auto before = s.at();
    const auto registry_before = s.registry.records();
    // 4,294,967,296 frames is one past the largest 32-bit count, so the one-step apply refuses the
    // insert as too_long.
    auto working = registry_of({24'000, 4'294'967'296ull});
    auto made = made_list({made_of(working, 2)});
    const auto rows = s.commit_import(placeholders(1), std::move(made), std::move(working), true, false);
    EXPECT_EQ(rows[0].outcome, import::ImportOutcome(outcome::Refused{import::ImportProblem::too_long}));
    EXPECT_FALSE(rows[0].copied_from_card);
    EXPECT_EQ(s.at(), before);
    // With no append and no new reel, the session's registry and factory are restored to what they
    // were.
    EXPECT_EQ(s.registry.records(), registry_before);
    EXPECT_EQ(s.factory->paths().size(), 1u);
}

TEST(ImportCommit, NothingMadeChangesNothing) {
    auto s = new_session();
    load(s, 2);
    const auto factory = s.factory;
    // An empty made list takes the early return: the rows come back equal to the placeholders.
    const auto rows = s.commit_import(placeholders(2), {}, registry_of({1, 2, 3}), true, false);
    EXPECT_EQ(rows, placeholders(2));
    EXPECT_EQ(s.registry.source_count(), 1u);
    // The factory is the same object, so nothing was rebound.
    EXPECT_EQ(s.factory, factory);
}

}  // namespace
}  // namespace tessal_host::protocol::reel::import_commit_test
