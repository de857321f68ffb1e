/*
 * Tests the snapshot store's handling of manifests. Save names each manifest by the SHA-256 of its
 * bytes, and load checks those bytes before parsing them. The schema is judged before the rest of
 * the manifest's shape, reads stop at a size limit, and listing keeps only well-formed manifest
 * names. Before each test a fixture opens a fresh store inside a scratch directory. Helpers commit
 * blobs through the store's blob writer, or plant raw bytes straight into the manifests directory
 * under their own digest, bypassing save. Tests then call save, load and list and compare error
 * texts exactly or by prefix.
 */
#include "store/snapshots/store.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <gtest/gtest.h>

namespace snapshots_store_test {

using namespace tessal_store::snapshots;
using namespace tessal_store::snapshots::testing;
namespace fs = std::filesystem;
namespace m = tessal_store::snapshots::manifest;

namespace {

// store_ stays empty until SetUp opens the store, so store() dereferences it and must only be used
// once SetUp has succeeded.
class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = SnapshotStore::open(dir_.path() / "store");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test reaches
        // store() with an unopened store.
        ASSERT_TRUE(opened) << opened.error().text();
        store_.emplace(std::move(*opened));
    }
    const SnapshotStore& store() const { return *store_; }

    // Save refuses a manifest whose file blobs are missing, so tests call this with "abc" first;
    // commit takes the writer as an rvalue, ending its use.
    void put_blob(std::string_view bytes) {
        auto writer = store().blobs.writer();
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(bytes));
        ASSERT_TRUE(std::move(*writer).commit());
    }
    // Bytes stored as a manifest under their own digest, as if saved.
    ManifestId plant(std::string_view bytes) {
        // Because the file is named by the digest of exactly these bytes, load passes its hash
        // check and reports only what parsing finds.
        const ManifestId id = Sha256::of(bytes);
        write_file(store().manifest_path(id), bytes);
        return id;
    }
    // Success collapses to "loaded" so each outcome can be compared as one string.
    std::string load_text(const ManifestId& id) {
        auto loaded = store().load(id);
        return loaded ? "loaded" : loaded.error().text();
    }

    // Members are destroyed in reverse order, so store_ goes before dir_.
    ScratchDir dir_;
    std::optional<SnapshotStore> store_;
};

}  // namespace

TEST_F(Snapshots, SavedManifestsLoadBackAndAreNamedByTheirBytes) {
    put_blob("abc");
    const Manifest man = example_manifest();
    auto id = store().save(man);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(store().manifest_path(*id), store().root / "manifests" / (id->to_hex() + ".json"));
    EXPECT_EQ(sha256sum(store().manifest_path(*id)), id->to_hex());
    // Save's serialisation is fixed byte for byte: example_manifest always writes example_bytes.
    EXPECT_EQ(read_file(store().manifest_path(*id)), example_bytes());

    auto again = store().save(man);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
    // Saving the same manifest twice yields the same id and leaves one file, not two.
    EXPECT_EQ(std::distance(fs::directory_iterator(store().root / "manifests"), fs::directory_iterator()), 1);

    EXPECT_EQ(store().load(*id), man);
    auto complete = store().save(example_complete());
    ASSERT_TRUE(complete);
    EXPECT_EQ(store().load(*complete), example_complete());

    auto listed = store().list();
    ASSERT_TRUE(listed);
    // List returns ids in ascending order, whichever was saved first.
    EXPECT_EQ(*listed, (std::vector<ManifestId>{std::min(*id, *complete), std::max(*id, *complete)}));
    // No ".part" file may remain in tmp after saves complete.
    for (const auto& e : fs::directory_iterator(store().root / "tmp"))
        EXPECT_FALSE(e.path().extension() == ".part") << e.path();
}

TEST_F(Snapshots, SavingNeedsEveryFileBlobOfItsLength) {
    const Manifest man = example_manifest();
    auto missing = store().save(man);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "blob " + Sha256::of("abc").to_hex() + " is not in the store");

    // A file of the right name but four bytes instead of three is planted directly, to show that
    // save checks the blob's length as well as its presence.
    const auto path = store().blobs.path_under(Sha256::of("abc"));
    fs::create_directories(path.parent_path());
    write_file(path, "abcd");
    EXPECT_EQ(store().save(man).error(), missing.error());

    put_blob("abc");
    EXPECT_TRUE(store().save(man));
    EXPECT_TRUE(store().save(example_complete()));

    Manifest invalid = example_manifest();
    invalid.schema = 0;
    // Save rejects schema 0 and schema 2 alike with the same text, while load tells them apart.
    EXPECT_EQ(store().save(invalid).error().text(), "invalid manifest: unknown schema version");
    invalid.schema = 2;
    EXPECT_EQ(store().save(invalid).error().text(), "invalid manifest: unknown schema version");
}

TEST_F(Snapshots, LoadingProvesTheBytes) {
    put_blob("abc");
    const ManifestId id = *store().save(example_manifest());
    EXPECT_EQ(load_text(Sha256::of("nothing saved")), "no manifest has that id");

    std::string edited = example_bytes();
    // Replacing the seven characters of "NO NAME" changes the bytes, so the stored name no longer
    // matches their digest.
    edited.replace(edited.find("NO NAME"), 7, "NO_NAME");
    write_file(store().manifest_path(id), edited);
    EXPECT_EQ(load_text(id), "manifest does not hash to the id it is stored under");

    // An edit that is the same JSON value changes the bytes all the same.
    write_file(store().manifest_path(id), example_bytes() + "\n");
    EXPECT_EQ(load_text(id), "manifest does not hash to the id it is stored under");
}

TEST_F(Snapshots, TheSchemaOfAManifestIsJudgedBeforeItsShape) {
    // Planted bytes pass the hash check, so the schema alone decides: schema 2 is reported as
    // newer even though the other fields do not fit.
    EXPECT_EQ(load_text(plant(R"({"schema": 2, "taken": "later", "entries": {}})")),
              "this snapshot was taken by a newer Tessal (snapshot schema 2); this Tessal reads schema 1 and has not "
              "changed it");
    // With a duplicated key the last value, 7, is the one judged; the 60-character prefix is the
    // 59 fixed characters plus the digit.
    EXPECT_EQ(load_text(plant(R"({"schema": 2, "schema": 7})")).substr(0, 60),
              "this snapshot was taken by a newer Tessal (snapshot schema 7");
    // 99999999999 exceeds the u32 range, yet it is still reported as newer rather than as a type
    // error; the 70-character prefix covers all 11 digits.
    EXPECT_EQ(load_text(plant(R"({"schema": 99999999999})")).substr(0, 70),
              "this snapshot was taken by a newer Tessal (snapshot schema 99999999999");

    std::string newer = example_bytes();
    newer.replace(newer.find("\"schema\": 1"), 11, "\"schema\": 2");
    EXPECT_EQ(load_text(plant(newer)).substr(0, 60), "this snapshot was taken by a newer Tessal (snapshot schema 2");

    std::string older = example_bytes();
    older.replace(older.find("\"schema\": 1"), 11, "\"schema\": 0");
    // Schema 0 is not "newer", so it falls through to validation and reads as an unknown version.
    EXPECT_EQ(load_text(plant(older)), "invalid manifest: unknown schema version");

    const struct {
        std::string bytes;
        std::string text;
    } not_newer[] = {
        {R"({"schema": -2})", "invalid manifest: invalid value: integer `-2`, expected u32 at line 1 column 14"},
        {R"({"schema": 2.5})", "invalid manifest: invalid type: floating point `2.5`, expected u32 at line 1 column 15"},
        {R"([2])", "invalid manifest: invalid type: sequence, expected struct Manifest at line 1 column 1"},
        {"not json", "invalid manifest: syntax error while parsing value - invalid literal; last read: 'no' at line 1 column 2"},
    };
    // These inputs never hold a schema above 1, so the parser's own message follows "invalid
    // manifest: "; only prefixes are compared.
    for (const auto& c : not_newer) EXPECT_TRUE(load_text(plant(c.bytes)).starts_with(c.text)) << load_text(plant(c.bytes));

    EXPECT_TRUE(load_text(plant(example_bytes() + " x")).starts_with("invalid manifest: syntax error"));
    EXPECT_NE(load_text(plant(example_bytes() + " x")).find(" at line 46 column "), std::string::npos);
}

TEST_F(Snapshots, ManifestsUpToSixtyFourMebibytesAreRead) {
    put_blob("abc");
    // 64 × 1,048,576 = 67,108,864 bytes, the largest manifest load accepts.
    constexpr std::size_t limit = 67'108'864;
    std::string bytes = example_bytes();
    bytes.resize(limit, ' ');  // white space may follow the one value
    const ManifestId at_limit = plant(bytes);
    EXPECT_EQ(store().load(at_limit), example_manifest());
    bytes.push_back(' ');
    // One byte past the limit is refused before parsing, even though it is only more white space.
    EXPECT_EQ(load_text(plant(bytes)), "manifest is larger than 67108864 bytes");
}

TEST_F(Snapshots, ListingTakesOnlyManifestNames) {
    const ManifestId a = plant("a");
    const ManifestId b = plant("b");
    const std::string hex = Sha256::of("c").to_hex();
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each name misses the pattern of 64 lowercase hex digits plus ".json": upper case, too short,
    // wrong extension, a dot in place of the first digit (still 64 characters), or an extra
    // suffix.
    for (const std::string& name : {upper + ".json", std::string("short.json"), hex + ".jsom", hex + ".manifest",
                                    "." + hex.substr(1) + ".json", hex + ".json.tmp"})
        write_file(store().root / "manifests" / name, "x");
    // A directory with a valid name is still listed, so list goes by name, not by file type.
    fs::create_directory(store().root / "manifests" / (Sha256::of("d").to_hex() + ".json"));

    auto listed = store().list();
    ASSERT_TRUE(listed);
    std::vector<ManifestId> expected = {a, b, Sha256::of("d")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*listed, expected);

    fs::remove_all(store().root / "manifests");
    auto unlisted = store().list();
    ASSERT_FALSE(unlisted);
    // When the manifests directory is gone, list fails, and its text starts with the action and
    // the path.
    EXPECT_TRUE(unlisted.error().text().starts_with("list manifests " + (store().root / "manifests").string() + ": "));
}

TEST_F(Snapshots, AManifestOfFiftyThousandEntriesRoundTrips) {
    // A fixed seed of 5 makes the 50,000-entry manifest the same on every run; only write and read
    // are exercised, not the store.
    std::mt19937_64 rng(5);
    const Manifest man = generated_manifest(rng, 50000);
    const std::string bytes = m::write(man);
    auto read = m::read(bytes);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, man);
}

}  // namespace snapshots_store_test
