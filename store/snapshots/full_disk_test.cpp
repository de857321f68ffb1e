// A store on a full file system: a small tmpfs mounted for the test.
#include "store/snapshots/store.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace snapshots_full_disk_test {

using namespace tessal_store::snapshots;
using namespace tessal_store::snapshots::testing;
namespace fs = std::filesystem;

namespace {

// A tmpfs of the given options at a scratch folder, unmounted when done.
class SmallDisk {
public:
    // Mounts over the scratch folder with no flags. If mounting fails, for instance without the
    // privilege, `mounted_` stays false and each test skips itself.
    explicit SmallDisk(const std::string& options) {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // `MNT_DETACH` detaches even while files are still open. Members are destroyed after this
        // body runs, so the unmount happens before `dir_` removes the folder.
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }

private:
    // Declared first, so the folder exists before the constructor body mounts on it.
    ScratchDir dir_;
    bool mounted_ = false;
};

std::size_t files_in(const fs::path& folder) {
    // `directory_iterator` skips "." and "..", so an empty folder counts as zero.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(FullDisk, AWriteThatFindsNoRoomNamesItsStep) {
    // The 16 blocks of 64 KiB total 1 MiB, four times the 256 KiB disk, so a write must fail
    // before the loop ends.
    SmallDisk disk("size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto store = SnapshotStore::open(disk.path());
    ASSERT_TRUE(store);
    {
        auto writer = store->blobs.writer();
        ASSERT_TRUE(writer);
        const std::string block(64 * 1024, 'x');
        // A default-constructed `expected<void>` holds a value, so the loop starts. It stops at
        // the first failed write.
        std::expected<void, StoreError> wrote;
        for (int i = 0; i < 16 && wrote; ++i) wrote = writer->write(block);
        ASSERT_FALSE(wrote);
        EXPECT_EQ(wrote.error().text(),
                  "write temporary blob " + writer->temporary_path().string() + ": No space left on device (os error 28)");
        EXPECT_EQ(std::get<StoreError::Io>(wrote.error().value).error.kind, tessal_platform::IoKind::StorageFull);
    }
    // Once the failed writer is gone, its temporary must not remain in `tmp`.
    EXPECT_EQ(files_in(disk.path() / "tmp"), 0u);

    // The manifest's temporary cannot be written either.
    auto filler = store->blobs.writer();
    ASSERT_TRUE(filler);
    // Fills every remaining byte. `filler` stays alive to the end, so the space stays taken while
    // the manifest is saved.
    while (filler->write(std::string(4096, 'y'))) {
    }
    Manifest man = example_complete();
    man.entries = {manifest::entry::Directory{"backup"}};
    // The digest is recomputed from the reduced entries, so the save can only fail for lack of
    // room.
    man.content_digest = manifest::content_digest(man.entries);
    auto saved = store->save(man);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().starts_with("write manifest " + (disk.path() / "tmp").string() + "/"))
        << saved.error().text();
    EXPECT_TRUE(saved.error().text().ends_with(".manifest: No space left on device (os error 28)"))
        << saved.error().text();
    // A manifest that could not be written must not be published.
    EXPECT_EQ(files_in(disk.path() / "manifests"), 0u);
}

TEST(FullDisk, ACommitThatFindsNoRoomLeavesNoTemporary) {
    // Room for the root, `blobs`, `tmp` and one temporary: not for a blob's folder.
    SmallDisk disk("size=1m,nr_inodes=4");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto store = BlobStore::open(disk.path());
    ASSERT_TRUE(store) << store.error().text();
    auto writer = store->writer();
    ASSERT_TRUE(writer) << writer.error().text();
    ASSERT_TRUE(writer->write("abc"));
    // The write of 3 bytes fits, so the commit fails at the next step: making the blob's folder
    // needs an inode the disk lacks.
    auto committed = std::move(*writer).commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text(), "create directory " + store->path_under(Sha256::of("abc")).parent_path().string() +
                                            ": No space left on device (os error 28)");
    EXPECT_EQ(files_in(disk.path() / "tmp"), 0u);
    // Neither the temporary nor a partial folder may remain after the failed commit.
    EXPECT_EQ(files_in(disk.path() / "blobs"), 0u);
    EXPECT_FALSE(store->contains(Sha256::of("abc"), 3));
}

}  // namespace snapshots_full_disk_test
