/*
 * Tests remove_tree and remove_tree_at on a temporary folder that holds a sentinel tree and a
 * sentinel file for links to point at. Each test checks the sentinel afterwards, so a removal that
 * followed a link would show up as a missing sentinel entry.
 */
#include "platform/remove_tree.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace remove_tree_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

namespace {

class RemoveTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-remove-tree-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // What links inside the tree point to: it must outlive every removal.
        fs::create_directories(dir_ / "sentinel" / "inner");
        touch(dir_ / "sentinel" / "keep.txt");
        touch(dir_ / "sentinel" / "inner" / "deep.txt");
        touch(dir_ / "sentinel-file");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream writes one byte and closes at the end of the statement.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    void expect_sentinel_whole() {
        EXPECT_TRUE(fs::exists(dir_ / "sentinel" / "keep.txt"));
        EXPECT_TRUE(fs::exists(dir_ / "sentinel" / "inner" / "deep.txt"));
        EXPECT_TRUE(fs::exists(dir_ / "sentinel-file"));
    }

    fs::path dir_;
};

TEST_F(RemoveTree, RemovesATreeButNothingALinkInsideItPointsTo) {
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    touch(tree / "top.wav");
    touch(tree / "a" / "b" / "c" / "bottom");
    touch(tree / "a" / "b" / ".hidden");
    // The tree holds each kind of entry the walk meets: nested folders, a hidden file, folder
    // links at two depths, a file link, a dangling link, a hard link and a FIFO.
    fs::create_directory_symlink(dir_ / "sentinel", tree / "a" / "to-folder");
    fs::create_directory_symlink(dir_ / "sentinel", tree / "to-folder");
    fs::create_symlink(dir_ / "sentinel-file", tree / "to-file");
    fs::create_symlink(dir_ / "nowhere", tree / "dangling");
    // Unlinking the hard link drops only that name, so sentinel-file must keep its contents.
    fs::create_hard_link(dir_ / "sentinel-file", tree / "hard");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    ASSERT_TRUE(remove_tree(tree).has_value());
    // symlink_status is used so that a leftover dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    expect_sentinel_whole();
}

TEST_F(RemoveTree, ALinkInTheTreesPlaceIsNeitherFollowedNorRemoved) {
    fs::create_directory_symlink(dir_ / "sentinel", dir_ / "link");
    auto removed = remove_tree(dir_ / "link");
    ASSERT_FALSE(removed.has_value());
    // Either error number is accepted for opening a link with O_NOFOLLOW and O_DIRECTORY.
    EXPECT_TRUE(removed.error().code == ELOOP || removed.error().code == ENOTDIR) << removed.error().text();
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    expect_sentinel_whole();

    // Relative to an open folder, and a file in the tree's place.
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // A plain file in the tree's place gives ENOTDIR and a missing name gives ENOENT. Removing
    // sentinel through the folder descriptor succeeds and leaves sentinel-file beside it.
    EXPECT_EQ(remove_tree_at(folder, "sentinel-file").error().code, ENOTDIR);
    EXPECT_EQ(remove_tree_at(folder, "missing").error().code, ENOENT);
    ASSERT_TRUE(remove_tree_at(folder, "sentinel").has_value());
    ::close(folder);
    EXPECT_FALSE(fs::exists(dir_ / "sentinel"));
    EXPECT_TRUE(fs::exists(dir_ / "sentinel-file"));
}

}  // namespace

}  // namespace remove_tree_test
