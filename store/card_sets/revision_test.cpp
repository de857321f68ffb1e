/*
 * Tests CardSetRevision::make, its refusal texts, the canonical JSON and the digest. The refusal
 * helper makes revision 1 and returns either "made" or the refusal text, so each case checks both
 * which fault wins and how it reads. The digest tests compare against the sha256sum command run
 * over the same tag, zero byte and JSON object.
 */
#include "store/card_sets/revision.hpp"

#include <gtest/gtest.h>

#include "media/testing/audio_fixtures.hpp"
#include "platform/sha256.hpp"
#include "store/card_sets/json.hpp"
#include "store/card_sets/testing/builders.hpp"

namespace tessal_store::card_sets::card_sets_revision_test {
namespace {

using namespace testing;
namespace fx = tessal_media::testing::fixtures;

std::string refusal(std::vector<Assignment> list, std::optional<SettingsProfile> settings = std::nullopt) {
    auto made = CardSetRevision::make(rev(1), std::move(list), std::move(settings));
    return made ? "made" : made.error().text();
}

TEST(CardSetRevision, KeepsAssignmentsInSlotOrder) {
    // Slots given in the order 9, 2, 5 come back sorted as 2, 5, 9, each keeping its reel and
    // reservation; an empty list is also a valid revision.
    const auto r = revision_of(4, {{9, 3}, {2, 5, 100}, {5, 1}});
    ASSERT_EQ(r.assignments().size(), 3u);
    EXPECT_EQ(r.assignments()[0], (Assignment{slot(2), reel(5), 100}));
    EXPECT_EQ(r.assignments()[1].slot, slot(5));
    EXPECT_EQ(r.assignments()[2].slot, slot(9));
    EXPECT_EQ(r.revision().get(), 4u);
    EXPECT_TRUE(CardSetRevision::make(rev(1), {}, std::nullopt).has_value());
}

TEST(CardSetRevision, RefusesTheFirstFaultWithItsText) {
    struct Case {
        std::vector<Assignment> list;
        std::optional<SettingsProfile> settings;
        const char* text;
    };
    SettingsProfile newer = profile({});
    newer.schema = 2;
    // The second argument of profile sets the firmware name; the lower-case "mg204" is refused
    // because it is compared with MG204 exactly.
    const std::vector<Case> cases = {
        {assignments({{3, 1}, {3, 2}}), {}, "slot 3 is assigned twice"},
        // A slot twice is found over the whole list before any reel.
        {assignments({{1, 7}, {4, 7}, {9, 2}, {9, 3}}), {}, "slot 9 is assigned twice"},
        {assignments({{7, 9}, {4, 9}}), {}, "reel 9 is in two slots"},
        {assignments({{3, 1, 8'388'609}}), {}, "slot 3's reservation of 8388609 frames is more than a reel holds"},
        // Of one assignment, the repeated reel is told before its reservation.
        {assignments({{1, 5}, {2, 5, 9'000'000}}), {}, "reel 5 is in two slots"},
        {assignments({{2, 5, 9'000'000}, {1, 6}, {3, 6}}), {}, "slot 2's reservation of 9000000 frames is more than a reel holds"},
        {{}, newer, "the settings profile is schema 2, not 1"},
        {{}, profile({}, "mg204"), "the settings profile is for mg204, not MG204"},
        {{}, profile({{"vsop", "7"}, {"nope", "1"}, {"pmin", "1"}}), "the settings profile has 2 invalid entries"},
        // The assignments are judged before the profile.
        {assignments({{1, 5}, {2, 5}}), profile({}, "x"), "reel 5 is in two slots"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.list, c.settings), c.text);
    // A reservation of exactly 8,388,608 frames is the limit itself and is accepted; one frame
    // more is refused above.
    EXPECT_EQ(refusal(assignments({{3, 1, 8'388'608}})), "made");
}

TEST(CardSetRevision, SortsProfileEntriesByKey) {
    const auto r = revision_of(1, {}, profile({{"vsop", "1"}, {"mcr1", "2.00000"}, {"cvop", "1"}}));
    std::vector<std::string> keys;
    for (const auto& e : r.settings()->entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cvop", "mcr1", "vsop"}));
}

TEST(CardSetJson, CanonicalParts) {
    // The largest 64-bit reel id and the largest reservation print as plain decimals; assignments
    // print in slot order and profile entries in key order, with no spaces.
    const auto r = revision_of(12, {{3, 17}, {1, 18446744073709551615u, 8'388'608}},
                            profile({{"vsop", "1"}, {"cvop", "0"}}));
    EXPECT_EQ(json::assignment(Assignment{slot(3), reel(17), 0}), R"({"slot":3,"reel":17,"reserve_frames":0})");
    EXPECT_EQ(json::revision(r),
              R"({"revision":12,"assignments":[{"slot":1,"reel":18446744073709551615,"reserve_frames":8388608},)"
              R"({"slot":3,"reel":17,"reserve_frames":0}],"settings":{"schema":1,"firmware":"MG204","settings":)"
              R"([{"key":"cvop","value":"0"},{"key":"vsop","value":"1"}]}})");
    // A revision without a profile writes its settings as null.
    EXPECT_EQ(json::settings(revision_of(1, {})), "null");
    EXPECT_EQ(json::revision(revision_of(1, {})), R"({"revision":1,"assignments":[],"settings":null})");
}

// The digest as sha256sum computes it over the same bytes.
std::string shell_digest(const std::string& object) {
    fx::TempDir dir;
    fx::Bytes bytes;
    // The tag is written with its zero byte, as digest() hashes it, and then the object.
    fx::append(bytes, std::string_view("tessal.card-set.revision.v1\0", 28));
    fx::append(bytes, object);
    fx::write_file(dir / "input", bytes);
    // sha256sum prints 64 hex digits before the file name, so the substring keeps only the digest.
    return fx::run_output("sha256sum " + (dir / "input").string()).substr(0, 64);
}

TEST(CardSetRevision, DigestOfTheTagAndTheRevisionObject) {
    const auto empty = revision_of(1, {});
    const std::string printed =
        fx::run_output(R"(printf 'tessal.card-set.revision.v1\0{"revision":1,"assignments":[],"settings":null}' | sha256sum)");
    EXPECT_EQ(tessal_platform::to_hex(empty.digest()), printed.substr(0, 64));

    const auto full = revision_of(7, {{2, 4, 10}, {1, 3}}, profile({{"pmin", "1"}}));
    // A revision with a reservation and a profile checks the full JSON form against the shell
    // digest as well.
    EXPECT_EQ(tessal_platform::to_hex(full.digest()), shell_digest(json::revision(full)));

    // Only the number differs: the digests differ.
    EXPECT_NE(revision_of(1, {{1, 3}}).digest(), revision_of(2, {{1, 3}}).digest());
    // The same content and number under another set's id and name: the same digest.
    EXPECT_EQ(card_set({{1, 3}}, 5, 6, "One").revision().digest(), card_set({{1, 3}}, 5, 9, "Two").revision().digest());
}

}  // namespace
}  // namespace tessal_store::card_sets::card_sets_revision_test
