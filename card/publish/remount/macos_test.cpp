// The disk tool's bounded run, with small scripts in the tool's place and a
// one-second deadline; and the whole disk of a device.
#include "card/publish/remount/macos.hpp"

#include "card/journal/testing/files.hpp"
#include "card/volume/child.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>

namespace tessal_card::publish::remount::macos::macos_test {
namespace {

using namespace std::chrono_literals;
using tessal_card::testing::read_file;
using tessal_card::testing::TempDir;
using tessal_card::testing::write_file;

// A fixture that writes executable shell scripts into a temporary folder to take the tool's place,
// along with files those scripts can cat and pid files they leave behind.
class ToolRunTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string file(const std::string& name, const std::string& bytes) {
        write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    pid_t pid_in(const std::string& name) { return std::stoi(read_file(dir_ / name)); }
    // kill with signal 0 fails with ESRCH only once the process is dead and reaped, so a zombie
    // still counts as present.
    static bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

    TempDir dir_;
};

// 1000 bytes fit a limit of 1000 exactly; 1001 bytes are refused after both exit 0 and exit 1.
TEST_F(ToolRunTest, OutputUpToTheLimitAndOneByteMore) {
    const std::string exact(1000, 'x');
    const auto cat = [&](const std::string& name, const std::string& bytes, int code) {
        return script(name, "/bin/cat " + file(name + ".out", bytes) + "\nexit " + std::to_string(code));
    };
    const auto at_limit = run_diskutil_with(cat("exact", exact, 0), {"list", "-plist"}, 1000, 5s);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_TRUE(at_limit->succeeded);
    EXPECT_EQ(at_limit->text, exact);
    for (int code : {0, 1}) {
        const auto over = run_diskutil_with(cat("over" + std::to_string(code), exact + "y", code), {"list", "-plist"}, 1000, 5s);
        EXPECT_EQ(over, ToolRun(std::unexpected("diskutil list printed too much"))) << code;
    }
}

// After exit 0 a warning on error output is dropped. After a failure, standard output comes first
// and error output follows.
TEST_F(ToolRunTest, ErrorOutputJoinsTheTextOnlyWhenTheToolFailed) {
    const auto quiet_errors = run_diskutil_with(script("warns", "echo listed\necho warning >&2"), {"list"}, 65536, 5s);
    ASSERT_TRUE(quiet_errors);
    EXPECT_TRUE(quiet_errors->succeeded);
    EXPECT_EQ(quiet_errors->text, "listed\n");

    const auto refused = run_diskutil_with(script("refuses", "echo 'Unmount of disk4s1 failed: busy' >&2\nexit 1"),
                                           {"unmount", "/dev/disk4s1"}, 65536, 5s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->succeeded);
    EXPECT_EQ(refused->text, "Unmount of disk4s1 failed: busy\n");

    const auto both = run_diskutil_with(script("both", "echo out\necho err >&2\nexit 3"), {"eject", "/dev/disk4"}, 65536, 5s);
    EXPECT_EQ(both->text, "out\nerr\n");

    // Error output that is not UTF-8 adds nothing; standard output is decoded with replacement.
    const auto bad = run_diskutil_with(script("bad", "printf 'a\\377'\nprintf 'caf\\351' >&2\nexit 1"), {"mount"}, 65536, 5s);
    // The invalid byte on standard output becomes U+FFFD, and the error output, which is not
    // UTF-8, is dropped whole.
    EXPECT_EQ(bad->text, "a\xef\xbf\xbd");
}

// The script writes its own pid and then execs sleep under that same pid, so the pid checked
// belongs to the process the run had to kill.
TEST_F(ToolRunTest, AHangingToolIsKilledAndReapedAtTheDeadline) {
    const auto run = run_diskutil_with(script("hangs", "echo $$ > " + (dir_ / "pid").string() + "\nexec /bin/sleep 300"),
                                       {"unmount", "/dev/disk4s1"}, 65536, 1s);
    EXPECT_EQ(run, ToolRun(std::unexpected("diskutil unmount did not finish in time")));
    EXPECT_TRUE(gone(pid_in("pid")));  // neither running nor a zombie
}

// The background sleep inherits both pipes, so the run times out after 1 s even though the tool
// exited 0; the test then kills the sleep itself.
TEST_F(ToolRunTest, WhatTheToolLeftHoldingItsPipesDoesNotHoldTheRun) {
    // The tool exits 0 at once; a process it started keeps both pipes open.
    const auto run = run_diskutil_with(
        script("leaves", "/bin/sleep 300 &\necho $! > " + (dir_ / "pid").string() + "\necho listed\nexit 0"), {"list"},
        65536, 1s);
    EXPECT_EQ(run, ToolRun(std::unexpected("diskutil list did not finish in time")));
    ::kill(pid_in("pid"), SIGKILL);
}

// env prints its whole environment, so empty text shows that not even a variable set in this
// process reaches the tool.
TEST_F(ToolRunTest, TheToolGetsNoEnvironmentAtAll) {
    ::setenv("TESSAL_SHOULD_NOT_LEAK", "1", 1);
    const auto run = run_diskutil_with("/usr/bin/env", {}, 65536, 5s);
    ::unsetenv("TESSAL_SHOULD_NOT_LEAK");
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->succeeded);
    EXPECT_EQ(run->text, "");
}

// A missing program gives the launch failure's OS message, errno 2.
TEST_F(ToolRunTest, AToolThatCannotStart) {
    EXPECT_EQ(run_diskutil_with((dir_ / "no-such-tool").string(), {"list"}, 65536, 5s),
              ToolRun(std::unexpected("No such file or directory (os error 2)")));
}

// Interrupted looks are made again; any other failure of the look kills and
// reaps the tool before the run answers. The look fails once the tool has
// said who it is.
std::filesystem::path told_pid;

// Replaces waitpid for one test. The first call fails with EINTR to show it is retried; later
// calls wait normally until the pid file exists, then fail with EINVAL.
pid_t failing_wait(pid_t pid, int* status, int options) {
    static int calls = 0;
    if (++calls == 1) {
        errno = EINTR;
        return -1;
    }
    if (!std::filesystem::exists(told_pid)) return ::waitpid(pid, status, options);
    errno = EINVAL;
    return -1;
}

// The script writes its pid under another name and moves it into place, so once the file exists
// the pid inside is complete. The real waitpid is restored right after the run.
TEST_F(ToolRunTest, AFailingWaitLeavesNoChildBehind) {
    told_pid = dir_ / "pid";
    volume::child::detail::wait_call = failing_wait;
    const auto run = run_diskutil_with(script("slow", "echo $$ > " + (dir_ / "pid.new").string() + "\n/bin/mv " +
                                                          (dir_ / "pid.new").string() + " " + told_pid.string() +
                                                          "\nexec /bin/sleep 300"),
                                       {"mount"}, 65536, 30s);
    volume::child::detail::wait_call = ::waitpid;
    EXPECT_EQ(run, ToolRun(std::unexpected("Invalid argument (os error 22)")));
    EXPECT_TRUE(gone(pid_in("pid")));
}

// Only /dev/disk, digits, s and digits give a whole disk. Raw devices, nested slices, missing
// digits and paths without /dev give none.
TEST(WholeDisk, OfPartitionDevicesOnly) {
    const std::pair<std::string_view, std::optional<std::string>> rows[] = {
        {"/dev/disk4s1", "/dev/disk4"}, {"/dev/disk12s3", "/dev/disk12"}, {"/dev/disk0s10", "/dev/disk0"},
        {"/dev/disk4", std::nullopt},   {"/dev/disk12", std::nullopt},    {"/dev/disk4s", std::nullopt},
        {"/dev/rdisk4s1", std::nullopt}, {"/dev/disks1", std::nullopt},   {"/dev/disk4s1s2", std::nullopt},
        {"/dev/disk", std::nullopt},    {"disk4s1", std::nullopt},        {"/dev/diskAs1", std::nullopt},
    };
    for (const auto& [device, whole] : rows) EXPECT_EQ(whole_disk_of(device), whole) << device;
}

}  // namespace
}  // namespace tessal_card::publish::remount::macos::macos_test
