/*
 * Checks that SourceRegistry::records and SourceRegistry::restore round-trip. A registry built
 * from two registered files plus one accepted change restores to an equal registry that still
 * finds files by content and has no facts. An empty registry and counters at the largest value are
 * also checked. A table of hand-made record sets, each breaking one restore rule, is then compared
 * against the refusal text.
 */
#include "store/sources/persist.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/sources/registry.hpp"
#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::persist_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
using namespace testing;
using tessal_reel::SourceVersion;
using tessal_reel::SourceVersionId;

constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

TEST(Records, RestoreGivesAnEqualRegistry) {
    TempDir dir;
    SourceRegistry registry;
    for (int seed : {1, 2}) {
        const auto path = dir / ("s" + std::to_string(seed) + ".wav");
        // The seed scales the sample values, so the two files differ in content and get separate
        // versions.
        fx::write_file(path, float_wave(2, 48'000, std::vector<float>(8, 0.1f * seed)));
        ASSERT_TRUE(registry.register_file(path, facts_of(path)).has_value());
    }
    // Rewriting s1.wav with new content lets accept_change issue version 3 for source 1.
    fx::write_file(dir / "s1.wav", float_wave(1, 44'100, std::vector<float>(5, 0.5f)));
    ASSERT_TRUE(registry.accept_change(SourceId::issued(1), ModuleFormat::reel()).has_value());

    const RegistryRecords records = registry.records();
    ASSERT_EQ(records.sources.size(), 2u);
    EXPECT_EQ(records.sources[0].versions.size(), 2u);
    // Versions 1 and 2 come from the two registrations and version 3 from the change, so the next
    // ids are 3 for sources and 4 for versions.
    EXPECT_EQ(records.sources[0].current.get(), 3u);
    EXPECT_EQ(records.sources[0].locator, (dir / "s1.wav").string());
    EXPECT_EQ(records.next_source, 3u);
    EXPECT_EQ(records.next_version, 4u);

    auto restored = SourceRegistry::restore(records);
    ASSERT_TRUE(restored.has_value()) << restored.error().text();
    EXPECT_EQ(restored->records(), records);
    for (SourceId id : registry.source_ids(0, 10)) {
        EXPECT_EQ(*restored->entry(id), *registry.entry(id));
        EXPECT_EQ(restored->current_version(id), registry.current_version(id));
    }
    for (std::uint64_t v = 1; v <= 3; ++v) {
        const auto id = SourceVersionId::issued(v);
        EXPECT_EQ(restored->owner(id), registry.owner(id));
        // Facts are not stored, so none come back after restore.
        EXPECT_FALSE(restored->record(id)->facts.has_value());
    }
    // The restored registry recognises the files by content again.
    EXPECT_TRUE(restored->register_file(dir / "s2.wav", facts_of(dir / "s2.wav"))->already_known);
}

TEST(Records, AnEmptyRegistry) {
    const RegistryRecords records = SourceRegistry().records();
    EXPECT_EQ(records, (RegistryRecords{{}, 1, 1}));
    auto restored = SourceRegistry::restore(records);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(*restored, SourceRegistry());
}

TEST(Records, CountersStayAtTheLargestValue) {
    // Restore sets the last counters to largest - 1, and records() adds one back, giving largest
    // again.
    auto restored = SourceRegistry::restore(RegistryRecords{{}, largest, largest});
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->records(), (RegistryRecords{{}, largest, largest}));
}

// Every hash byte is `file`, so two versions built with the same `file` share file content. The
// content hash is set equal to the file hash, as restore requires.
PersistedVersion version(std::uint64_t id, std::uint8_t file) {
    FileSha256 sha;
    sha.bytes.fill(file);
    return PersistedVersion{*SourceVersion::make(SourceVersionId::issued(id), tessal_reel::ContentHash{sha.bytes},
                                                 48'000, 2, 100),
                            sha, DecodedAudioSha256{}, 1000};
}

PersistedSource source(std::uint64_t id, std::vector<PersistedVersion> versions, std::uint64_t current,
                       std::string locator = "/music/a.wav") {
    return PersistedSource{std::move(locator), std::move(versions), SourceId::issued(id),
                           SourceVersionId::issued(current)};
}

// Each record set breaks exactly one rule.
TEST(Restore, RefusesRecordsThatBreakARule) {
    PersistedVersion mismatched = version(2, 8);
    // Flipping one bit of the last byte makes the file hash differ from the content hash.
    mismatched.file_sha256.bytes[31] ^= 1;
    struct Case {
        RegistryRecords records;
        const char* text;
    };
    // In order, the cases repeat source 1, repeat version 1 across sources and then within one
    // source, and share file byte 1 across two versions. Then come a source with no versions, and
    // a source 2 whose current is source 1's version. Then a mismatched hash, relative and empty
    // locators, next_source equal to the top id (including largest), next_source 0, and
    // next_version equal to the top id 7.
    const std::vector<Case> cases = {
        {{{source(1, {version(1, 1)}, 1), source(1, {version(2, 2)}, 2, "/b.wav")}, 3, 3}, "source 1 appears twice"},
        {{{source(1, {version(1, 1)}, 1), source(2, {version(1, 2)}, 1, "/b.wav")}, 3, 3},
         "version 1 appears twice"},
        {{{source(1, {version(1, 1), version(1, 2)}, 1)}, 3, 3}, "version 1 appears twice"},
        {{{source(1, {version(1, 1)}, 1), source(2, {version(2, 1)}, 2, "/b.wav")}, 3, 3},
         "version 2 repeats another version's file"},
        {{{source(4, {}, 1)}, 5, 5}, "source 4 has no version"},
        {{{source(1, {version(1, 1)}, 1), source(2, {version(2, 2)}, 1, "/b.wav")}, 3, 3},
         "source 2's current version is not its own"},
        {{{source(1, {version(1, 1), mismatched}, 1)}, 3, 3}, "version 2's content hash is not its file_sha256"},
        {{{source(3, {version(1, 1)}, 1, "music/a.wav")}, 4, 2}, "source 3's locator is not absolute"},
        {{{source(3, {version(1, 1)}, 1, "")}, 4, 2}, "source 3's locator is not absolute"},
        {{{source(3, {version(1, 1)}, 1)}, 3, 2}, "next_source is not above every source id"},
        {{{source(largest, {version(1, 1)}, 1)}, largest, 2}, "next_source is not above every source id"},
        {{{}, 0, 1}, "next_source is not above every source id"},
        {{{source(3, {version(7, 1)}, 7)}, 4, 7}, "next_version is not above every version id"},
    };
    for (const auto& c : cases) {
        auto restored = SourceRegistry::restore(c.records);
        ASSERT_FALSE(restored.has_value()) << c.text;
        EXPECT_EQ(restored.error().text(), c.text);
    }
    // The same shapes without the broken rule restore.
    EXPECT_TRUE(SourceRegistry::restore({{source(3, {version(7, 1), version(2, 2)}, 2)}, 4, 8}).has_value());
}

}  // namespace
}  // namespace tessal_store::sources::persist_test
