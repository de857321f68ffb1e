/*
 * Checks Root against a real temporary tree: a twelve-byte file under a/b, a folder link link_a to
 * a, a file link a/link.wav and a named pipe a/pipe. Each test builds its own tree and removes it
 * on exit. The tests confirm that an opened file's status matches stat of its path, and that each
 * refused path yields its expected errno. They also confirm that Root::open itself refuses links,
 * files, NUL bytes and missing paths.
 */
#include "card/inventory/root.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace root_test {

namespace fs = std::filesystem;
using tessal_card::inventory::walk::Root;

namespace {

// mkdtemp replaces the XXXXXX in place, which is why the buffer of `pattern` is passed rather than
// a copy.
struct Tree {
    fs::path root;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "tessal-root-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "a" / "b");
        std::ofstream(root / "a" / "b" / "reel.wav") << "twelve bytes";
        fs::create_directory_symlink(root / "a", root / "link_a");
        fs::create_symlink(root / "a" / "b" / "reel.wav", root / "a" / "link.wav");
        ::mkfifo((root / "a" / "pipe").c_str(), 0644);
    }
    // remove_all deletes the links themselves without following them.
    ~Tree() { fs::remove_all(root); }
};

}  // namespace

TEST(Root, OpensAFileStepByStepWithItsStatus) {
    Tree tree;
    auto root = Root::open(tree.root.string());
    ASSERT_TRUE(root);
    const std::vector<std::string> path{"a", "b", "reel.wav"};
    auto opened = root->open_file(path);
    ASSERT_TRUE(opened) << opened.error().text();
    struct stat expected {};
    ASSERT_EQ(::stat((tree.root / "a/b/reel.wav").c_str(), &expected), 0);
    // 12 is the length of "twelve bytes". The matching inode shows that the descriptor is the very
    // file stat sees by path.
    EXPECT_EQ(opened->status.st_size, 12);
    EXPECT_EQ(opened->status.st_ino, expected.st_ino);
    char bytes[16] = {};
    // The read starts at offset 0 into a 16-byte buffer, so getting exactly 12 bytes back proves
    // the whole content was read.
    EXPECT_EQ(::read(opened->file.get(), bytes, sizeof bytes), 12);
    EXPECT_EQ(std::string(bytes, 12), "twelve bytes");
    // The root stays open for further files.
    EXPECT_TRUE(root->open_file(path));
}

TEST(Root, RefusesWhatIsNoRegularFileOrCrossesALink) {
    Tree tree;
    auto root = Root::open(tree.root.string());
    ASSERT_TRUE(root);
    struct Case {
        std::vector<std::string> path;
        int err;
    };
    // The pipe's open returns at once because of O_NONBLOCK and then fails the regular-file check.
    // In the last case "reel.wav" is a file, not a link, so step_error keeps ENOTDIR.
    const Case cases[] = {
        {{}, EINVAL},
        {{"a"}, EINVAL},                         // a folder
        {{"a", "pipe"}, EINVAL},                 // a named pipe: the open does not wait for a writer
        {{"a", "link.wav"}, ELOOP},              // a link as the last step
        {{"link_a", "b", "reel.wav"}, ELOOP},    // a link as a folder step
        {{"a", std::string("b\0c", 3)}, EINVAL}, // a NUL byte
        {{"a", "b", "none.wav"}, ENOENT},
        {{"none", "reel.wav"}, ENOENT},
        {{"a", "b", "reel.wav", "x"}, ENOTDIR},  // a file as a folder step
    };
    for (const auto& c : cases) {
        auto opened = root->open_file(c.path);
        // The path's length and last component serve as context for a failing case.
        ASSERT_FALSE(opened) << c.path.size();
        EXPECT_EQ(opened.error().code, c.err) << (c.path.empty() ? "" : c.path.back());
    }
}

TEST(Root, OpensOnlyAFolderThatIsNoLink) {
    Tree tree;
    EXPECT_TRUE(Root::open((tree.root / "a").string()));
    auto through_link = Root::open((tree.root / "link_a").string());
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().code, ELOOP);
    // O_DIRECTORY makes a regular file as root fail with ENOTDIR. The NUL path is built with an
    // explicit length of 6 so the NUL byte survives.
    EXPECT_EQ(Root::open((tree.root / "a/b/reel.wav").string()).error().code, ENOTDIR);
    EXPECT_EQ(Root::open(std::string("/tmp\0x", 6)).error().code, EINVAL);
    EXPECT_EQ(Root::open((tree.root / "none").string()).error().code, ENOENT);
}

}  // namespace root_test
