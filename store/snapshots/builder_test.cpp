/*
 * Checks `SnapshotBuilder::seal`: a capture with no reasons seals complete with a digest, reasons
 * past 64 are folded into one count, and entries come out in byte order with the last record for
 * each path kept. Every sealed manifest must also pass `validate`.
 */
#include "store/snapshots/builder.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <gtest/gtest.h>

namespace builder_test {

using namespace tessal_store::snapshots;
namespace m = tessal_store::snapshots::manifest;

namespace {

// Every test uses the same volume record, so only what the test records differs.
SnapshotBuilder new_builder() { return SnapshotBuilder(VolumeRecord{"U", 64, "msdos", "CARD", false}); }

std::vector<std::string> paths(const Manifest& man) {
    std::vector<std::string> out;
    for (const auto& e : man.entries) out.push_back(m::path_of(e));
    return out;
}

}  // namespace

// Clutter alone does not make a capture partial. Clutter is sorted by path too, so ".DS_Store"
// comes before ".Trashes" because 'D' is below 'T'.
TEST(SnapshotBuilder, SealsCompleteWithTheDigestOfItsEntries) {
    SnapshotBuilder b = new_builder();
    b.file("options.txt", 3, Sha256::of("abc"));
    b.directory("backup");
    b.clutter(".Trashes", ClutterKind::Directory, 0, std::nullopt);
    b.clutter(".DS_Store", ClutterKind::File, 6, Sha256::of("finder"));
    const Manifest man = std::move(b).seal(1765796400000);

    EXPECT_EQ(man.schema, 1u);
    EXPECT_EQ(man.taken_at_unix_ms, 1765796400000u);
    EXPECT_EQ(man.volume, (VolumeRecord{"U", 64, "msdos", "CARD", false}));
    EXPECT_TRUE(std::holds_alternative<m::Complete>(man.completion));
    EXPECT_EQ(man.content_digest->to_hex(), "bf342b7e383f21006d4832a7d7954eec54effef785d1edb50c6a327ab774ef9a");
    ASSERT_EQ(man.clutter.size(), 2u);
    EXPECT_EQ(man.clutter[0].path, ".DS_Store");
    EXPECT_TRUE(man.validate());
}

TEST(SnapshotBuilder, ReasonsAreCutAfterSixtyFour) {
    struct Case {
        std::size_t skipped, capture_reasons;
        std::size_t sealed;
        std::optional<std::uint64_t> omitted;
    };
    // Each case gives the skipped entries, the capture reasons, the sealed count and the folded
    // remainder. {1, 63} gives exactly 64 with nothing cut, and {0, 65} keeps 64 plus
    // `MoreReasons{1}`.
    const Case cases[] = {
        {1, 0, 1, std::nullopt},
        {3, 70, 65, 7},
        {1, 63, 64, std::nullopt},
        {0, 64, 64, std::nullopt},
        {0, 65, 65, 1},
    };
    for (const auto& c : cases) {
        SnapshotBuilder b = new_builder();
        for (std::size_t i = 0; i < c.skipped; ++i) b.skipped("link" + std::to_string(i), SkipKind::Symlink);
        for (std::size_t i = 0; i < c.capture_reasons; ++i)
            b.reasons.push_back(m::reason::ChangedDuringCapture{"mg" + std::to_string(i) + ".wav"});
        const Manifest man = std::move(b).seal(0);
        const auto* partial = std::get_if<m::Partial>(&man.completion);
        ASSERT_NE(partial, nullptr);
        EXPECT_FALSE(man.content_digest);
        ASSERT_EQ(partial->reasons.size(), c.sealed) << c.skipped << "+" << c.capture_reasons;
        std::size_t first_capture = 0;
        if (c.skipped > 0) {
            EXPECT_EQ(partial->reasons.front(), PartialReason(m::reason::SkippedEntries{c.skipped}));
            first_capture = 1;
        }
        if (c.capture_reasons > 0) {
            EXPECT_EQ(partial->reasons[first_capture], PartialReason(m::reason::ChangedDuringCapture{"mg0.wav"}));
        }
        if (c.omitted) {
            EXPECT_EQ(partial->reasons.back(), PartialReason(m::reason::MoreReasons{*c.omitted}));
            // The last kept reason, at index 63, is capture reason `63 - first_capture`, since the
            // skip summary takes index 0 when present.
            EXPECT_EQ(partial->reasons[63],
                      PartialReason(m::reason::ChangedDuringCapture{"mg" + std::to_string(63 - first_capture) + ".wav"}));
        } else {
            EXPECT_FALSE(std::holds_alternative<m::reason::MoreReasons>(partial->reasons.back()));
        }
        EXPECT_TRUE(man.validate());
    }
}

TEST(SnapshotBuilder, EntriesAreOrderedByBytesAndTheLastRecordWins) {
    SnapshotBuilder b = new_builder();
    for (const char* path : {"b", "a/c", "a", "\xc3\xa9", "Z", "mg10.wav", "mg1.wav", "mg1.wav/x", "Mg1.wav", "e"})
        b.directory(path);
    b.file("f", 1, Sha256::of("1"));
    b.file("f", 2, Sha256::of("22"));
    b.file("g", 1, Sha256::of("1"));
    b.skipped("g", SkipKind::Fifo);
    const Manifest man = std::move(b).seal(0);
    // Byte order puts uppercase before lowercase, and "mg1.wav/x" before "mg10.wav" because '/' is
    // below '0'.
    EXPECT_EQ(paths(man), (std::vector<std::string>{"Mg1.wav", "Z", "a", "a/c", "b", "e", "f", "g", "mg1.wav",
                                                    "mg1.wav/x", "mg10.wav", "\xc3\xa9"}));
    // The second record of "f" replaced the first. "g", recorded as a file and then as skipped,
    // ends skipped, and that makes the manifest partial with one skipped entry.
    EXPECT_EQ(man.entries[6], Entry(m::entry::File{"f", 2, Sha256::of("22")}));
    EXPECT_EQ(man.entries[7], Entry(m::entry::Skipped{"g", SkipKind::Fifo}));
    EXPECT_EQ(std::get<m::Partial>(man.completion).reasons,
              std::vector<PartialReason>{m::reason::SkippedEntries{1}});
    EXPECT_TRUE(man.validate());
}

}  // namespace builder_test
