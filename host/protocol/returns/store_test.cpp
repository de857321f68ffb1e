/*
 * Tests the returns store helpers against the real process environment and a fresh temporary
 * folder. Each test sets the store and return-folder variables through a scoped guard, then checks
 * how `folder`, `open`, `managed_root` and `managed_source` answer. The StoreFolders fixture gives
 * every test its own canonical folder and puts the working folder back before deleting it, since
 * one test changes it. `registry_of` builds a source registry through its restore path, so each
 * source's locator and content can be chosen directly, and a table test checks `same_path` on its
 * own.
 */
#include "host/protocol/returns/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace returns_store_test {

namespace store = tessal_host::protocol::returns::store;
namespace fs = std::filesystem;
using tessal_store::snapshots::Sha256;

namespace {

// Sets a variable for one test and puts back what was there.
class Variable {
public:
    // `getenv` gives null when the variable is unset, so `old_` then stays empty and the
    // destructor unsets it again rather than setting it to an empty string.
    Variable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // Two guards in one scope restore in reverse order of construction, which is what leaves the
    // environment as it was.
    ~Variable() { set(old_); }

private:
    // An empty optional unsets the variable, while any value, even an empty string, is set and
    // overwrites what was there.
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the guard; every test passes a string
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

class StoreFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // string passed by `data()`.
        std::string pattern = (fs::temp_directory_path() / "tessal-store-folders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The temporary folder may itself sit behind a link, so it is made canonical to compare
        // equal with the canonical path `managed_root` returns.
        dir_ = fs::canonical(pattern);
        // Kept so TearDown can leave the test's folder before removing it, after a test has moved
        // the working folder into it.
        here_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(here_);
        fs::remove_all(dir_);
    }
    fs::path dir_, here_;
};

// A registry holding one source per (locator, content), restored as a
// project file would restore it.
tessal_store::sources::SourceRegistry registry_of(const std::vector<std::pair<fs::path, std::string>>& sources) {
    namespace persist = tessal_store::sources::persist;
    // Records are filled by hand so that each source's locator and version content are exactly
    // what the test asks for.
    persist::RegistryRecords records;
    std::uint64_t n = 0;
    for (const auto& [locator, content] : sources) {
        // Numbering starts at 1, so the nth pair becomes source n with version n, which is what
        // `source(n)` relies on.
        ++n;
        const auto version = tessal_reel::SourceVersionId::issued(n);
        // Both the content hash and the file hash come from the same content, so a locator holding
        // other bytes no longer matches its version.
        persist::PersistedVersion v{
            *tessal_reel::SourceVersion::make(version, tessal_reel::ContentHash{Sha256::of(content).bytes}, 48000, 2, 1),
            tessal_store::sources::FileSha256{Sha256::of(content).bytes}, {}, content.size()};
        records.sources.push_back({locator.string(), {v}, tessal_store::sources::SourceId::issued(n), version});
    }
    // The next source and version ids are set one past the last one issued.
    records.next_source = records.next_version = n + 1;
    // Restoring resolves each locator against the disk: a path that does not exist ends up without
    // a resolved locator, and one through a link resolves to the real folder.
    auto restored = tessal_store::sources::SourceRegistry::restore(records);
    EXPECT_TRUE(restored);
    return std::move(*restored);
}

// Shorthand for the ids `registry_of` issues, starting at 1.
tessal_store::sources::SourceId source(std::uint64_t n) { return tessal_store::sources::SourceId::issued(n); }

}  // namespace

// Four values are tried: unset, empty, a path under /Volumes and /Volumes itself; each must fail
// for both variables and also make `open` and `managed_root` fail.
TEST_F(StoreFolders, UnsetEmptyOrOnAVolumeIsUnavailable) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/Volumes/CARD/store"),
          std::optional<std::string>("/Volumes")}) {
        Variable store_variable("TESSAL_SNAPSHOT_STORE", value);
        Variable returns_variable("TESSAL_RETURN_FOLDER", value);
        EXPECT_FALSE(store::folder("TESSAL_SNAPSHOT_STORE")) << value.value_or("(unset)");
        EXPECT_FALSE(store::folder("TESSAL_RETURN_FOLDER")) << value.value_or("(unset)");
        EXPECT_FALSE(store::open());
        EXPECT_FALSE(store::managed_root());
    }
    // Confirms that `open` did not create the volume path while refusing it.
    EXPECT_FALSE(fs::exists("/Volumes/CARD/store"));
}

// A relative value comes back unchanged, and only becomes a root once `open` has created it under
// the working folder.
TEST_F(StoreFolders, ARelativeFolderOpensFromTheWorkingFolder) {
    fs::current_path(dir_);
    Variable variable("TESSAL_SNAPSHOT_STORE", "snapshots");
    EXPECT_EQ(store::folder("TESSAL_SNAPSHOT_STORE"), fs::path("snapshots"));
    EXPECT_FALSE(store::managed_root());  // not made yet

    auto opened = store::open();
    ASSERT_TRUE(opened);
    // `open` makes these three subfolders of the store.
    for (const char* folder : {"blobs", "tmp", "manifests"}) EXPECT_TRUE(fs::is_directory(dir_ / "snapshots" / folder));
    EXPECT_EQ(store::managed_root(), dir_ / "snapshots");
}

// A regular file stands where a folder is needed, so the store cannot be created, although
// `folder` still returns the path because it does not look at the disk.
TEST_F(StoreFolders, AStoreThatCannotBeMadeIsUnavailable) {
    std::ofstream(dir_ / "file") << "x";
    Variable variable("TESSAL_SNAPSHOT_STORE", (dir_ / "file/store").string());
    EXPECT_EQ(store::folder("TESSAL_SNAPSHOT_STORE"), dir_ / "file/store");
    EXPECT_FALSE(store::open());
    EXPECT_FALSE(store::managed_root());
}

// The variable reaches the store through a link, and `managed_root` must answer with the real
// folder.
TEST_F(StoreFolders, ASourceIsManagedWhenReadFromTheBlobOfItsContent) {
    fs::create_directories(dir_ / "real/store");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    Variable variable("TESSAL_SNAPSHOT_STORE", (dir_ / "link/store").string());
    const auto root = store::managed_root();
    ASSERT_EQ(root, dir_ / "real/store");

    // Writes content at blobs/<first two hex digits>/<full hex> under the given folder, the blob
    // layout `managed_source` compares against.
    auto blob_of = [&](const fs::path& under, std::string_view content) {
        const std::string hex = Sha256::of(content).to_hex();
        const fs::path path = under / "blobs" / hex.substr(0, 2) / hex;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path;
    };
    std::ofstream(dir_ / "take.wav") << "take";
    const auto registry = registry_of({
        {blob_of(*root, "reel"), "reel"},                   // 1: its own blob
        {blob_of(*root, "other"), "changed"},               // 2: the blob of other content
        {dir_ / "take.wav", "take"},                        // 3: outside the store
        {*root / "blobs/00/gone", "gone"},                  // 4: no resolved locator
        {blob_of(dir_ / "link/store", "linked"), "linked"}, // 5: through a link to the store
    });
    // Source 1 sits at its own blob; 2 sits at the blob of "other" while its version holds
    // "changed"; 3 lies outside the store; 4 names a file never written, so it has no resolved
    // locator.
    EXPECT_TRUE(store::managed_source(root, registry, source(1)));
    EXPECT_FALSE(store::managed_source(root, registry, source(2)));
    EXPECT_FALSE(store::managed_source(root, registry, source(3)));
    EXPECT_FALSE(store::managed_source(root, registry, source(4)));
    // Source 5 was registered through the link, yet its resolved locator already spells the real
    // root; the next check still expects it not to count as managed.
    EXPECT_EQ(registry.resolved_locator(source(5)), root->string() + "/blobs/" +
                                                        Sha256::of("linked").to_hex().substr(0, 2) + "/" +
                                                        Sha256::of("linked").to_hex());
    EXPECT_FALSE(store::managed_source(root, registry, source(5)));
    // Source 9 was never issued, and without a root nothing is managed.
    EXPECT_FALSE(store::managed_source(root, registry, source(9)));
    EXPECT_FALSE(store::managed_source(std::nullopt, registry, source(1)));

    // The root's own spelling counts: another path to the same folder is not it.
    EXPECT_FALSE(store::managed_source(dir_ / "link/store", registry, source(1)));
    // A trailing separator on the root does not change the match, since `same_path` ignores it.
    EXPECT_TRUE(store::managed_source(fs::path(root->string() + "/"), registry, source(1)));
}

// "." components after the first are dropped, but a leading "./" is kept, ".." is not collapsed,
// letter case counts, relative differs from absolute, and "/" equals "//".
TEST(SamePath, ComparesComponentsAsWritten) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/s/blobs/ab/abc", "/s/blobs/ab/abc", true},
        {"/s//blobs/ab/abc/", "/s/blobs/ab/abc", true},
        {"/s/./blobs/ab/abc", "/s/blobs/ab/abc", true},
        {"./s/blobs", "s/blobs", false},
        {"./s/./blobs", "./s/blobs", true},
        {"/s/blobs/../blobs", "/s/blobs", false},
        {"/S/blobs", "/s/blobs", false},
        {"s/blobs", "/s/blobs", false},
        {"/", "//", true},
    };
    for (const auto& c : cases) EXPECT_EQ(store::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace returns_store_test
