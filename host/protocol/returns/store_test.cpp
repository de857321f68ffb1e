#include "host/protocol/returns/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <unistd.h>

namespace store = tessal_host::protocol::returns::store;
namespace fs = std::filesystem;
using tessal_store::snapshots::Sha256;

namespace {

// Sets a variable for one test and puts back what was there.
class Variable {
public:
    Variable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~Variable() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

class StoreFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-store-folders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
        here_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(here_);
        fs::remove_all(dir_);
    }
    fs::path dir_, here_;
};

struct Registry {
    std::map<int, fs::path> locators;
    std::map<int, tessal_reel::SourceVersion> versions;
    std::optional<fs::path> resolved_locator(int source) const {
        auto it = locators.find(source);
        return it == locators.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<tessal_reel::SourceVersion> current_version(int source) const {
        auto it = versions.find(source);
        return it == versions.end() ? std::nullopt : std::optional(it->second);
    }
};

tessal_reel::SourceVersion version_of(std::string_view bytes) {
    return *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1),
                                              tessal_reel::ContentHash{Sha256::of(bytes).bytes}, 48000, 2, 1);
}

}  // namespace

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
    EXPECT_FALSE(fs::exists("/Volumes/CARD/store"));
}

TEST_F(StoreFolders, ARelativeFolderOpensFromTheWorkingFolder) {
    fs::current_path(dir_);
    Variable variable("TESSAL_SNAPSHOT_STORE", "snapshots");
    EXPECT_EQ(store::folder("TESSAL_SNAPSHOT_STORE"), fs::path("snapshots"));
    EXPECT_FALSE(store::managed_root());  // not made yet

    auto opened = store::open();
    ASSERT_TRUE(opened);
    for (const char* folder : {"blobs", "tmp", "manifests"}) EXPECT_TRUE(fs::is_directory(dir_ / "snapshots" / folder));
    EXPECT_EQ(store::managed_root(), dir_ / "snapshots");
}

TEST_F(StoreFolders, AStoreThatCannotBeMadeIsUnavailable) {
    std::ofstream(dir_ / "file") << "x";
    Variable variable("TESSAL_SNAPSHOT_STORE", (dir_ / "file/store").string());
    EXPECT_EQ(store::folder("TESSAL_SNAPSHOT_STORE"), dir_ / "file/store");
    EXPECT_FALSE(store::open());
    EXPECT_FALSE(store::managed_root());
}

TEST_F(StoreFolders, ASourceIsManagedOnlyAtTheCanonicalBlobPath) {
    fs::create_directories(dir_ / "real/store");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    Variable variable("TESSAL_SNAPSHOT_STORE", (dir_ / "link/store").string());
    const auto root = store::managed_root();
    ASSERT_EQ(root, dir_ / "real/store");

    const auto version = version_of("reel");
    const std::string hex = Sha256::of("reel").to_hex();
    const fs::path blob = *root / "blobs" / hex.substr(0, 2) / hex;
    const fs::path through_link = dir_ / "link/store/blobs" / hex.substr(0, 2) / hex;

    Registry registry;
    registry.locators = {{1, blob}, {2, through_link}, {3, blob}, {4, blob}};
    registry.versions = {{1, version}, {2, version}, {3, version_of("other")}};
    EXPECT_TRUE(store::managed_source(root, registry, 1));
    EXPECT_FALSE(store::managed_source(root, registry, 2));  // another path to the same place
    EXPECT_FALSE(store::managed_source(root, registry, 3));  // the blob of other content
    EXPECT_FALSE(store::managed_source(root, registry, 4));  // no current version
    EXPECT_FALSE(store::managed_source(root, registry, 5));  // not in the registry
    EXPECT_FALSE(store::managed_source(std::nullopt, registry, 1));

    registry.locators[1] = fs::path(blob.string() + "/");
    EXPECT_TRUE(store::managed_source(root, registry, 1));
    registry.locators[1] = fs::path(root->string() + "//blobs/./" + hex.substr(0, 2) + "/" + hex);
    EXPECT_TRUE(store::managed_source(root, registry, 1));
}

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
