/*
 * Tests preview against the MG204 catalog. A small fixed file, with a header, a comment line, a
 * value with a trailing comment and two lines the catalog does not know, is used to check rows,
 * byte counts, digests and sizes. It is also used to check the exact issue lists for each refusal
 * kind, a stale pin, and an empty profile. Generated files and profiles are compared with
 * options::patch::apply directly. Random bytes must always give either rows or a short, non-empty
 * issue list.
 */
#include "morphagene/settings/diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "morphagene/options/patch.hpp"
#include "morphagene/options/tests/generated_file.hpp"
#include "morphagene/settings/catalog.hpp"

namespace tessal_morphagene::settings::diff::diff_test {
namespace {

using catalog::MG204;
using issue::EntryIssue;
using issue::FileIssue;
using issue::Issue;
using options::digest::Sha256Digest;
using profile::ProfileEntry;
using K = EntryIssue::Kind;

// The pin is the digest of the very bytes given, so Stale never arises through this helper.
std::expected<Diff, std::vector<Issue>> run(const std::string& file, std::vector<ProfileEntry> entries) {
    return preview(file, Sha256Digest::of(file), entries, MG204);
}

Issue entry(std::string key, K kind, std::vector<std::size_t> lines = {}, std::size_t line = 0) {
    return Issue{Issue::Entry{std::move(key), EntryIssue{kind, std::move(lines), line}}};
}

const std::string kFile = "1 45875 0\nvsop 0\n// c\nmcr1 20.00000 // odd\nfoo 1\nPMOD 2\n";

TEST(SettingsDiff, OneChangedRow) {
    auto d = run(kFile, {{"vsop", "1"}});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->rows, (std::vector<Row>{{"0", "1", "vsop", 2}}));
    EXPECT_EQ(d->untouched, 11u);
    EXPECT_EQ(d->bytes_replaced, 1u);
    EXPECT_EQ(d->bytes_written, 1u);
    EXPECT_EQ(d->sha256_before, Sha256Digest::of(kFile));
    EXPECT_EQ(d->size_before, kFile.size());
    // A one-character value replaced by a one-character value keeps the size.
    EXPECT_EQ(d->size_after, kFile.size());
    EXPECT_NE(d->sha256_after, d->sha256_before);
    // foo and PMOD.
    EXPECT_EQ(d->unknown_lines, 2u);
}

TEST(SettingsDiff, UnchangedRowStaysButAddsNothing) {
    auto d = run(kFile, {{"vsop", "0"}});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->rows, (std::vector<Row>{{"0", "0", "vsop", 2}}));
    EXPECT_EQ(d->bytes_replaced, 0u);
    EXPECT_EQ(d->bytes_written, 0u);
    // Identical bytes give the identical digest, so the preview shows the patch would change
    // nothing.
    EXPECT_EQ(d->sha256_after, d->sha256_before);
}

TEST(SettingsDiff, ABadCurrentValueIsReplacedWithoutIssue) {
    auto d = run(kFile, {{"mcr1", "2.00000"}, {"vsop", "2"}});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->rows, (std::vector<Row>{{"0", "2", "vsop", 2}, {"20.00000", "2.00000", "mcr1", 4}}));
    EXPECT_EQ(d->untouched, 10u);
    // vsop adds 1 and 1, and mcr1 adds 8 and 7, giving 9 and 8; the file shrinks by one byte.
    EXPECT_EQ(d->bytes_replaced, 9u);
    EXPECT_EQ(d->bytes_written, 8u);
    EXPECT_EQ(d->size_after, kFile.size() - 1);
}

TEST(SettingsDiff, Issues) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<ProfileEntry> entries;
        std::vector<Issue> issues;
    };
    const std::vector<Case> cases = {
        {"too large", std::string(65'537, '1'), {{"zzzz", "1"}}, {Issue{FileIssue::TooLarge}}},
        {"no header", "vsop 1\n", {{"zzzz", "1"}}, {Issue{FileIssue::MissingHeader}}},
        {"empty", "", {}, {Issue{FileIssue::MissingHeader}}},
        {"unknown and absent", kFile, {{"zzzz", "1"}, {"ckop", "1"}},
         {entry("zzzz", K::UnknownKey), entry("ckop", K::KeyAbsent)}},
        {"every kind", "1\nvsop 1\n\nvsop 2\nPMOD 1\nmcr1 1.00000\n",
         {{"vsop", "1"}, {"pmod", "1"}, {"mcr1", "1.5"}, {"mcr1", "1.00000"}, {"mcr2", "17.00000"},
          {"gnsm", "0"}, {"VSOP", "1"}, {"header", "1"}, {"inop", "00"}},
         {entry("vsop", K::DuplicateKeyInFile, {2, 4}), entry("pmod", K::AmbiguousLine, {}, 5),
          entry("mcr1", K::Malformed), entry("mcr1", K::DuplicateEntry), entry("mcr2", K::OutOfRange),
          entry("gnsm", K::KeyAbsent), entry("VSOP", K::UnknownKey), entry("header", K::UnknownKey),
          entry("inop", K::Malformed)}},
    };
    for (const auto& c : cases) {
        auto d = run(c.file, c.entries);
        ASSERT_FALSE(d.has_value()) << c.name;
        // Whole lists are compared, so both the order and the count of issues are checked.
        EXPECT_EQ(d.error(), c.issues) << c.name;
    }
}

TEST(SettingsDiff, StalePinAnswersAloneWhateverTheEntries) {
    // The pin belongs to other bytes, so even the unknown key zzzz goes unreported.
    auto d = preview(kFile, Sha256Digest::of("another file"), std::vector<ProfileEntry>{{"zzzz", "x"}}, MG204);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), (std::vector<Issue>{Issue{FileIssue::Stale}}));
}

TEST(SettingsDiff, NoEntriesGivesNoRows) {
    auto d = run(kFile, {});
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->rows.empty());
    // With no entries there are no rows, so every one of the catalog's 12 entries counts as
    // untouched.
    EXPECT_EQ(d->untouched, 12u);
    EXPECT_EQ(d->sha256_after, d->sha256_before);
}

// For generated files and profiles, the preview agrees with the patch that
// publishing would make: same rows as edits, same digest and sizes.
TEST(SettingsDiff, GeneratedFilesAndProfilesAgreeWithThePatch) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        options::testing::FileGenerator gen(seed);
        auto file = gen.make(MG204);
        std::vector<ProfileEntry> entries;
        for (const std::string& key : file.keys) {
            if (gen.chance(70)) entries.push_back({key, gen.valid_value(*MG204.key(key))});
        }
        // Shuffling makes entry order differ from file order, yet the rows must still ascend by
        // line, as checked below.
        std::shuffle(entries.begin(), entries.end(), gen.rng());
        auto d = run(file.bytes, entries);
        ASSERT_TRUE(d.has_value()) << seed;

        std::vector<options::patch::Change> changes;
        for (const auto& e : entries) changes.push_back({e.key, e.value});
        auto patched = options::patch::apply(file.bytes, Sha256Digest::of(file.bytes), changes, MG204);
        ASSERT_TRUE(patched.has_value()) << seed;
        // One row per edit, in the same order, which also means no edit was skipped as unknown to
        // the catalog.
        ASSERT_EQ(d->rows.size(), patched->edits.size());
        std::size_t replaced = 0, written = 0;
        for (std::size_t i = 0; i < d->rows.size(); ++i) {
            const auto& row = d->rows[i];
            const auto& edit = patched->edits[i];
            EXPECT_EQ(row, (Row{edit.before, edit.after, edit.key, edit.line}));
            if (i > 0) {
                EXPECT_LT(d->rows[i - 1].line, row.line);
            }
            if (row.before != row.after) {
                replaced += row.before.size();
                written += row.after.size();
            }
        }
        EXPECT_EQ(d->sha256_after, patched->sha256);
        EXPECT_EQ(d->size_after, patched->bytes.size());
        // For example, 9 bytes replaced and 8 written leave the file one byte shorter.
        EXPECT_EQ(d->size_after, d->size_before - replaced + written);
        EXPECT_EQ(d->bytes_replaced, replaced);
        EXPECT_EQ(d->bytes_written, written);
        // Each entry names a distinct key of the file and yields one row, so this is what remains
        // of the catalog's 12.
        EXPECT_EQ(d->untouched, 12 - entries.size());

        // Adding the keys the file gives twice or unclearly names each of them.
        for (const std::string& key : file.troubled) entries.push_back({key, gen.valid_value(*MG204.key(key))});
        // Entries were appended before this check, but nothing is run for a seed without troubled
        // keys.
        if (file.troubled.empty()) continue;
        auto refused = run(file.bytes, entries);
        ASSERT_FALSE(refused.has_value()) << seed;
        // The earlier entries were clean, so the issues are exactly one per troubled key, in the
        // order the keys were appended.
        ASSERT_EQ(refused.error().size(), file.troubled.size());
        for (std::size_t i = 0; i < file.troubled.size(); ++i) {
            const auto* e = refused.error()[i].entry();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->key, file.troubled[i]);
            EXPECT_TRUE(e->problem.kind == K::DuplicateKeyInFile || e->problem.kind == K::AmbiguousLine);
        }
    }
}

TEST(SettingsDiff, AnyBytesArePreviewedOrRefused) {
    std::mt19937 rng(8080);
    const std::string grammar = "1 0\n\r\tvsopVSOPmcr1.-2//\xFF";
    const std::vector<ProfileEntry> entries = {{"vsop", "1"}, {"mcr1", "2.00000"}};
    for (int round = 0; round < 3000; ++round) {
        // Every other round starts with a header line, so refusals also reach the per-entry stage
        // instead of stopping at MissingHeader.
        std::string file = round % 2 ? "1 2\n" : "";
        std::size_t n = rng() % 60;
        for (std::size_t i = 0; i < n; ++i) {
            // About four draws in five take a character from the grammar string; the rest take any
            // byte at all.
            file.push_back(rng() % 5 ? grammar[rng() % grammar.size()] : static_cast<char>(rng() % 256));
        }
        auto d = run(file, entries);
        if (d) {
            // A preview that succeeds must have rows for both entries.
            ASSERT_EQ(d->rows.size(), 2u);
        } else {
            ASSERT_FALSE(d.error().empty());
            // A refusal is either one file issue or at most one issue per entry, hence at most
            // two.
            ASSERT_LE(d.error().size(), entries.size());
        }
    }
}

}  // namespace
}  // namespace tessal_morphagene::settings::diff::diff_test
