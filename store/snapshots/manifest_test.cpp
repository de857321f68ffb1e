/*
 * Checks the manifest file format from several sides. The writer must produce the fixture bytes
 * exactly, and the reader must turn them back into the same manifest while accepting other member
 * orders and white space. Each kind of disallowed input must be refused with its own text and
 * position, and `validate` must name the first rule a manifest breaks. The content digest must
 * depend on the entries alone. One test starts `python3` to confirm that its `json.dumps` with
 * indent 2 lays out randomly generated manifests exactly as the writer does.
 */
#include "store/snapshots/manifest.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace snapshots_manifest_test {

using namespace tessal_store::snapshots;
using namespace tessal_store::snapshots::testing;
namespace m = tessal_store::snapshots::manifest;

namespace {

// Replaces only the first match. A pattern that is not found records a non-fatal failure and
// leaves the text as it was, so a fixture that has drifted fails loudly instead of quietly testing
// the unedited bytes.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ManifestFile, ExampleIsWrittenByteForByteAndReadBack) {
    const std::string bytes = example_bytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(m::write(example_manifest()), bytes);
    // The file ends at its closing brace with no newline, as `json.dumps` output does.
    EXPECT_NE(bytes.back(), '\n');

    auto read = m::read(bytes);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, example_manifest());
    // Writing what was read gives the same bytes again, so reading and writing undo each other on
    // this fixture.
    EXPECT_EQ(m::write(*read), bytes);
}

TEST(ManifestFile, CompleteFormDiffersInCompletionAndDigestOnly) {
    std::string expected = example_bytes();
    // The complete form is made from the partial bytes by three edits: drop the skipped entry,
    // turn the partial completion block into a bare complete state, and fill in the content
    // digest.
    expected = replaced(expected,
                        "    {\n      \"kind\": \"skipped\",\n      \"path\": \"backup/loop\",\n"
                        "      \"reason\": \"symlink\"\n    },\n",
                        "");
    expected = replaced(expected,
                        "    \"state\": \"partial\",\n    \"reasons\": [\n      {\n        \"reason\": "
                        "\"skipped_entries\",\n        \"count\": 1\n      }\n    ]\n",
                        "    \"state\": \"complete\"\n");
    // This is the same value the ContentDigest test gets for a directory `backup` followed by the
    // 3-byte file `options.txt`.
    expected = replaced(expected, "\"content_digest\": null",
                        "\"content_digest\": \"bf342b7e383f21006d4832a7d7954eec54effef785d1edb50c6a327ab774ef9a\"");
    EXPECT_EQ(m::write(example_complete()), expected);
}

TEST(ManifestFile, EmptyListsAreTwoBrackets) {
    Manifest man = example_complete();
    man.entries.clear();
    man.clutter.clear();
    // The digest is recomputed so that the complete manifest still matches its now-empty entry
    // list.
    man.content_digest = m::content_digest(man.entries);
    const std::string bytes = m::write(man);
    // An empty list prints as `[]` on the key's own line, not as an opened bracket followed by a
    // newline. `clutter` is the last member, so the closing brace follows at depth 0.
    EXPECT_NE(bytes.find("\n  \"entries\": [],\n  \"clutter\": []\n}"), std::string::npos) << bytes;
    EXPECT_EQ(m::read(bytes), man);
}

// Python's own pretty printer, given the same object, must give our bytes;
// the paths it reads are checked against the ones we wrote.
TEST(ManifestFile, PythonPrettyPrinterAgreesOnAwkwardTexts) {
    ScratchDir dir;
    // A fixed seed makes every run generate the same 40 manifests.
    std::mt19937_64 rng(20250101);
    std::string listing;
    for (int i = 0; i < 40; ++i) {
        // The size argument runs from 1 to 30, because `rng() % 30` gives 0 to 29.
        const Manifest man = generated_manifest(rng, 1 + rng() % 30);
        ASSERT_TRUE(man.validate()) << man.validate().error().text();
        const auto name = dir.path() / ("m" + std::to_string(i) + ".json");
        const std::string bytes = m::write(man);
        write_file(name, bytes);
        listing += name.string();
        // Paths go into the listing as hex of their bytes. Spaces or control characters in a path
        // therefore cannot break the whitespace split the script does on each line.
        for (const auto& e : man.entries) listing += " " + tessal_platform::to_hex(std::span(
                                                        reinterpret_cast<const std::uint8_t*>(m::path_of(e).data()),
                                                        m::path_of(e).size()));
        listing += "\n";
        auto read = m::read(bytes);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, man);
    }
    write_file(dir.path() / "listing", listing);
    // The script opens each file with `newline=""` so line endings are compared as written. It
    // re-dumps each object with indent 2 and `ensure_ascii=False`, compares the paths' UTF-8 hex,
    // and prints the number of mismatches.
    write_file(dir.path() / "check.py", R"(import json, sys
bad = 0
for line in open(sys.argv[1]):
    name, *paths = line.split()
    text = open(name, encoding="utf-8", newline="").read()
    obj = json.loads(text)
    if json.dumps(obj, indent=2, ensure_ascii=False) != text:
        print("layout differs:", name); bad += 1
    if [e["path"].encode("utf-8").hex() for e in obj["entries"]] != paths:
        print("paths differ:", name); bad += 1
print("bad", bad)
)");
    // `2>&1` sends a Python traceback, or a shell error when `python3` is absent, into `output` so
    // it appears in the failure message.
    const std::string command =
        "python3 '" + (dir.path() / "check.py").string() + "' '" + (dir.path() / "listing").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // `pclose` returns the script's exit status, which is nonzero if the script raised an
    // exception.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "bad 0\n");
}

TEST(ManifestReader, AcceptsAnyMemberOrderAndAbsentOptionalDigests) {
    const std::string bytes = example_bytes();
    // kind after path, top members shuffled, white space changed.
    std::string shuffled = replaced(bytes, "\"kind\": \"directory\",\n      \"path\": \"backup\"",
                                    "\"path\":\"backup\" , \"kind\" :\"directory\"");
    shuffled = replaced(shuffled, "\"schema\": 1,\n  \"taken_at_unix_ms\": 1765796400000,",
                        "\"taken_at_unix_ms\": 1765796400000,\"schema\": 1,");
    shuffled = replaced(shuffled, "\"reason\": \"skipped_entries\",\n        \"count\": 1",
                        "\"count\": 1, \"reason\": \"skipped_entries\"");
    // White space before and after the object is accepted as well.
    EXPECT_EQ(m::read("\n " + shuffled + " \n\t"), example_manifest());

    const std::string without_digests =
        replaced(replaced(bytes, "\"content_digest\": null,", ""), ",\n      \"sha256\": null", "");
    EXPECT_EQ(m::read(without_digests), example_manifest());
}

TEST(ManifestReader, RefusesWhatTheFileMayNotHold) {
    const std::string bytes = example_bytes();
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    // Each case changes one spot in the fixture. The expected text only has to appear somewhere in
    // the error. `4294967296` is 2^32, one past the largest u32. `-0` is refused as a
    // floating-point value, not as a negative integer.
    const Case cases[] = {
        {"reasons in a complete completion",
         replaced(bytes, "\"state\": \"partial\",\n    \"reasons\": [\n      {\n        \"reason\": "
                         "\"skipped_entries\",\n        \"count\": 1\n      }\n    ]",
                  "\"state\": \"complete\", \"reasons\": []"),
         "unknown field `reasons`, expected `state`"},
        {"a file member a file does not have",
         replaced(bytes, "\"size\": 3,", "\"size\": 3, \"mode\": 420,"), "unknown field `mode`"},
        {"a skipped member on a file", replaced(bytes, "\"size\": 3,", "\"size\": 3, \"reason\": \"fifo\","),
         "unknown field `reason`, expected one of `kind`, `path`, `size`, `sha256`"},
        {"no fskit", replaced(bytes, ",\n    \"fskit\": false", ""), "missing field `fskit`"},
        {"no tag", replaced(bytes, "\"kind\": \"directory\",\n      \"path\": \"backup\"", "\"path\": \"backup\""),
         "missing field `kind`"},
        {"no member of the variant", replaced(bytes, ",\n        \"count\": 1", ""), "missing field `count`"},
        {"unknown skip kind", replaced(bytes, "\"symlink\"", "\"hardlink\""), "unknown variant `hardlink`"},
        {"unknown state", replaced(bytes, "\"partial\"", "\"Partial\""), "unknown variant `Partial`"},
        {"unknown clutter kind", replaced(bytes, "\"kind\": \"directory\",\n      \"size\"",
                                          "\"kind\": \"folder\",\n      \"size\""),
         "unknown variant `folder`, expected `file` or `directory`"},
        {"unknown top member", replaced(bytes, "\"schema\": 1,", "\"schema\": 1, \"format\": \"x\","),
         "unknown field `format`"},
        {"repeated member", replaced(bytes, "\"schema\": 1,", "\"schema\": 1, \"schema\": 1,"),
         "duplicate field `schema`"},
        {"repeated tag", replaced(bytes, "\"kind\": \"directory\",", "\"kind\": \"directory\", \"kind\": \"file\","),
         "duplicate field `kind`"},
        {"text as number", replaced(bytes, "\"schema\": 1", "\"schema\": \"1\""),
         "invalid type: string \"1\", expected u32"},
        {"schema beyond 32 bits", replaced(bytes, "\"schema\": 1", "\"schema\": 4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"negative size", replaced(bytes, "\"size\": 3", "\"size\": -3"), "invalid value: integer `-3`, expected u64"},
        {"fraction", replaced(bytes, "\"size\": 3", "\"size\": 3.0"), "invalid type: floating point `3.0`, expected u64"},
        {"minus zero", replaced(bytes, "\"size\": 3", "\"size\": -0"), "invalid type: floating point `-0.0`, expected u64"},
        {"number as boolean", replaced(bytes, "\"fskit\": false", "\"fskit\": 0"),
         "invalid type: integer `0`, expected a boolean"},
        {"upper-case digest", replaced(bytes, "ba7816bf", "BA7816BF"),
         "a SHA-256 digest is 64 lowercase hexadecimal characters"},
        {"null file digest",
         replaced(bytes, "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"", "null"),
         "invalid type: null, expected a string"},
        {"object for a list", replaced(bytes, "\"clutter\": [", "\"clutter\": {\"a\": 1}, \"x\": ["),
         "invalid type: map, expected a sequence"},
        {"list for an object", "[]", "invalid type: sequence, expected struct Manifest"},
        {"text after the object", bytes + " {}", "syntax error"},
        {"byte-order mark", "\xEF\xBB\xBF" + bytes, "a byte-order mark is not JSON"},
        {"cut short", bytes.substr(0, bytes.size() / 2), "syntax error"},
    };
    for (const auto& c : cases) {
        auto read = m::read(c.text);
        // ASSERT stops the whole test at the first case that is wrongly accepted.
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().text().find(c.message), std::string::npos) << c.name << ": " << read.error().text();
    }
}

TEST(ManifestReader, RefusalsSayWhereTheyStand) {
    const std::string bytes = replaced(example_bytes(), "\"size\": 3", "\"size\": \"3\"");
    auto read = m::read(bytes);
    ASSERT_FALSE(read);
    // The error carries the line of the offending value both as a field and inside its text.
    EXPECT_EQ(read.error().line, 34u) << read.error().text();
    EXPECT_NE(read.error().text().find(" at line 34 column "), std::string::npos) << read.error().text();

    auto trailing = m::read(example_bytes() + "\nx");
    ASSERT_FALSE(trailing);
    // The appended newline puts the `x` one line past the fixture's last line, and that is where
    // the trailing text is reported.
    EXPECT_EQ(trailing.error().line, 47u) << trailing.error().text();
}

TEST(ManifestValidation, FirstBrokenRuleGivesItsText) {
    const Manifest complete = example_complete();
    const Manifest partial = example_manifest();
    // Takes the manifest by value, so each case edits its own copy of the example.
    auto with = [](Manifest man, auto change) {
        change(man);
        return man;
    };
    auto reasons = [](std::size_t n) {
        return std::vector<PartialReason>(n, m::reason::VolumeLost{"gone"});
    };
    struct Case {
        std::string name;
        Manifest manifest;
        std::string_view text;  // empty: valid
    };
    // An empty `text` means the manifest must validate.
    const Case cases[] = {
        {"complete example", complete, {}},
        {"partial example", partial, {}},
        {"schema 0", with(complete, [](Manifest& x) { x.schema = 0; }), m::invalid::schema},
        {"schema 2", with(complete, [](Manifest& x) { x.schema = 2; }), m::invalid::schema},
        {"byte order of names",
         with(partial,
              [](Manifest& x) {
                  // Byte order, not case-insensitive order: `M` (0x4D) sorts before `m` (0x6D), a
                  // name sorts before its own extension `mg1.wav/x`, and `/` (0x2F) sorts before
                  // `0` (0x30), so `mg1.wav/x` precedes `mg10.wav`.
                  x.entries = {m::entry::Directory{"Mg1.wav"}, m::entry::Directory{"mg1.wav"},
                               m::entry::Directory{"mg1.wav/x"}, m::entry::Directory{"mg10.wav"}};
              }),
         {}},
        {"a name twice",
         with(partial,
              [](Manifest& x) {
                  // A repeated name counts as out of order, so entries must strictly increase.
                  x.entries = {m::entry::Directory{"Mg1.wav"}, m::entry::Directory{"mg1.wav"},
                               m::entry::Directory{"mg1.wav"}, m::entry::Directory{"mg10.wav"}};
              }),
         m::invalid::order},
        {"a longer name first",
         with(partial,
              [](Manifest& x) {
                  // At index 3, `0` (0x30) is greater than `.` (0x2E), so `mg1.wav` has to come
                  // first.
                  x.entries = {m::entry::Directory{"mg10.wav"}, m::entry::Directory{"mg1.wav"}};
              }),
         m::invalid::order},
        {"unsorted clutter",
         with(partial,
              [](Manifest& x) {
                  x.clutter = {ClutterEntry{"b", ClutterKind::File, 0, {}}, ClutterEntry{"a", ClutterKind::File, 0, {}}};
              }),
         m::invalid::order},
        {"a path both entry and clutter",
         with(partial, [](Manifest& x) { x.clutter = {ClutterEntry{"backup", ClutterKind::Directory, 0, {}}}; }), {}},
        {"complete with a skipped entry and a wrong digest",
         with(complete,
              [](Manifest& x) {
                  // The wrong digest is not the error reported, so the skipped-entry rule is
                  // checked before the digest rule.
                  x.entries.push_back(m::entry::Skipped{"z", SkipKind::Fifo});
                  x.content_digest = Sha256::of("x");
              }),
         m::invalid::skipped},
        {"complete without digest", with(complete, [](Manifest& x) { x.content_digest.reset(); }), m::invalid::digest},
        {"complete with another digest", with(complete, [](Manifest& x) { x.content_digest = Sha256::of("x"); }),
         m::invalid::digest},
        {"65 reasons", with(partial, [&](Manifest& x) { x.completion = m::Partial{reasons(65)}; }), {}},
        {"66 reasons and a digest",
         with(partial,
              [&](Manifest& x) {
                  x.completion = m::Partial{reasons(66)};
                  x.content_digest = Sha256::of("x");
              }),
         m::invalid::reasons},
        {"no reasons", with(partial, [&](Manifest& x) { x.completion = m::Partial{}; }), m::invalid::reasons},
        {"3 reasons and a digest",
         with(partial,
              [&](Manifest& x) {
                  // A partial manifest may not carry a content digest.
                  x.completion = m::Partial{reasons(3)};
                  x.content_digest = Sha256::of("x");
              }),
         m::invalid::partial_digest},
    };
    for (const auto& c : cases) {
        auto valid = c.manifest.validate();
        if (c.text.empty()) {
            EXPECT_TRUE(valid) << c.name << ": " << valid.error().text();
        } else {
            ASSERT_FALSE(valid) << c.name;
            // Every validation error carries the prefix `invalid manifest: `.
            EXPECT_EQ(valid.error().text(), "invalid manifest: " + std::string(c.text)) << c.name;
        }
    }
}

TEST(ContentDigest, DigestsOfTheRecordStream) {
    EXPECT_EQ(m::content_digest({}).to_hex(), "e2751fc2ebf91c3d1c35b1183b5c156005cc85eeca8f29d229e4462ad0a65cab");
    std::vector<Entry> worked = {m::entry::Directory{"backup"}, m::entry::File{"options.txt", 3, Sha256::of("abc")}};
    EXPECT_EQ(m::content_digest(worked).to_hex(), "bf342b7e383f21006d4832a7d7954eec54effef785d1edb50c6a327ab774ef9a");
    // Swapping the two entries changes the digest, so the record order counts.
    std::swap(worked[0], worked[1]);
    EXPECT_NE(m::content_digest(worked).to_hex(), "bf342b7e383f21006d4832a7d7954eec54effef785d1edb50c6a327ab774ef9a");

    using namespace std::string_literals;
    const std::string tag = "tessal.snapshot.content.v1\n";
    const std::vector<Entry> records = {
        m::entry::Skipped{"a/b", SkipKind::Symlink},
        m::entry::File{"e\xc3\xa9 \x01", 0, Sha256::of("")},
        m::entry::File{"big", 18446744073709551615ull, Sha256::of("abc")},
    };
    // The stream is the tag line followed by one record per entry. Each record is a kind letter
    // and NUL-separated fields, with the path last and a newline at the end. A file record holds
    // the decimal size and the hex digest, and a skipped record holds the skip reason's name. The
    // `s` suffix keeps the embedded NULs that a plain literal would end at. The size
    // 18446744073709551615 is the largest u64 and is written out in full.
    const std::string stream = tag + "S\0symlink\0a/b\n"s + "F\0" "0\0"s + Sha256::of("").to_hex() +
                               "\0e\xc3\xa9 \x01\n"s + "F\0" "18446744073709551615\0"s + Sha256::of("abc").to_hex() +
                               "\0big\n"s;
    EXPECT_EQ(m::content_digest(records), Sha256::of(stream));
}

TEST(ContentDigest, OnlyTheEntriesCount) {
    Manifest a = example_complete();
    Manifest b = a;
    b.clutter.clear();
    b.taken_at_unix_ms = 1;
    b.volume.uuid = "other";
    b.completion = m::Partial{{m::reason::VolumeLost{"x"}}};
    // Clutter, the time, the volume and the completion state leave the digest unchanged.
    EXPECT_EQ(m::content_digest(a.entries), m::content_digest(b.entries));
    // Index 1 is the file `options.txt` in the complete example.
    std::get<m::entry::File>(b.entries[1]).size = 4;
    EXPECT_NE(m::content_digest(a.entries), m::content_digest(b.entries));
}

}  // namespace snapshots_manifest_test
