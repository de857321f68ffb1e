/*
 * Checks the project model's rules through its public builders, comparing refusals by their text
 * so that the order in which rules are checked is visible. Projects come from `from_parts`,
 * `with_reel_names` and `with_card_sets`, and then change through `put_reel`, `put_card_set` and
 * `remove_card_set`; each test tells which of these validate, which change nothing on refusal and
 * how order is kept. Reel watermarks, reel name bounds, project identifier spelling and seeded
 * generated projects are checked against the same rules.
 */
#include "store/projects/model.hpp"

#include <gtest/gtest.h>

#include <set>

#include "store/card_sets/testing/builders.hpp"
#include "store/projects/testing/builders.hpp"

namespace tessal_store::projects::model_test {
namespace {

using namespace testing;
using tessal_reel::ReelId;
using Versions = std::vector<tessal_reel::SourceVersion>;

// Folds a build result into one string, "valid" or the refusal's text, so each table case can
// expect either with one EXPECT_EQ.
std::string refusal(const std::expected<Project, ProjectModelError>& made) {
    return made ? "valid" : made.error().text();
}

TEST(ProjectValidate, RefusesTheFirstBrokenRule) {
    const auto v1 = version(1);
    const auto v2 = version(2, 1);
    auto other_content = v1;
    // Flipping one bit of the hash keeps v1's identifier but gives it content the registry does
    // not hold.
    other_content.hash.bytes[0] ^= 1;
    // Shares v1's version identifier but is built with other later arguments; the case below shows
    // a differing shape is refused with the same other-content text.
    const auto other_frames = version(1, 2, 999);
    const auto reg = registry_of({v1, v2});
    struct Case {
        std::vector<ProjectReel> reels;
        std::uint64_t next_reel;
        const char* text;
    };
    // Cases show the rule order: with no reels, a `next_reel` of 0 is still refused; a duplicate
    // is told before the low `next_reel` 2; `next_reel` equal to a reel id (5 and 5) is refused,
    // so it must be strictly above; in reel 4 the good span v2 comes first, so the foreign second
    // span decides.
    const std::vector<Case> cases = {
        {{}, 0, "next_reel is not above every reel id"},
        {{reel_of(3, {}), reel_of(3, {})}, 2, "reel 3 appears twice"},  // the duplicate is told first
        {{reel_of(5, {})}, 5, "next_reel is not above every reel id"},
        {{reel_of(4, {source_span(version(9))})}, 5, "reel 4 uses version 9, which no source owns"},
        {{reel_of(4, {source_span(v2), source_span(other_content)})}, 5,
         "reel 4 uses version 1 with other content than the registry's"},
        {{reel_of(4, {source_span(other_frames)})}, 5, "reel 4 uses version 1 with other content than the registry's"},
        {{reel_of(2, {}), reel_of(4, {source_span(v1), source_span(v2)})}, 5, "valid"},
    };
    // Each case gets its own copy of the registry and reels, so no case affects the next.
    for (const auto& c : cases) EXPECT_EQ(refusal(Project::from_parts(project_id(1), reg, c.reels, c.next_reel)), c.text);
}

TEST(ProjectValidate, NamesAndCardSets) {
    // 10 is the lowest `next_reel` that passes for a project holding reel 9.
    auto project = *Project::from_parts(project_id(1), registry_of(Versions{}), {reel_of(9, {})}, 10);
    Project::Names names;
    names.emplace(ReelId::issued(4), *ReelName::make("Four"));
    names.emplace(ReelId::issued(9), *ReelName::make("Nine"));
    // `with_reel_names` consumes its project, so a copy is passed and `project` stays usable for
    // the next step.
    EXPECT_EQ(refusal(Project(project).with_reel_names(names)), "reel 4 is named but not held");
    names.erase(ReelId::issued(4));
    // With the name of reel 4 gone, only held reel 9 is named, so the names pass.
    EXPECT_EQ(refusal(Project(project).with_reel_names(names)), "valid");

    const auto a = card_sets::testing::card_set({{1, 9}});
    // Two copies of one set share its identifier, so `with_card_sets` refuses them as a duplicate.
    auto twice = Project(project).with_card_sets({a, a});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().text(), "card set 00000000000000000000000000000000 appears twice");
    // `text` gives the sentence form and `debug` the variant-and-field form of the same error.
    EXPECT_EQ(twice.error().debug(), "DuplicateCardSet { card_set: CardSetId(00000000000000000000000000000000) }");
}

// Builds a set whose identifier differs from the others only in its first byte, keeping the
// builder set's name, revision and next, so a test chooses where it sorts.
card_sets::CardSet set_with_id(std::uint8_t first, std::string name) {
    identity::Bytes16 bytes{};
    bytes[0] = first;
    auto set = card_sets::testing::card_set({}, 1, 2, std::move(name));
    return *card_sets::CardSet::restore(card_sets::CardSetId(bytes), set.name(), set.revision(), set.next());
}

// Names come out in stored order, which is ascending identifier order.
std::vector<std::string> set_names(const Project& p) {
    std::vector<std::string> out;
    for (const auto& s : p.card_sets()) out.push_back(s.name().text());
    return out;
}

TEST(ProjectCardSets, KeptSortedByIdentifier) {
    // Given in identifier order 7, 2, 5; stored as 2, 5, 7, that is B, E, G.
    auto project = *(*Project::from_parts(project_id(1), registry_of(Versions{}), {}, 1))
                        .with_card_sets({set_with_id(7, "G"), set_with_id(2, "B"), set_with_id(5, "E")});
    EXPECT_EQ(set_names(project), (std::vector<std::string>{"B", "E", "G"}));
    project.put_card_set(set_with_id(5, "E2"));  // replaced in its place
    EXPECT_EQ(set_names(project), (std::vector<std::string>{"B", "E2", "G"}));
    // Identifier 1 is new, so it is added and sorting puts it first.
    project.put_card_set(set_with_id(1, "A"));
    EXPECT_EQ(set_names(project), (std::vector<std::string>{"A", "B", "E2", "G"}));
    // Removal matches by identifier only; the probe's name "X" plays no part.
    EXPECT_EQ(project.remove_card_set(set_with_id(2, "X").id())->name().text(), "B");
    // The set with identifier 2 is already gone, so the second removal finds none.
    EXPECT_FALSE(project.remove_card_set(set_with_id(2, "X").id()).has_value());
    EXPECT_EQ(set_names(project), (std::vector<std::string>{"A", "E2", "G"}));
}

TEST(ProjectPutReel, ReplacesInPlaceOrAppendsAndRefusesWithoutChange) {
    const auto v1 = version(1);
    auto project = *Project::from_parts(project_id(1), registry_of({v1}), {reel_of(2, {}), reel_of(5, {})}, 8);
    const Project before = project;
    // Reel 8 equals `next_reel` 8, and `put_reel` does not raise the watermark, so the reel is
    // refused.
    EXPECT_EQ(project.put_reel(reel_of(8, {})).error().text(), "next_reel is not above every reel id");
    EXPECT_EQ(project.put_reel(reel_of(2, {source_span(version(3))})).error().text(),
              "reel 2 uses version 3, which no source owns");
    // Neither refusal changed anything: the project still equals the copy taken before.
    EXPECT_EQ(project, before);

    ASSERT_TRUE(project.put_reel(reel_of(2, {source_span(v1)})).has_value());
    ASSERT_TRUE(project.put_reel(reel_of(3, {})).has_value());
    std::vector<std::uint64_t> order;
    for (const auto& r : project.reels()) order.push_back(r.id().get());
    // Unlike card sets, reels are not sorted: reel 2 kept its place and the new reel 3 went to the
    // end.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 5, 3}));
    EXPECT_EQ(project.reel(ReelId::issued(2))->revision().splices().size(), 1u);
    EXPECT_EQ(project.next_reel(), 8u);
}

TEST(ProjectReel, WatermarksMustLieAboveEveryIdentifier) {
    // The revision holds splice and revision identifiers that 1 does not clear as a watermark but
    // 2 does, so each watermark alone must be above them.
    const auto revision = reel_of(1, {tessal_reel::Span(*tessal_reel::Silence::make(5))}).revision();
    EXPECT_EQ(ProjectReel::make(revision, 2, 1).error().text(), "watermark would reissue an existing id");
    EXPECT_EQ(ProjectReel::make(revision, 1, 2).error().text(), "watermark would reissue an existing id");
    EXPECT_TRUE(ProjectReel::make(revision, 2, 2).has_value());

    const auto target = *tessal_reel::TargetProfile::make("mg204-reel-w1", "tessal-render-v1", 8'388'608, 48'000, 300);
    const auto empty = *tessal_reel::ReelRevision::make(ReelId::issued(3), tessal_reel::RevisionId::issued(4), {});
    auto spent = tessal_reel::Arrangement::with_watermarks(empty, 0, 5, target);
    ASSERT_TRUE(spent.has_value());
    EXPECT_EQ(ProjectReel::from_arrangement(*spent).error().text(), "this reel has no identifiers left");
    // `from_arrangement` takes the arrangement's watermarks as they are, 7 and 9, as the
    // assertions below check.
    auto fresh = tessal_reel::Arrangement::with_watermarks(revision, 7, 9, target);
    ASSERT_TRUE(fresh.has_value());
    auto taken = ProjectReel::from_arrangement(*fresh);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->revision(), revision);
    EXPECT_EQ(taken->next_splice(), 7u);
    EXPECT_EQ(taken->next_revision(), 9u);
}

TEST(ReelName, Bounds) {
    // The limit counts bytes: 255 pass and 256 fail; tab, U+0085, DEL and the empty string are
    // refused, while U+00A0 lies just above the refused range and passes.
    EXPECT_TRUE(ReelName::make(std::string(255, 'x')).has_value());
    EXPECT_FALSE(ReelName::make(std::string(256, 'x')).has_value());
    EXPECT_FALSE(ReelName::make("").has_value());
    EXPECT_FALSE(ReelName::make("a\tb").has_value());
    EXPECT_FALSE(ReelName::make("a\xc2\x85").has_value());
    EXPECT_FALSE(ReelName::make("a\x7f").has_value());
    EXPECT_TRUE(ReelName::make("a\xc2\xa0").has_value());
}

TEST(ProjectId, GeneratedAndSpelled) {
    std::set<ProjectId> seen;
    // A thousand generated identifiers must all be distinct, each one new to the set.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(ProjectId::generate()).second);
    const auto id = project_id(0x0c);
    EXPECT_EQ(id.to_hex(), "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c");
    // The hex spelling parses back to the same identifier.
    EXPECT_EQ(ProjectId::from_hex(id.to_hex()), id);
}

TEST(GeneratedProjects, AreValid) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        auto project = Generator(seed).project(Shape{}, "/p/Song.tessal");
        // The seed is printed on failure so the failing project can be generated again.
        EXPECT_TRUE(project.validate().has_value()) << seed;
    }
}

}  // namespace
}  // namespace tessal_store::projects::model_test
