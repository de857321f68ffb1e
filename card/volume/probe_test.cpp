/*
 * Tests the volume probe: component-wise path comparison, the statfs refusal of a NUL, error
 * texts, listing a folder for mounts, and inspecting a mount root. Each fixture test gets a fresh
 * temporary directory. The disk-information function is injected and counts its calls, so a test
 * can show the tool is never asked about something that is not a mount. Checks on "/" read the
 * platform's own mount facts rather than a fixed file-system type, so they hold on any test
 * machine.
 */
#include "card/volume/probe.hpp"

#include "platform/mounts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace probe_test {

using namespace tessal_card::volume;
using namespace tessal_card::volume::probe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A fake answer for a removable FAT32 card of 1 << 26 bytes (67108864). The fields follow
// DiskInfo's order, and the fixed-media test clears only `removable`.
diskutil::DiskInfo removable_card() {
    return {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 1 << 26, true, false, "", "", "MS-DOS FAT32"};
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-probe-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern becomes the
        // created path; a null return fails the setup.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The canonical form holds no symbolic links or relative parts, so paths built from dir_
        // need no further resolving when compared.
        dir_ = fs::canonical(pattern).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A stub that answers `answer` for any device and timeout and increments calls_. It captures
    // this, so it must not outlive the fixture.
    diskutil::DiskInfoFn counting(diskutil::DiskInfo answer = removable_card()) {
        return [this, answer](const std::string&, std::chrono::milliseconds) {
            ++calls_;
            return diskutil::Result(answer);
        };
    }

    std::string dir_;
    int calls_ = 0;
};

}  // namespace

// Doubled and trailing slashes do not count, but a longer last name, a shorter path, or a relative
// path against an absolute one is a different path.
TEST(SamePath, ComponentByComponent) {
    EXPECT_TRUE(same_path("/Volumes/A", "/Volumes/A"));
    EXPECT_TRUE(same_path("/Volumes//A/", "/Volumes/A"));
    EXPECT_TRUE(same_path("/", "//"));
    EXPECT_FALSE(same_path("/Volumes/A", "/Volumes/AB"));
    EXPECT_FALSE(same_path("/Volumes/A", "/Volumes"));
    EXPECT_FALSE(same_path("Volumes/A", "/Volumes/A"));
}

TEST_F(Probe, StatfsRefusesANulWithoutACall) {
    using namespace std::string_view_literals;
    // The sv literal keeps the embedded NUL that a C string would cut off. The result must be an
    // Io error with code 22 (EINVAL) that carries the whole path.
    const auto facts = statfs("/Volumes\0/x"sv);
    ASSERT_FALSE(facts);
    const auto* io = std::get_if<error::Io>(&facts.error().value);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.code, 22);
    EXPECT_EQ(io->path, "/Volumes\0/x"sv);
}

TEST_F(Probe, VolumeErrorTexts) {
    EXPECT_EQ(VolumeError{error::NotMountRoot{"/"}}.text(), "not the root of a volume; it lies inside /");
    // A path byte that is not UTF-8 comes out as the replacement character's three bytes, and the
    // OS text is followed by its error number.
    EXPECT_EQ((VolumeError{error::Io{"/Volumes/\xFF", {2}}}).text(),
              "/Volumes/\xEF\xBF\xBD: No such file or directory (os error 2)");
    EXPECT_EQ((VolumeError{error::Disk{{diskutil::DiskInfoError::Kind::Timeout, {}}}}).text(),
              "diskutil did not answer in time");
    EXPECT_EQ((VolumeError{error::Undescribed{"/Volumes/A", "the 20 s allowed for listing ran out"}}).text(),
              "could not describe /Volumes/A: the 20 s allowed for listing ran out");
}

TEST_F(Probe, AFolderThatCannotBeListedFailsWithThePathAsGiven) {
    // The path passes through a folder that does not exist. The error must carry it exactly as
    // given, not shortened to dir_ + "/missing".
    const auto listed = list_with(dir_ + "/missing/../missing", 20s, counting());
    ASSERT_FALSE(listed);
    const auto* io = std::get_if<error::Io>(&listed.error().value);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, dir_ + "/missing/../missing");
    EXPECT_EQ(io->error.code, ENOENT);
}

TEST_F(Probe, FoldersLinksAndFilesThatAreNoMountsAreSkipped) {
    fs::create_directory(dir_ + "/empty");
    // A directory link to / leads to a mount root, yet it is still skipped; calls_ staying 0 shows
    // that no entry reached the disk tool.
    fs::create_directory_symlink("/", dir_ + "/link-to-root");
    std::ofstream(dir_ + "/file") << "x";
    const auto listed = list_with(dir_, 20s, counting());
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(calls_, 0);
}

TEST_F(Probe, InspectingAFolderThatIsNoMountRoot) {
    fs::create_directory(dir_ + "/empty");
    // dir_/empty is an ordinary folder, so the error names the mount point that dir_ itself lies
    // on.
    const auto inspected = inspect_with(dir_ + "/empty", counting(), 15s);
    ASSERT_FALSE(inspected);
    const auto* inside = std::get_if<error::NotMountRoot>(&inspected.error().value);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->lies_inside, tessal_platform::mounts::mount_facts(dir_)->mounted_on);
    EXPECT_EQ(calls_, 0);
}

TEST_F(Probe, AnotherFileSystemsRootIsNotFat) {
    // The root's type is read at run time, so the NotFat refusal can be checked against whatever
    // file system the machine has.
    const std::string root_type = tessal_platform::mounts::mount_facts("/")->type_name;
    const auto inspected = inspect_with("/", counting(), 15s);
    ASSERT_TRUE(inspected) << inspected.error().text();
    EXPECT_EQ(inspected->mount_path, "/");
    EXPECT_EQ(inspected->label, "");  // no last name, and the tool gave none
    EXPECT_EQ(inspected->classification.filesystem, classify::Filesystem{classify::filesystem::Named{root_type}});
    EXPECT_EQ(inspected->classification.verdict,
              classify::Verdict{classify::Refusal{classify::refusal::NotFat{root_type}}});

    auto fixed = removable_card();
    fixed.removable = false;
    // With the same FAT32 answer but `removable` cleared, the verdict is FixedMedia rather than
    // NotFat, so the media check decides before the file-system type.
    const auto on_fixed = inspect_with("/", counting(fixed), 15s);
    ASSERT_TRUE(on_fixed);
    EXPECT_EQ(on_fixed->classification.verdict,
              classify::Verdict{classify::Refusal{classify::refusal::FixedMedia{}}});
}

TEST_F(Probe, TheToolsFailureIsADiskError) {
    const auto inspected = inspect_with(
        "/", [](const std::string&, std::chrono::milliseconds) -> diskutil::Result {
            // A Missing error that names the Size field must surface as a disk error whose text
            // names that field.
            return std::unexpected(diskutil::DiskInfoError{diskutil::DiskInfoError::Kind::Missing, "Size"});
        },
        15s);
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error().text(), "diskutil did not report Size");
}

}  // namespace probe_test
