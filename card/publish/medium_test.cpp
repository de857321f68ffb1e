/*
 * Exercises CardRoot and its free functions on ordinary temporary folders: listing, hashing,
 * status, removal, creation, renames and mount facts. Each test fills a TempDir with files,
 * folders, symbolic links or FIFOs, opens a CardRoot on it, and compares the results with lstat,
 * the fs helpers or an errno wrapped by MediumError::os. Several tests pass names that are empty,
 * "." or "..", or hold a slash or a NUL, and expect EINVAL from every operation while the files
 * around them stay untouched.
 */
#include "card/publish/medium.hpp"

#include "card/journal/testing/files.hpp"
#include "platform/mounts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessal_card::publish::medium::medium_test {
namespace {

namespace fs = std::filesystem;
using tessal_card::testing::TempDir;
using tessal_card::testing::read_file;
using tessal_card::testing::write_file;

// lstat reads the entry itself, not a link's target. Its result is not checked: a failure leaves
// st zeroed and gives serial 0.
std::uint64_t serial_of(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}

TEST(CardRoot, ListsRegularFilesSortedByBytes) {
    TempDir dir;
    // The names show byte order: "..." (2E 2E 2E) sorts before "._" (2E 5F), and "MG1" (4D) before
    // "mg1" (6D). list sorts after replacing "\xff" with U+FFFD (EF BF BD), so that name still
    // sorts last.
    for (std::string name : {"mg1.wav", "MG1.WAV", "mg1.wavx", "._mg1.wav", "\xff.bin", "..."})
        write_file(dir / name, name);
    // The folder, the symbolic link and the FIFO are left out, because list keeps only entries
    // that fstatat without following links reports as regular.
    fs::create_directory(dir / "mg2.wav");
    fs::create_symlink(dir / "mg1.wav", dir / "mg3.wav");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    auto root = CardRoot::open(dir.path().string());
    ASSERT_TRUE(root) << root.error().text();
    auto listed = root->list();
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> names;
    for (const auto& file : *listed) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"...", "._mg1.wav", "MG1.WAV", "mg1.wav", "mg1.wavx", "\xef\xbf\xbd.bin"}));
    // Size 7 is the length of "mg1.wav", which write_file stored as the file's content.
    EXPECT_EQ((*listed)[3], (Listed{"mg1.wav", 7, serial_of(dir / "mg1.wav")}));
    // A name that is not UTF-8 does not open the file again.
    EXPECT_EQ(root->digest((*listed)[5].name).value(), std::nullopt);
}

TEST(CardRoot, ListingStopsPastTheEntryLimit) {
    TempDir dir;
    // Exactly most_root_entries entries: files for even i and folders for odd i. The limit counts
    // every entry, folders included, before anything is filtered.
    for (std::size_t i = 0; i < most_root_entries; ++i) {
        if (i % 2)
            fs::create_directory(dir / std::to_string(i));
        else
            write_file(dir / std::to_string(i), "");
    }
    auto root = CardRoot::open(dir.path().string());
    ASSERT_TRUE(root);
    auto full = root->list();
    ASSERT_TRUE(full);
    // 4096 entries pass, since the check fires only when a further name arrives and 4096 names are
    // already held. The 2048 files are returned.
    EXPECT_EQ(full->size(), most_root_entries / 2);
    // One more entry makes 4097, so list fails while reading names and returns the message error
    // with code 0.
    fs::create_directory(dir / "one more");
    auto over = root->list();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "the card's root holds more than 4096 entries");
}

TEST(CardRoot, AnEmptyRootAndARemovedOne) {
    TempDir dir;
    fs::create_directory(dir / "card");
    auto root = CardRoot::open((dir / "card").string());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->list()->empty());
    fs::remove(dir / "card");
    // Once the folder is removed, list turns ENOENT, from reopening the folder or from reading it,
    // into an empty listing rather than an error.
    EXPECT_TRUE(root->list()->empty());
}

TEST(CardRoot, DigestsFilesAndRefusesOtherKinds) {
    TempDir dir;
    write_file(dir / "empty", "");
    // 3 MiB plus 17 bytes is 3145745 bytes: three full 1 MiB reads and a short 17-byte one. The
    // test checks that the total and the hash cover all of them.
    const std::string big(3 * 1048576 + 17, 'z');
    write_file(dir / "mg1.wav", big);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "mg1.wav", dir / "link");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    auto root = CardRoot::open(dir.path().string());
    ASSERT_TRUE(root);
    // An empty file gives the SHA-256 of no bytes and a count of 0, not an empty optional.
    EXPECT_EQ(root->digest("empty").value(), (Digested{Sha256::of(std::string_view()), 0, serial_of(dir / "empty")}));
    EXPECT_EQ(root->digest("mg1.wav").value(), (Digested{Sha256::of(big), big.size(), serial_of(dir / "mg1.wav")}));
    EXPECT_EQ(root->digest("absent").value(), std::nullopt);
    // The folder opens read-only, but fstat shows it is not regular, so EINVAL. The FIFO opens
    // without waiting thanks to O_NONBLOCK and is refused the same way.
    EXPECT_EQ(root->digest("folder").error(), MediumError::os(EINVAL));
    EXPECT_EQ(root->digest("fifo").error(), MediumError::os(EINVAL));
    // O_NOFOLLOW makes openat fail with ELOOP on the link instead of hashing its target.
    EXPECT_EQ(root->digest("link").error(), MediumError::os(ELOOP));
    // The view is built with an explicit length of 3, so the embedded NUL is kept; a plain literal
    // would end at the NUL.
    for (std::string_view name : std::initializer_list<std::string_view>{"", ".", "..", "a/b", std::string_view("a\0b", 3)})
        EXPECT_EQ(root->digest(name).error(), MediumError::os(EINVAL)) << name;
}

TEST(CardRoot, PlainNames) {
    for (std::string_view name : {"...", "._mg1.wav", "a name with spaces"}) EXPECT_EQ(plain(name).value(), name);
    for (std::string_view name : std::initializer_list<std::string_view>{"", ".", "..", "a/b", "/", std::string_view("\0", 1)})
        EXPECT_EQ(plain(name).error().text(), "Invalid argument (os error 22)") << name;
}

TEST(CardRoot, OpensFoldersOnlyAndNeverThroughALink) {
    TempDir dir;
    fs::create_directory(dir / "card");
    fs::create_directory_symlink(dir / "card", dir / "link");
    write_file(dir / "file", "");
    // O_NOFOLLOW makes the open fail through the link. Both ELOOP and ENOTDIR are accepted, since
    // systems differ on which errno O_NOFOLLOW gives together with O_DIRECTORY.
    const int through_link = CardRoot::open((dir / "link").string()).error().code;
    EXPECT_TRUE(through_link == ELOOP || through_link == ENOTDIR) << through_link;
    // O_DIRECTORY makes opening a regular file fail with ENOTDIR.
    EXPECT_EQ(CardRoot::open((dir / "file").string()).error(), MediumError::os(ENOTDIR));
    // Six bytes holding a NUL: open rejects the path with EINVAL before any system call, instead
    // of opening the truncated "/tmp".
    EXPECT_EQ(CardRoot::open(std::string_view("/tmp\0x", 6)).error(), MediumError::os(EINVAL));
}

TEST(CardRoot, StatUnlinkAndFlushOnBareNames) {
    TempDir dir;
    write_file(dir / "mg1.wav", "one");
    write_file(dir / "._mg1.wav", "");
    fs::create_symlink(dir / "mg1.wav", dir / "link");
    auto root = CardRoot::open(dir.path().string());
    ASSERT_TRUE(root);
    auto st = root->stat("mg1.wav");
    // The outer check is the expected, the inner one the optional; both must hold before st_size
    // is read.
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->st_size, 3);
    // stat passes AT_SYMLINK_NOFOLLOW, so the link's own mode is reported.
    EXPECT_TRUE(S_ISLNK((*root->stat("link"))->st_mode));  // the link itself, not what it names
    EXPECT_EQ(root->stat("absent").value(), std::nullopt);

    EXPECT_EQ(root->unlink("._mg1.wav").value(), true);
    // A second unlink finds nothing and returns false, not an error.
    EXPECT_EQ(root->unlink("._mg1.wav").value(), false);
    EXPECT_EQ(root->unlink("link").value(), true);
    EXPECT_TRUE(fs::exists(dir / "mg1.wav"));  // a link is removed, never what it names
    EXPECT_TRUE(root->flush());
    EXPECT_TRUE(full_fsync(root->fd()));

    // "../mg1.wav" holds a slash and would reach outside the root. Every operation must refuse it,
    // and the final check shows that mg1.wav survived all the calls.
    for (std::string_view name : std::initializer_list<std::string_view>{"", ".", "..", "../mg1.wav", std::string_view("a\0b", 3)}) {
        EXPECT_EQ(root->stat(name).error(), MediumError::os(EINVAL)) << name;
        EXPECT_EQ(root->unlink(name).error(), MediumError::os(EINVAL)) << name;
        EXPECT_EQ(root->create(name).error(), MediumError::os(EINVAL)) << name;
        EXPECT_EQ(root->rename(name, "x", false).error(), MediumError::os(EINVAL)) << name;
        EXPECT_EQ(root->rename("mg1.wav", name, true).error(), MediumError::os(EINVAL)) << name;
    }
    EXPECT_TRUE(fs::exists(dir / "mg1.wav"));
}

TEST(CardRoot, NewFilesAndRenames) {
    TempDir dir;
    write_file(dir / "mg1.wav", "old");
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    auto root = CardRoot::open(dir.path().string());
    ASSERT_TRUE(root);

    // A taken name is never opened, whatever holds it: a file or a link.
    EXPECT_EQ(root->create("mg1.wav").error(), MediumError::os(EEXIST));
    // A dangling link also counts as taken: O_EXCL fails on any existing name, and the check after
    // it shows the link's target was never created.
    EXPECT_EQ(root->create("dangling").error(), MediumError::os(EEXIST));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    auto made = root->create("tmp");
    ASSERT_TRUE(made);
    ASSERT_EQ(::write(made->get(), "new", 3), 3);
    // Closes the descriptor before the permissions are read and the file is renamed.
    made->reset();
    // create passes mode 0644, so the owner may write unless the umask removes that bit.
    EXPECT_EQ(fs::status(dir / "tmp").permissions() & fs::perms::owner_write, fs::perms::owner_write);

    // The exclusive rename refuses the taken name and leaves the old content in place.
    EXPECT_EQ(root->rename("tmp", "mg1.wav", true).error(), MediumError::os(EEXIST));
    EXPECT_EQ(read_file(dir / "mg1.wav"), "old");
    ASSERT_TRUE(root->rename("tmp", "mg2.wav", true));
    EXPECT_EQ(read_file(dir / "mg2.wav"), "new");
    // A non-exclusive rename replaces mg1.wav and leaves no mg2.wav behind.
    ASSERT_TRUE(root->rename("mg2.wav", "mg1.wav", false));
    EXPECT_EQ(read_file(dir / "mg1.wav"), "new");
    EXPECT_FALSE(fs::exists(dir / "mg2.wav"));
    // A missing source fails with ENOENT, with no target created.
    EXPECT_EQ(root->rename("absent", "mg3.wav", false).error(), MediumError::os(ENOENT));
}

TEST(CardRoot, MountedFromOfAFolderOnThisComputer) {
    TempDir dir;
    auto root = CardRoot::open(dir.path().string());
    ASSERT_TRUE(root);
    auto mounted = root->mounted_from();
    ASSERT_TRUE(mounted) << mounted.error().text();
    auto facts = tessal_platform::mounts::mount_facts(dir.path().string());
    ASSERT_TRUE(facts);
    // mounted_from reads the facts through the root descriptor, while mount_facts reads them
    // through the path; both must name the same source.
    EXPECT_EQ(mounted->device, facts->mounted_from);
    EXPECT_FALSE(mounted->read_only);
    // The test expects space_of to refuse an embedded NUL with EINVAL and a missing path with
    // ENOENT.
    EXPECT_EQ(space_of(std::string_view("/tmp\0x", 6)).error(), MediumError::os(EINVAL));
    EXPECT_EQ(space_of((dir / "absent").string()).error(), MediumError::os(ENOENT));
}

}  // namespace
}  // namespace tessal_card::publish::medium::medium_test
