/*
 * Drives names::reattach with a table of known and returned splices. Audio is stood for by digests
 * of short strings, and the region reader answers only the ranges each case lists. Each case
 * checks one classification, including the fallbacks to NewAudio when a region is unlisted or its
 * digest differs. A second test checks that only Kept and Moved lend a name.
 */
#include "store/returns/names.hpp"

#include <gtest/gtest.h>

#include <map>

namespace names_test {

using namespace tessal_store::returns::names;
using tessal_store::snapshots::Sha256;

namespace {

Sha256 audio(std::string_view name) { return Sha256::of(name); }

KnownSplice known(std::string_view sound, std::uint64_t start, std::uint64_t end, std::string label = "") {
    return {std::move(label), start, end, audio(sound)};
}

ReturnedSplice back(std::string_view sound, std::uint64_t start, std::uint64_t end) { return {audio(sound), start, end}; }

// The known reel's audio over a range, where the test knows it.
RegionReader regions(std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> known) {
    // A range the case does not list reads as nullopt, which is how "a part that cannot be read"
    // ends as NewAudio.
    return [known](std::uint64_t start, std::uint64_t end) -> std::optional<Sha256> {
        auto found = known.find({start, end});
        if (found == known.end()) return std::nullopt;
        return audio(found->second);
    };
}

}  // namespace

TEST(Reattach, CasesOfReturnedSplices) {
    struct Case {
        const char* what;
        std::vector<KnownSplice> known;
        std::vector<ReturnedSplice> returned;
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> regions;
        std::vector<Reattach> want;
    };
    // Known splice a covers frames [0,10) and b covers [10,30); a return of [0,30) whose region
    // digest is "ab" is confirmed as a join, and one whose digest is "other" is not.
    const std::vector<KnownSplice> ab = {known("a", 0, 10), known("b", 10, 30)};
    const Case cases[] = {
        {"every splice in its place", ab, {back("a", 0, 10), back("b", 10, 30)}, {}, {Kept{0}, Kept{1}}},
        {"swapped", ab, {back("b", 0, 20), back("a", 20, 30)}, {}, {Moved{1}, Moved{0}}},
        {"two known splices of one audio, returned elsewhere", {known("a", 0, 10), known("a", 10, 20)},
         {back("a", 20, 30)}, {}, {Ambiguous{{0, 1}}}},
        {"two known splices of one audio, one at its place", {known("a", 0, 10), known("a", 10, 20)},
         {back("a", 10, 20)}, {}, {Kept{1}}},
        {"one known splice returned twice", {known("a", 0, 10)}, {back("a", 0, 10), back("a", 10, 20)}, {},
         {Kept{0}, Ambiguous{{0}}}},
        {"two splices joined", ab, {back("ab", 0, 30)}, {{{0, 30}, "ab"}}, {Joined{0, 1}}},
        {"a join whose audio changed", ab, {back("ab", 0, 30)}, {{{0, 30}, "other"}}, {NewAudio{}}},
        {"a part of a splice", ab, {back("b1", 10, 18), back("b2", 18, 30)}, {{{10, 18}, "b1"}, {{18, 30}, "b2"}},
         {PartOf{1}, PartOf{1}}},
        {"a part that cannot be read", ab, {back("b1", 10, 18)}, {}, {NewAudio{}}},
        {"new audio", ab, {back("c", 0, 5)}, {{{0, 5}, "x"}}, {NewAudio{}}},
        {"nothing known", {}, {back("a", 0, 10), back("b", 10, 30)}, {}, {NewAudio{}, NewAudio{}}},
    };
    // The reader is built from each case's map, so cases share no region answers.
    for (const auto& c : cases) EXPECT_EQ(reattach(c.known, c.returned, regions(c.regions)), c.want) << c.what;
}

TEST(Reattach, OnlyKeptAndMovedLendTheirName) {
    EXPECT_EQ(lends_name(Kept{3}), 3u);
    EXPECT_EQ(lends_name(Moved{2}), 2u);
    EXPECT_EQ(lends_name(Joined{0, 1}), std::nullopt);
    EXPECT_EQ(lends_name(PartOf{1}), std::nullopt);
    EXPECT_EQ(lends_name(Ambiguous{{0, 1}}), std::nullopt);
    EXPECT_EQ(lends_name(NewAudio{}), std::nullopt);
}

}  // namespace names_test
