/*
 * Tests path folding and the comparison, building pairs of snapshots with the testing kit and
 * checking rows' paths and statuses, the bookkeeping count, sidecar flags and writers, unsettled
 * and partial marks, and the refusal of snapshots of different cards.
 */
#include "store/returns/compare.hpp"

#include "store/testing/returns_compare.hpp"

#include <gtest/gtest.h>

namespace returns_compare_test {

using namespace tessal_store::returns;
using change::RowStatus;
using compare::folded;
namespace kit = tessal_store::returns::testing;
namespace reason = tessal_store::snapshots::manifest::reason;

namespace {

// A row reduced to its path and status, so a whole comparison can be checked in one expectation.
struct Shown {
    std::string path;
    RowStatus status;
    bool operator==(const Shown&) const = default;
};
// Found by googletest through argument-dependent lookup, so failures print path and status number.
void PrintTo(const Shown& s, std::ostream* out) { *out << s.path << ":" << int(s.status); }

std::vector<Shown> shown(const compare::Changes& changes) {
    std::vector<Shown> out;
    for (const auto& row : changes.rows) out.push_back({row.path, row.status});
    return out;
}

}  // namespace

TEST(Folded, EachCharacterTakesItsFullUpperCaseWhenThatIsOneCharacter) {
    struct Case {
        std::string path, want;
    };
    // Each case checks one folding rule: a one-character upper case replaces the character, a
    // multi-character one keeps it, no language's rules apply, scalars beyond the basic plane fold
    // too, and bytes that are not UTF-8 pass through.
    const Case cases[] = {
        {"mg1.wav", "MG1.WAV"},
        {"caf\u00e9/x", "CAF\u00c9/X"},
        {"stra\u00dfe", "STRA\u00dfE"},         // ß upper-cases to SS: kept
        {"\u1f80", "\u1f80"},                   // ᾀ upper-cases to two characters; its simple mapping would give ᾈ
        {"\u0390", "\u0390"},                   // ΐ: three characters
        {"\ufb00", "\ufb00"},                   // ﬀ: FF
        {"\u01c6", "\u01c4"},                   // ǆ to Ǆ
        {"\u03c3\u03c2", "\u03a3\u03a3"},       // σ and ς
        {"i\u0131", "I" "I"},                   // no Turkish rules: i and ı both to I
        {"\U0001e922", "\U0001e900"},           // Adlam: outside the basic plane
        {"a\xff" "b", "A\xff" "B"},             // bytes that are not UTF-8 stay
    };
    // The input path is streamed with a failure to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(folded(c.path), c.want) << c.path;
}

TEST(Compare, PathsPairByTheirFoldedForms) {
    kit::Return r;
    const auto reel = kit::reels::module_reel(100, {}, 1);
    // MG1.WAV and mg1.wav fold alike and are the only items of that key, so they pair as one
    // unchanged row. Before has a.wav and A.WAV, after has a.WAV, so three rows stay unpaired.
    // straße folds to STRAßE, not STRASSE, so those two do not pair. Z.wav keeps its path and
    // changes its bytes.
    r.before.file("MG1.WAV", reel).file("a.wav", "1").file("A.WAV", "2").file("stra\u00dfe", "s").file("Z.wav", "z");
    r.after.file("mg1.wav", reel).file("a.WAV", "1").file("STRASSE", "s").file("Z.wav", "z2");
    const auto changes = r.changes();
    // Expected rows in byte order of their exact paths.
    EXPECT_EQ(shown(changes), (std::vector<Shown>{
                                  {"A.WAV", RowStatus::missing},
                                  {"STRASSE", RowStatus::added},
                                  {"Z.wav", RowStatus::changed},
                                  {"a.WAV", RowStatus::added},
                                  {"a.wav", RowStatus::missing},
                                  {"mg1.wav", RowStatus::unchanged},
                                  {"stra\u00dfe", RowStatus::missing},
                              }));
    const auto& mg1 = kit::row_at(changes, "mg1.wav");
    EXPECT_EQ(mg1.before, mg1.after);
    EXPECT_TRUE(std::holds_alternative<card_file::Slot>(mg1.kind.kind));
    EXPECT_EQ(mg1.writer.kind, change::WriterKind::nobody);
    // An unchanged reel is not explained; only whether it holds audio to hear is noted.
    auto explained = mg1.explanation;
    EXPECT_EQ(explained.audible_before, (reel::Audible{48'000, 2, 100}));
    EXPECT_EQ(explained.audible_after, explained.audible_before);
    explained.audible_before = explained.audible_after = std::nullopt;
    EXPECT_EQ(explained, change::Explanation{});
    EXPECT_EQ(changes.bookkeeping, 0u);
    EXPECT_FALSE(changes.before_partial);
    EXPECT_FALSE(changes.after_partial);
}

TEST(Compare, MacBookkeepingIsCountedNeverShown) {
    kit::Return r;
    // mg1.wav gets new bytes and a new sidecar, mg2.wav keeps its bytes while its sidecar changes,
    // and mg3.wav keeps its bytes while its sidecar goes.
    const auto reel = kit::reels::module_reel(100, {}, 2);
    r.before.file("mg1.wav", reel).file("._mg2.wav", "old sidecar").file("mg2.wav", reel).file("._mg3.wav", "gone")
        .file("mg3.wav", reel);
    r.after.file("mg1.wav", kit::reels::module_reel(100, {}, 3))
        .file("._mg1.wav", "new sidecar")
        .file("._mg2.wav", "changed sidecar")
        .file("mg2.wav", reel)
        .file("mg3.wav", reel)
        .file(".Trashes/x", "t")
        .file(".fseventsd", "f")
        .file(".Spotlight-V100/Store", "s")
        .folder(".Trashes")
        .clutter(".trashes", "c");
    const auto changes = r.changes();
    EXPECT_EQ(shown(changes), (std::vector<Shown>{{"mg1.wav", RowStatus::changed},
                                                  {"mg2.wav", RowStatus::unchanged},
                                                  {"mg3.wav", RowStatus::unchanged}}));
    // ._mg1.wav new, ._mg2.wav changed, ._mg3.wav gone, and the five paths of
    // the trash, the event log and the index.
    EXPECT_EQ(changes.bookkeeping, 8u);
    EXPECT_TRUE(kit::row_at(changes, "mg1.wav").explanation.mac_sidecar);
    EXPECT_EQ(kit::row_at(changes, "mg1.wav").writer.kind, change::WriterKind::mac);
    // The flag is set on an unchanged row too, but only changed or added rows get a writer, so
    // mg2.wav's writer stays nobody.
    EXPECT_TRUE(kit::row_at(changes, "mg2.wav").explanation.mac_sidecar);
    EXPECT_EQ(kit::row_at(changes, "mg2.wav").writer.kind, change::WriterKind::nobody);
    // A sidecar only in the earlier snapshot does not set the flag.
    EXPECT_FALSE(kit::row_at(changes, "mg3.wav").explanation.mac_sidecar);
}

TEST(Compare, ASidecarPairsWithItsFileByFolding) {
    kit::Return r;
    r.before.file("sub/take.wav", "1");
    // The sidecar's name differs in case from its file's, so only folding finds it.
    r.after.file("sub/take.wav", "2").file("sub/._TAKE.WAV", "sidecar");
    const auto changes = r.changes();
    EXPECT_TRUE(kit::row_at(changes, "sub/take.wav").explanation.mac_sidecar);
    EXPECT_EQ(kit::row_at(changes, "sub/take.wav").writer.kind, change::WriterKind::mac);
    // The one new sidecar is the only bookkeeping difference.
    EXPECT_EQ(changes.bookkeeping, 1u);
}

TEST(Compare, SkippedAndUnsettledPaths) {
    kit::Return r;
    // mg1.wav is skipped later and mg4.wav earlier, so each row is not_read with a digest on one
    // side only. The reason names MG2.WAV in upper case, and it still unsettles mg2.wav because
    // reason paths are folded.
    r.before.file("mg1.wav", "1").file("mg2.wav", "2").file("mg3.wav", "3").skipped("mg4.wav");
    r.after.skipped("mg1.wav").file("mg2.wav", "2").file("mg3.wav", "3").file("mg4.wav", "4");
    r.after.reason(reason::ChangedDuringCapture{"MG2.WAV"});
    const auto changes = r.changes();
    EXPECT_EQ(shown(changes), (std::vector<Shown>{{"mg1.wav", RowStatus::not_read},
                                                  {"mg2.wav", RowStatus::unsettled},
                                                  {"mg3.wav", RowStatus::unchanged},
                                                  {"mg4.wav", RowStatus::not_read}}));
    EXPECT_TRUE(kit::row_at(changes, "mg1.wav").before);
    EXPECT_FALSE(kit::row_at(changes, "mg1.wav").after);
    EXPECT_FALSE(kit::row_at(changes, "mg4.wav").before);
    EXPECT_TRUE(kit::row_at(changes, "mg4.wav").after);
    EXPECT_TRUE(kit::row_at(changes, "mg2.wav").unsettled);
    EXPECT_FALSE(kit::row_at(changes, "mg3.wav").unsettled);
    EXPECT_TRUE(changes.before_partial);  // it skipped mg4.wav
    EXPECT_TRUE(changes.after_partial);

    // A lost volume vouches for nothing.
    kit::Return lost;
    lost.before.file("mg1.wav", "1").file("mg2.wav", "2");
    lost.after.file("mg1.wav", "1").file("mg2.wav", "changed");
    // A lost volume in the earlier snapshot unsettles every path: mg1.wav's equal bytes give
    // unsettled, while mg2.wav stays changed with its flag set.
    lost.before.reason(reason::VolumeLost{"gone"});
    const auto all = lost.changes();
    EXPECT_EQ(shown(all), (std::vector<Shown>{{"mg1.wav", RowStatus::unsettled}, {"mg2.wav", RowStatus::changed}}));
    EXPECT_TRUE(kit::row_at(all, "mg2.wav").unsettled);
    EXPECT_TRUE(all.before_partial);
}

TEST(Compare, SnapshotsOfDifferentCardsAreNotCompared) {
    kit::Store store;
    // Card made with a UUID and a media size of 64; only these two decide whether two snapshots
    // are of one card.
    const auto base = kit::Card(store, "5d1c8a2e-7b44", 64).file("mg1.wav", "1").save();
    struct Case {
        const char* what;
        std::string uuid;
        std::uint64_t media;
        bool compares;
    };
    const Case cases[] = {
        {"the same card", "5d1c8a2e-7b44", 64, true},
        {"a UUID differing in case", "5D1C8A2E-7B44", 64, false},
        {"another size", "5d1c8a2e-7b44", 128, false},
    };
    for (const auto& c : cases) {
        // The other card's label differs in every case, so only UUID and size tell the cases
        // apart.
        const auto other = kit::Card(store, c.uuid, c.media, "OTHER").file("mg1.wav", "2").save();
        // An empty context: nothing written by this program and no reels on other cards.
        const auto compared = compare::compare(base, store.blobs(), other, store.blobs(), {});
        EXPECT_EQ(compared.has_value(), c.compares) << c.what;
        if (!compared) {
            EXPECT_EQ(compared.error(), compare::CompareError::DifferentCards) << c.what;
        }
    }
}

}  // namespace returns_compare_test
