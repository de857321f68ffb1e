/*
 * Exercises the planning steps between the store and the wire: the per-reel render fact, the card
 * choice, turning a stored plan into its wire form, the project listing bounds and the fill edit.
 * The helpers build reels of contiguous 100-frame spans and a project around them, so a test can
 * pick a splice count and check exact frame totals. Wire figures narrower than the stored ones are
 * expected to clamp, and a reel id that cannot fit is expected to drop the whole plan.
 */
#include "host/protocol/cardset/planning.hpp"

#include "host/protocol/cardset/edits.hpp"
#include "host/protocol/cardset/state.hpp"
#include "store/projects/testing/builders.hpp"

#include <gtest/gtest.h>

namespace planning_test {

namespace {

namespace cardset = tessal_host::protocol::cardset;
namespace planning = cardset::planning;
namespace sp = tessal_store::card_sets::plan;
namespace wp = cardset::wire::plan;
namespace pt = tessal_store::projects::testing;
using tessal_store::projects::Project;
using tessal_store::projects::ProjectReel;

// Span i covers i*100 to i*100+100 of the one version, so n splices make n contiguous spans of 100
// frames each; 3 give Renders{300, 3}.
ProjectReel reel_of_splices(std::uint64_t id, std::size_t splices) {
    const auto v = pt::version(1, 2, 480'000);
    std::vector<tessal_reel::Span> spans;
    for (std::size_t i = 0; i < splices; ++i)
        spans.push_back(pt::must(tessal_reel::SourceSpan::make(v, i * 100, i * 100 + 100,
                                                               tessal_reel::StereoMapping::stereo(), {})));
    return pt::reel_of(id, spans);
}

Project project_of(std::vector<ProjectReel> reels) {
    // Takes the next id as one past the last reel's id, which assumes the list ends with its
    // highest id; an empty list starts at 1.
    const std::uint64_t next = reels.empty() ? 1 : reels.back().id().get() + 1;
    // The registry holds the same version that reel_of_splices cites in its spans.
    return pt::must(Project::from_parts(pt::project_id(1), pt::registry_of({pt::version(1, 2, 480'000)}),
                                        std::move(reels), next));
}

}  // namespace

TEST(CardSetPlanning, ReelFactsAreWhatTheModuleWouldPlay) {
    const std::string over = "The reel is longer than a Morphagene reel or has more than 300 splices.";
    // An empty reel reports zero frames and zero splices; 300 splices is still accepted, while 301
    // crosses the module's limit and yields the shared over-limits sentence rather than the
    // compiler's own text.
    EXPECT_EQ(cardset::state::reel_fact(pt::reel_of(1, {})), (sp::ReelFact{sp::fact::Renders{0, 0}}));
    EXPECT_EQ(cardset::state::reel_fact(reel_of_splices(2, 3)), (sp::ReelFact{sp::fact::Renders{300, 3}}));
    EXPECT_EQ(cardset::state::reel_fact(reel_of_splices(3, 300)), (sp::ReelFact{sp::fact::Renders{30'000, 300}}));
    EXPECT_EQ(cardset::state::reel_fact(reel_of_splices(4, 301)), (sp::ReelFact{sp::fact::Refused{over}}));
}

TEST(CardSetPlanning, TheCardChoiceIsCheckedAndItsCapacityRoundedToClusters) {
    // Capacity is the gigabyte count times 990,000,000 bytes, rounded down to whole clusters: 1 GB
    // with 512-byte clusters gives 990,000,000 / 512 = 1,933,593 clusters, or 989,999,616 bytes.
    // Gigabytes outside 1 to 2048 and the cluster sizes 1000, 131072, 256 and 0 are refused.
    struct Case {
        std::uint32_t gb, cluster;
        std::optional<std::uint64_t> capacity;
    } cases[] = {
        {32, 32768, 32ull * 990'000'000 / 32768 * 32768},
        {1, 512, 990'000'000ull / 512 * 512},
        {2048, 65536, 2048ull * 990'000'000 / 65536 * 65536},
        {32, 1000, std::nullopt},
        {32, 131072, std::nullopt},
        {32, 256, std::nullopt},
        {32, 0, std::nullopt},
        {0, 32768, std::nullopt},
        {2049, 32768, std::nullopt},
    };
    for (const auto& c : cases) {
        auto facts = planning::card_facts({c.gb, c.cluster});
        EXPECT_EQ(facts.has_value(), c.capacity.has_value()) << c.gb << " " << c.cluster;
        // A fresh card choice is only an estimate: nothing is counted as used and no settings file
        // size is known yet.
        if (facts && c.capacity) {
            EXPECT_EQ(facts->capacity_bytes, *c.capacity);
            EXPECT_TRUE(facts->estimated);
            EXPECT_EQ(facts->used_bytes, 0u);
            EXPECT_FALSE(facts->settings_file_bytes.has_value());
        }
    }
}

TEST(CardSetPlanning, AMissingOrRefusedReelIsUnplannedWithItsProblem) {
    // Reel 2 has 301 splices and is refused; slot 3 names reel 9, which the project lacks.
    auto project = project_of({reel_of_splices(1, 2), reel_of_splices(2, 301)});
    auto revision = pt::must(tessal_store::card_sets::CardSetRevision::make(
        *tessal_store::card_sets::Revision::make(1),
        {{*tessal_morphagene::slot::Slot::from_number(1), tessal_reel::ReelId::issued(1), 0},
         {*tessal_morphagene::slot::Slot::from_number(2), tessal_reel::ReelId::issued(2), 0},
         {*tessal_morphagene::slot::Slot::from_number(3), tessal_reel::ReelId::issued(9), 0}},
        std::nullopt));
    auto plan = planning::plan_of(project.reels(), revision, *planning::card_facts({32, 32768}));
    // Every assignment gets a row even when it cannot be planned; only the row whose reel renders
    // carries ready figures.
    auto info = planning::plan_info(plan, 1);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->rows.size(), 3u);
    EXPECT_TRUE(info->rows[0].ready.has_value());
    EXPECT_FALSE(info->rows[1].ready.has_value());
    EXPECT_FALSE(info->rows[2].ready.has_value());
    // Problems come in slot order, each naming its slot and then its reel, and the refusal carries
    // the same over-limits sentence that reel_fact gave.
    EXPECT_EQ(info->problems,
              (std::vector<wp::ProblemInfo>{
                  wp::problem::ReelRefused{
                      2, 2,
                      tessal_host::text::Detail::lossy(
                          "The reel is longer than a Morphagene reel or has more than 300 splices.")},
                  wp::problem::ReelMissing{3, 9}}));
}

TEST(CardSetPlanning, WideFiguresAreHeldAndAnEmptierCardSaysSo) {
    sp::Plan plan;
    plan.cluster_bytes = 512;
    plan.capacity_bytes = 512ull * 5'000'000'000;  // more clusters than 32 bits hold
    // The row's frames (5,000,000,000) and splices (70,000) exceed the wire widths and must come
    // back clamped; its byte figures are reported in 512-byte clusters.
    plan.rows.push_back({*tessal_morphagene::slot::Slot::from_number(1), tessal_reel::ReelId::issued(7), 5,
                         sp::RowFigures{5'000'000'000, 70'000, 1024, 1024, 512, 0}});
    // A negative change means the card empties: 2048 bytes is reported as emptier by 4 clusters,
    // and Short{1536} as over by 3 clusters.
    plan.change_bytes = -2048;
    plan.remaining = sp::remaining::Short{1536};
    auto info = planning::plan_info(plan, 3);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->revision, 3u);
    // Capacity is 5,000,000,000 clusters, too wide for 32 bits, so it is held at the maximum
    // instead of wrapping.
    EXPECT_EQ(info->figures.capacity, 4'294'967'295u);
    ASSERT_TRUE(info->rows[0].ready.has_value());
    EXPECT_EQ(info->rows[0].ready->splices, 65'535u);
    EXPECT_EQ(info->rows[0].ready->frames, 4'294'967'295u);
    EXPECT_EQ(info->rows[0].ready->clusters, 2u);
    EXPECT_EQ(info->rows[0].ready->reserve_clusters, 1u);
    EXPECT_TRUE(info->temporary.emptier);
    EXPECT_EQ(info->temporary.change, 4u);
    EXPECT_TRUE(info->figures.over);
    EXPECT_EQ(info->figures.remaining, 3u);

    std::string written;
    tessal_platform::json::Writer w(written);
    wp::write(w, wp::Planned{*info});
    // The clamped figures must reach the JSON text as well as the wire struct.
    EXPECT_NE(written.find(R"("splices":65535,)"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("change":{"state":"emptier","clusters":4})"), std::string::npos) << written;

    // Unlike a figure, a reel id of 2^32 is not clamped: the whole plan_info fails.
    plan.rows[0].reel = tessal_reel::ReelId::issued(4'294'967'296);
    EXPECT_FALSE(planning::plan_info(plan, 3).has_value());
}

TEST(CardSetPlanning, AProjectOverTheListingBoundsIsTooLarge) {
    std::vector<ProjectReel> reels;
    // 257 empty reels; dropping the last leaves 256, which is still listed.
    for (std::uint64_t id = 1; id <= 257; ++id) reels.push_back(pt::reel_of(id, {}));
    auto most = reels;
    most.pop_back();
    auto listed = cardset::state::project_state(project_of(most));
    ASSERT_TRUE(std::holds_alternative<cardset::wire::project_state::Ready>(listed));
    EXPECT_EQ(std::get<cardset::wire::project_state::Ready>(listed).reels.size(), 256u);
    EXPECT_TRUE(std::holds_alternative<cardset::wire::project_state::TooLarge>(
        cardset::state::project_state(project_of(reels))));
    // A single reel whose id needs more than 32 bits also makes the project too large, whatever
    // the count.
    EXPECT_TRUE(std::holds_alternative<cardset::wire::project_state::TooLarge>(
        cardset::state::project_state(project_of({pt::reel_of(4'294'967'296, {})}))));
}

TEST(CardSetEdits, FillPutsTheFirst32ReelsInSlotOrder) {
    std::vector<ProjectReel> reels;
    // Ids run downward from 99, so the result shows fill keeps the list's order, not id order;
    // only the first 32 of 40 are placed, in slots 1 to 32 with no reserve.
    for (std::uint64_t id = 1; id <= 40; ++id) reels.push_back(pt::reel_of(100 - id, {}));
    const auto filled = cardset::edits::fill(reels);
    ASSERT_EQ(filled.size(), 32u);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(filled[i].slot.number(), i + 1);
        EXPECT_EQ(filled[i].reel, reels[i].id());
        EXPECT_EQ(filled[i].reserve_frames, 0u);
    }
    // An empty reel list fills nothing.
    EXPECT_EQ(cardset::edits::fill({}).size(), 0u);
}

}  // namespace planning_test
