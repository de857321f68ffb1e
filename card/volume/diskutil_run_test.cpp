// The disk tool's run, with small scripts in the tool's place.
#include "card/volume/diskutil.hpp"
#include "card/testing/disk_info_print.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace diskutil_run_test {

using namespace tessal_card::volume::diskutil;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder, made by mkdtemp in SetUp and removed whole in TearDown, to hold
// the scripts used as the tool and the files they write.
class DiskInfoRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-diskinfo-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes an executable /bin/sh script with the given body and mode 0755, so that its path can
    // be passed as the program to run.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Writes the bytes unchanged, in binary mode, for a script to cat back as its answer.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Reads a file a script left behind, whole and unchanged, so the test can check what the run
    // passed to the tool.
    std::string read(const std::string& name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string dir_;
};

// A minimal plist whose size, 67108864, and removable flag are read back through parse.
const std::string answer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "<key>VolumeUUID</key><string>0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9</string>\n"
    "<key>Size</key><integer>67108864</integer>\n<key>RemovableMedia</key><true/>\n</dict>\n</plist>\n";

DiskInfoError failed(const std::string& text) { return {DiskInfoError::Kind::Failed, text}; }
const DiskInfoError timeout{DiskInfoError::Kind::Timeout, {}};

}  // namespace

TEST_F(DiskInfoRun, AnswerArgumentsAndAnEmptyEnvironment) {
    const std::string given = file("answer.plist", answer);
    // The script records its arguments and its environment in the folder before it prints the
    // answer.
    const std::string tool = script("tool", "echo \"$@\" > " + dir_ + "/args\n/usr/bin/env > " + dir_ +
                                                "/env\n/bin/cat " + given);
    const auto info = disk_info_with(tool, "/Volumes/MG CARD", 5s);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->size, 67108864u);
    EXPECT_TRUE(info->removable);
    // The tool is asked for info, then -plist, then the target.
    EXPECT_EQ(read("args"), "info -plist /Volumes/MG CARD\n");
    // sh sets a few of its own (PWD); nothing comes from this process.
    EXPECT_EQ(read("env").find("HOME="), std::string::npos) << read("env");
    EXPECT_EQ(read("env").find("PATH="), std::string::npos) << read("env");
}

TEST_F(DiskInfoRun, FailuresOfTheTool) {
    // A silent clean exit passes every run check and reaches parse, whose complaint about the
    // empty answer is returned unchanged.
    EXPECT_EQ(disk_info_with(script("silent", "exit 0"), "x", 5s).error(),
              (DiskInfoError{DiskInfoError::Kind::Unreadable, "expected a plist holding a dictionary"}));
    // Spaces around the error text and its trailing newline are trimmed away.
    EXPECT_EQ(disk_info_with(script("fails", "echo '  Could not find disk: x  ' >&2\nexit 1"), "x", 5s).error(),
              failed("Could not find disk: x"));
    // A full answer followed by a nonzero exit still fails; the message is empty because nothing
    // went to error output.
    EXPECT_EQ(disk_info_with(script("answers-then-fails", "/bin/cat " + file("a", answer) + "\nexit 3"), "x", 5s)
                  .error(),
              failed(""));
    // An end by signal is Failed, and the partial output is never parsed.
    EXPECT_EQ(disk_info_with(script("killed", "echo partial\nkill -9 $$"), "x", 5s).error(), failed(""));
    // Error output that is not valid UTF-8 is dropped, leaving an empty message.
    EXPECT_EQ(disk_info_with(script("bad-errors", "printf 'caf\\351' >&2\nexit 1"), "x", 5s).error(), failed(""));
    EXPECT_EQ(disk_info_with(script("not-utf8", "printf '\\377'"), "x", 5s).error(),
              (DiskInfoError{DiskInfoError::Kind::Unreadable, "not UTF-8"}));

    // A program that does not exist fails to start: the kind is Run, and it carries the system's
    // error text.
    const auto missing = disk_info_with(dir_ + "/no-such-tool", "x", 5s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (DiskInfoError{DiskInfoError::Kind::Run, "No such file or directory (os error 2)"}));
}

TEST_F(DiskInfoRun, OutputLimit) {
    std::string exact = answer;
    // Pads the answer to exactly output_limit bytes, the largest size that is accepted.
    exact.append(output_limit - exact.size(), ' ');  // white space after the plist is never read
    const auto at_limit = disk_info_with(script("exact", "/bin/cat " + file("exact.plist", exact)), "x", 5s);
    EXPECT_TRUE(at_limit) << at_limit.error().text();

    // One byte over the limit is TooLarge.
    const auto over = disk_info_with(script("over", "/bin/cat " + file("over.plist", exact + " ")), "x", 5s);
    EXPECT_EQ(over.error(), (DiskInfoError{DiskInfoError::Kind::TooLarge, {}}));

    // A tool that never stops printing is cut off at the limit and ends on
    // its closed pipe.
    const auto endless = disk_info_with(script("endless", "exec /usr/bin/yes"), "x", 10s);
    ASSERT_FALSE(endless);
    // The tool ends by a signal rather than by exit, so the exit check reports Failed before the
    // size check is reached.
    EXPECT_EQ(endless.error().kind, DiskInfoError::Kind::Failed);
}

TEST_F(DiskInfoRun, AToolPastItsDeadlineIsKilledAndReaped) {
    // exec replaces the shell with sleep under the same pid, so the pid recorded here is the
    // process the deadline must kill.
    const auto info = disk_info_with(script("sleeps", "echo $$ > " + dir_ + "/pid\nexec /bin/sleep 30"), "x", 1s);
    EXPECT_EQ(info.error(), timeout);
    const pid_t pid = std::stoi(read("pid"));
    // Signal 0 only probes; ESRCH shows no process by that pid remains, not even a zombie, so it
    // was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);  // neither running nor a zombie
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(DiskInfoRun, AChildThatLeftItsOutputOpenTimesOut) {
    // The tool ends at once, but what it started keeps the output pipe open.
    const auto info = disk_info_with(script("leaves", "/bin/sleep 3 &\necho started"), "x", 1s);
    // A Timeout here shows that the run waits for the output pipe to close, not only for the tool
    // to exit.
    EXPECT_EQ(info.error(), timeout);
}

TEST_F(DiskInfoRun, ErrorOutputIsDrainedWhileTheToolRuns) {
    // More than a pipe holds: undrained, the tool would block until killed.
    const auto info = disk_info_with(
        script("chatty", "/usr/bin/head -c 70000 /dev/zero | /usr/bin/tr '\\0' e >&2\nexit 1"), "x", 20s);
    // Of the 70000 bytes, only error_output_limit bytes are kept in the message, and the tool
    // still exits on its own before the deadline.
    EXPECT_EQ(info.error(), failed(std::string(error_output_limit, 'e')));
}

}  // namespace diskutil_run_test
