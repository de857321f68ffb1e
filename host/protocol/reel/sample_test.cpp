/*
 * Tests the sample-file provider. `provide_all` writes eight recipe files whose SHA-256 matches
 * each recipe's recorded digest, and on later runs only checks them. `provide` and `write_new`
 * report through `Made` whether a file was written, already present, holding other bytes, not
 * made, or made differently. Writes pass through hidden temporary names, and none are left behind.
 * Unusable folders get nothing. A writer killed at any `WriteStep` leaves the full bytes or no
 * file. `entries` turns the eight outcomes into paths or `Refused` rows. Inode and modification
 * time comparisons prove that files judged present are never rewritten.
 */
#include "host/protocol/reel/sample.hpp"

#include "host/protocol/reel/testing/folder.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace sample_test {

namespace {

namespace fs = std::filesystem;
namespace sample = tessal_host::protocol::reel::sample;
using sample::Made;
using sample::WriteStep;
using tessal_host::protocol::reel::testing::Folder;
using tessal_host::protocol::reel::testing::read_bytes;
using tessal_host::protocol::reel::testing::write_bytes;

// For the wind recipe this gives "Wind Noise.wav", the name used directly further down.
std::string wav(const sample::Recipe& r) { return std::string(r.name) + ".wav"; }
// Index 3 is also the position of this recipe's outcome in the eight-element arrays `provide_all`
// returns.
const sample::Recipe& wind() { return sample::recipes[3]; }

std::array<Made, 8> all(Made m) {
    std::array<Made, 8> out;
    out.fill(m);
    return out;
}

// An unchanged inode and modification time show a file was neither replaced nor rewritten.
struct Look {
    ino_t inode;
    timespec modified;
};
std::map<std::string, Look> looks(const fs::path& folder) {
    std::map<std::string, Look> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        struct stat st{};
        ::lstat(e.path().c_str(), &st);
        out[e.path().filename()] = {st.st_ino, st.st_mtim};
    }
    return out;
}

// Dot-prefixed names, where the writer's temporary files live (the prefix is checked in the kill
// test).
std::vector<std::string> hidden(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with('.')) out.push_back(e.path().filename());
    return out;
}

TEST(SampleFolder, FirstRunWritesEveryFileAndTheSecondOnlyReadsThem) {
    Folder dir;
    const fs::path folder = dir / "deep/tessal-sample-reel-1";
    EXPECT_EQ(sample::provide_all(folder), all(Made::written));
    for (const auto& r : sample::recipes)
        EXPECT_EQ(tessal_platform::to_hex(tessal_platform::sha256(read_bytes(folder / wav(r)))), r.digest);
    EXPECT_TRUE(hidden(folder).empty());

    const auto before = looks(folder);
    // A second run answers `present` for all eight, and the identical inode and modification time
    // show nothing was rewritten.
    EXPECT_EQ(sample::provide_all(folder), all(Made::present));
    const auto after = looks(folder);
    ASSERT_EQ(after.size(), 8u);
    for (const auto& [name, look] : before) {
        EXPECT_EQ(after.at(name).inode, look.inode) << name;
        EXPECT_EQ(after.at(name).modified.tv_nsec, look.modified.tv_nsec) << name;
        EXPECT_EQ(after.at(name).modified.tv_sec, look.modified.tv_sec) << name;
    }
}

TEST(SampleFolder, AMissingFileIsRemadeAloneAndAnyOtherContentIsLeftAlone) {
    Folder dir;
    const fs::path folder = dir / "tessal-sample-reel-1";
    ASSERT_EQ(sample::provide_all(folder), all(Made::written));
    const fs::path wind_path = folder / wav(wind());
    const auto right_bytes = read_bytes(wind_path);

    fs::remove(wind_path);
    auto expected = all(Made::present);
    // Only the removed file, at index 3, is written again. The other seven stay `present`.
    expected[3] = Made::written;
    EXPECT_EQ(sample::provide_all(folder), expected);
    EXPECT_EQ(read_bytes(wind_path), right_bytes);

    struct Case {
        const char* what;
        std::function<void()> place;
    };
    const fs::path elsewhere = dir / "elsewhere.wav";
    write_bytes(elsewhere, right_bytes);
    const std::vector<Case> cases = {
        {"other bytes", [&] { write_bytes(wind_path, {1, 2, 3}); }},
        {"a link to the right bytes", [&] { fs::create_symlink(elsewhere, wind_path); }},
        {"a dangling link", [&] { fs::create_symlink(dir / "nothing", wind_path); }},
        {"a folder", [&] { fs::create_directory(wind_path); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(wind_path.c_str(), 0600), 0); }},
    };
    // Anything at the name that is not a regular file holding the recorded bytes counts as
    // `other_bytes`. That includes a link to the right bytes, since links are not followed. The
    // unchanged inode shows it was left where it was.
    for (const auto& c : cases) {
        fs::remove(wind_path);
        c.place();
        const auto before = looks(folder);
        expected[3] = Made::other_bytes;
        EXPECT_EQ(sample::provide_all(folder), expected) << c.what;
        EXPECT_EQ(looks(folder).at(wav(wind())).inode, before.at(wav(wind())).inode) << c.what;
        if (std::string(c.what) == "other bytes") {
            EXPECT_EQ(read_bytes(wind_path), (std::vector<std::uint8_t>{1, 2, 3}));
        }
    }
}

TEST(SampleFolder, AnUnusableFolderMakesNothing) {
    Folder dir;
    write_bytes(dir / "plain", {1});
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "empty");
    fs::create_symlink(dir / "empty", dir / "link");
    fs::create_directory(dir / "real/tessal-sample-reel-1");
    fs::create_symlink(dir / "real/tessal-sample-reel-1", dir / "real/linked");
    const std::vector<fs::path> folders = {
        dir / "plain/tessal-sample-reel-1",  // its parent is a file
        dir / "plain",                       // the folder is a file
        dir / "link/tessal-sample-reel-1",   // its parent is a link to a folder
        dir / "real/linked",                 // the folder is a link to a folder
        "relative/tessal-sample-reel-1",
        "",
        "/Volumes/Card/tessal-sample-reel-1",
    };
    // Every listed folder answers `not_made` for all eight files. The two checks below confirm
    // that nothing was created through the links.
    for (const auto& folder : folders) EXPECT_EQ(sample::provide_all(folder), all(Made::not_made)) << folder;
    EXPECT_TRUE(fs::is_empty(dir / "real/tessal-sample-reel-1"));
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    // A link further up is followed: only the folder and its parent must be real.
    EXPECT_EQ(sample::provide_all(dir / "link/a/b/tessal-sample-reel-1"), all(Made::written));
}

// With the digest changed, the synthesized bytes no longer match the recipe's record. The result
// is `made_differently` and the folder stays empty.
TEST(SampleFolder, ASynthesisThatDiffersFromItsRecordWritesNothing) {
    Folder dir;
    sample::Recipe changed = wind();
    changed.digest = "00000000000000000000000000000000000000000000000000000000000000aa";
    EXPECT_EQ(sample::provide(dir.path(), changed), Made::made_differently);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A file another host made with the recorded bytes is still used.
    ASSERT_EQ(sample::provide(dir.path(), wind()), Made::written);
    // The file written with the real recipe has bytes the changed digest does not match, so it is
    // judged `other_bytes`.
    EXPECT_EQ(sample::provide(dir.path(), changed), Made::other_bytes);
}

TEST(SampleFolder, ANameTakenMeanwhileIsJudgedByItsBytes) {
    const auto bytes = *sample::file_bytes(wind());
    for (const bool same : {true, false}) {
        Folder dir;
        const fs::path target = dir / "Wind Noise.wav";
        // Puts a file at the final name after the temporary file is flushed, before it is linked
        // into place. The result then depends on whether that file's bytes match: `present` or
        // `other_bytes`. No temporary file is left in either case.
        auto intruder = [&](WriteStep step) {
            if (step == WriteStep::flushed) write_bytes(target, same ? bytes : std::vector<std::uint8_t>{7});
        };
        EXPECT_EQ(sample::write_new(dir.path(), "Wind Noise.wav", wind().digest, bytes, intruder),
                  same ? Made::present : Made::other_bytes);
        EXPECT_TRUE(hidden(dir.path()).empty());
    }
    // Every temporary name taken: the attempt ends, and the final name is judged.
    Folder dir;
    // Names 0 to 63 are all taken, so the attempt ends without creating the target. The empty
    // final name is then judged `other_bytes`.
    for (unsigned n = 0; n < 64; ++n) write_bytes(dir / sample::temporary_name("Wind Noise.wav", n), {});
    EXPECT_EQ(sample::write_new(dir.path(), "Wind Noise.wav", wind().digest, bytes), Made::other_bytes);
    EXPECT_FALSE(fs::exists(dir / "Wind Noise.wav"));
    write_bytes(dir / "Wind Noise.wav", bytes);
    EXPECT_EQ(sample::write_new(dir.path(), "Wind Noise.wav", wind().digest, bytes), Made::present);
    // The 64th name free is still taken.
    fs::remove(dir / "Wind Noise.wav");
    fs::remove(dir / sample::temporary_name("Wind Noise.wav", 63));
    // Freeing name 63 alone is enough for the write to go through.
    EXPECT_EQ(sample::write_new(dir.path(), "Wind Noise.wav", wind().digest, bytes), Made::written);
    EXPECT_EQ(read_bytes(dir / "Wind Noise.wav"), bytes);
}

TEST(SampleFolder, AWriterKilledAtAnyStepLeavesTheRecordedBytesOrNothing) {
    const auto bytes = *sample::file_bytes(wind());
    for (const WriteStep stop : {WriteStep::created, WriteStep::written, WriteStep::flushed, WriteStep::linked,
                                 WriteStep::unlinked, WriteStep::folder_flushed}) {
        Folder dir;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child kills itself at the chosen step. The parent then checks that the target
            // holds the full recorded bytes or is absent, that at most one temporary name remains,
            // and that a later `provide` finds or makes the file.
            sample::provide(dir.path(), wind(), [&](WriteStep step) {
                if (step == stop) ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Confirms the child died at the hook rather than finishing the write and exiting
        // normally.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << static_cast<int>(stop);
        const fs::path target = dir / wav(wind());
        if (fs::exists(target)) {
            EXPECT_EQ(read_bytes(target), bytes) << static_cast<int>(stop);
        }
        const auto left = hidden(dir.path());
        EXPECT_LE(left.size(), 1u) << static_cast<int>(stop);
        for (const auto& name : left) EXPECT_TRUE(name.starts_with(".Wind Noise.wav.tessal-tmp-")) << name;
        // A later run finds the file or makes it.
        const Made again = sample::provide(dir.path(), wind());
        EXPECT_TRUE(again == Made::present || again == Made::written);
        EXPECT_EQ(read_bytes(target), bytes);
    }
}

// A sample file's place swapped between the right file, a FIFO and a link
// while it is judged again and again: every look answers, and nothing is
// read through the link or waited for on the FIFO. Run in a child process so
// that a hang fails the test instead of stalling it.
TEST(SampleFolder, AFileSwappedForAFifoOrALinkIsNeverWaitedForOrFollowed) {
    Folder dir;
    const auto bytes = *sample::file_bytes(wind());
    write_bytes(dir / "regular", bytes);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "regular", dir / "link");
    const fs::path place = dir / wav(wind());
    fs::copy_file(dir / "regular", place);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            const fs::path tmp = dir / "tmp";
            for (int i = 0; !stop; ++i) {
                // Rotates the FIFO, the link and the regular file into place. Each is hard-linked
                // to `tmp`, then renamed over the place atomically, so each look sees one whole
                // kind of entry.
                const fs::path from = dir / (i % 3 == 0 ? "fifo" : i % 3 == 1 ? "link" : "regular");
                // A hard link to the link itself, so that the place becomes a link.
                if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, tmp.c_str(), 0) == 0) ::rename(tmp.c_str(), place.c_str());
            }
        });
        int bad = 0;
        for (int i = 0; i < 20'000; ++i) {
            const Made m = sample::provide(dir.path(), wind());
            // Only `present` (the regular file) and `other_bytes` (a FIFO or link) are acceptable.
            // Any other outcome counts as bad and makes the child exit 1.
            if (m != Made::present && m != Made::other_bytes) ++bad;
        }
        stop = true;
        swapper.join();
        ::_exit(bad == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or died: signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(SampleFolder, EntriesNameRefusedFilesByTheirFileName) {
    std::array<Made, 8> made = all(Made::present);
    made[1] = Made::not_made;
    made[2] = Made::made_differently;
    made[3] = Made::other_bytes;
    made[4] = Made::written;
    // Outcomes `present` and `written` become paths under the folder. The other outcomes become
    // `Refused` rows naming the file, each with the matching `ImportProblem`.
    const auto entries = sample::entries("/f", made);
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(std::get<fs::path>(entries[0]), fs::path("/f/Glass Bells.wav"));
    EXPECT_EQ(std::get<fs::path>(entries[4]), fs::path("/f/Pulse Train.wav"));
    using tessal_host::protocol::reel::import::ImportProblem;
    using tessal_host::protocol::reel::import::Refused;
    EXPECT_EQ(std::get<Refused>(entries[1]).name.str(), "Bowed Drone.wav");
    EXPECT_EQ(std::get<Refused>(entries[1]).problem, ImportProblem::not_made);
    EXPECT_EQ(std::get<Refused>(entries[2]).problem, ImportProblem::made_differently);
    EXPECT_EQ(std::get<Refused>(entries[3]).problem, ImportProblem::other_bytes);
}

}  // namespace

}  // namespace sample_test
