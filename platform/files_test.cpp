/*
 * Tests for the file helpers: close-on-exec on all three open paths, errno and its text in
 * failures, flushing of files and folders, and UniqueFd giving up ownership on move. Each
 * FilesTest case gets a fresh mkdtemp folder that TearDown removes.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace platform_files_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-files-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the folder it made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// F_GETFD returns the descriptor flags; the FD_CLOEXEC bit is the one exec consults.
bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

}  // namespace

TEST_F(FilesTest, EveryOpenIsCloseOnExec) {
    auto file = open_file(dir_ / "a", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_TRUE(close_on_exec(file->get()));

    auto folder = open_folder(dir_);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(close_on_exec(folder->get()));

    auto relative = open_at(folder->get(), "a", O_RDONLY);
    ASSERT_TRUE(relative.has_value());
    EXPECT_TRUE(close_on_exec(relative->get()));
}

TEST_F(FilesTest, OpenErrorsCarryTheirErrno) {
    auto missing = open_file(dir_ / "missing", O_RDONLY);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    std::ofstream(dir_ / "plain") << "x";
    auto not_folder = open_folder(dir_ / "plain");
    ASSERT_FALSE(not_folder.has_value());
    EXPECT_EQ(not_folder.error().code, ENOTDIR);
}

TEST_F(FilesTest, FlushesWrittenFilesAndFolders) {
    auto file = open_file(dir_ / "data", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(::write(file->get(), "hello", 5), 5);
    EXPECT_TRUE(full_flush(file->get()).has_value());
    file->reset();

    EXPECT_TRUE(full_flush_file(dir_ / "data").has_value());
    EXPECT_TRUE(full_flush_folder(dir_).has_value());
    // O_DIRECTORY makes open_folder fail on a plain file, so the error comes before fsync is
    // reached.
    EXPECT_EQ(full_flush_folder(dir_ / "data").error().code, ENOTDIR);
    EXPECT_EQ(full_flush_file(dir_ / "gone").error().code, ENOENT);
}

TEST(Flush, ClosedDescriptorIsAnError) {
    auto flushed = full_flush(-1);
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().text(), "Bad file descriptor (os error 9)");
}

TEST(UniqueFdTest, ClosesOnceAndMovesOwnership) {
    int pipe_fds[2];
    // The write end is closed at once, so only the read end is left to watch for the close.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ::close(pipe_fds[1]);
    {
        UniqueFd a(pipe_fds[0]);
        UniqueFd b(std::move(a));
        // b now owns the descriptor and a reports itself invalid.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), pipe_fds[0]);
    }
    // After the block, F_GETFD fails with EBADF, showing that b's destruction closed the
    // descriptor.
    EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace platform_files_test
