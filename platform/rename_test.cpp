/*
 * Tests rename_exclusive both through the system renameat2 and through its fallback, reached by
 * injecting a call that answers EINVAL. A separate test injects EXDEV to show that any other error
 * is returned without the fallback.
 */
#include "platform/rename.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>

namespace rename_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

namespace {

// Answers as a FUSE FAT file system does: no exclusive rename at all.
int renameat2_unsupported(int, const char*, int, const char*, unsigned int) {
    // EINVAL is the one answer that sends rename_exclusive_with to its check-then-rename path.
    errno = EINVAL;
    return -1;
}

int renameat2_cross_device(int, const char*, int, const char*, unsigned int) {
    errno = EXDEV;
    return -1;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One way of renaming: name labels the test, and fallback chooses the injected EINVAL call over
// the system one.
struct Way {
    const char* name;
    bool fallback;
};

// Without it GoogleTest lists the parameter as its raw bytes, pointer and
// all, and the test names that CTest builds change from run to run.
void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class RenameExclusive : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-rename-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Every test starts with a file "from" that holds "new".
        std::ofstream(dir_ / "from") << "new";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::expected<void, SysError> rename(const fs::path& from, const fs::path& to) {
        // With fallback set, the call goes through detail with the fake renameat2; otherwise
        // through the public two-path overload.
        if (GetParam().fallback)
            return detail::rename_exclusive_with(renameat2_unsupported, AT_FDCWD, from, AT_FDCWD,
                                                 to);
        return rename_exclusive(from, to);
    }
    fs::path dir_;
};

}  // namespace

TEST_P(RenameExclusive, MovesToAnAbsentName) {
    ASSERT_TRUE(rename(dir_ / "from", dir_ / "to").has_value());
    EXPECT_FALSE(fs::exists(dir_ / "from"));
    EXPECT_EQ(read_all(dir_ / "to"), "new");
}

TEST_P(RenameExclusive, NeverReplacesAnExistingTarget) {
    std::ofstream(dir_ / "to") << "old";
    // A dangling link counts as an existing target. The fallback checks with fstatat and
    // AT_SYMLINK_NOFOLLOW, which finds the link itself even though it points nowhere.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

    for (const char* target : {"to", "dangling"}) {
        auto renamed = rename(dir_ / "from", dir_ / target);
        ASSERT_FALSE(renamed.has_value()) << target;
        EXPECT_EQ(renamed.error().code, EEXIST) << target;
    }
    EXPECT_EQ(read_all(dir_ / "from"), "new");
    EXPECT_EQ(read_all(dir_ / "to"), "old");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
}

TEST_P(RenameExclusive, MissingSourceIsAnError) {
    auto renamed = rename(dir_ / "absent", dir_ / "to");
    ASSERT_FALSE(renamed.has_value());
    // On the fallback path, fstatat on "to" answers ENOENT, so renameat runs and reports the
    // missing source as ENOENT.
    EXPECT_EQ(renamed.error().code, ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "to"));
}

INSTANTIATE_TEST_SUITE_P(Ways, RenameExclusive,
                         ::testing::Values(Way{"noreplace", false}, Way{"fallback", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenameExclusiveErrors, OnlyEinvalFallsBack) {
    std::string pattern = (fs::temp_directory_path() / "tessal-rename-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "from") << "x";

    auto renamed = detail::rename_exclusive_with(renameat2_cross_device, AT_FDCWD, dir / "from",
                                                 AT_FDCWD, dir / "to");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().code, EXDEV);
    // The EXDEV answer is returned as it is, and nothing has moved.
    EXPECT_TRUE(fs::exists(dir / "from"));
    EXPECT_FALSE(fs::exists(dir / "to"));
    fs::remove_all(dir);
}

}  // namespace rename_test
