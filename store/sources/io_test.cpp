/*
 * Tests the io functions on real files in a temporary directory. identify's digest is compared
 * with sha256sum output, and non-regular, missing and dangling paths are checked for the verdicts
 * they give. A child process opens a path again and again while another thread swaps a FIFO under
 * it. sha256 and head_at are run with lengths the file no longer has, and still_unchanged is
 * checked against each kind of change made after opening.
 */
#include "store/sources/io.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/sources/scan.hpp"
#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::io_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
using namespace testing;
using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

TEST(Identify, EqualsSha256sum) {
    TempDir dir;
    // The sizes are empty, one byte, exactly one 1 MiB piece, and 3,500,001 bytes, which is three
    // full pieces (3,145,728 bytes) plus a last piece of 354,273.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1'048'576}, std::size_t{3'500'001}}) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        // The same path is rewritten on each pass, so each size is hashed from a fresh file.
        const auto path = dir / "bytes.bin";
        fx::write_file(path, bytes);
        auto digest = io::identify(path);
        ASSERT_TRUE(digest.has_value()) << digest.error().debug();
        EXPECT_EQ(digest->to_hex(), sha256sum(path));
    }
}

TEST(Identify, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    // The FIFO has no writer, so an opening that blocked on it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const FileVerdict not_regular{Kind::Unreadable, std::nullopt, Reason::NotRegularFile};
    EXPECT_EQ(io::identify(dir / "pipe").error(), not_regular);
    // A directory is refused as not a regular file, the same as the FIFO.
    EXPECT_EQ(io::identify(dir.path()).error(), not_regular);
    EXPECT_EQ(io::identify(dir / "absent").error(), (FileVerdict{Kind::Unreadable, std::nullopt, Reason::Missing}));
    // Links are followed, so a link to an absent target reports Missing, like the absent path
    // itself.
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    EXPECT_EQ(io::identify(dir / "dangling").error().reason, Reason::Missing);
    // The scan's own opening gives the same verdict for the FIFO.
    EXPECT_EQ(scan::assess_open(dir / "pipe", ModuleFormat::reel()).error(), not_regular);
}

// A path swapped between a regular file and a FIFO while it is opened again
// and again: every opening answers, and the FIFO is never opened blocking.
// Run in a child process so that a hang fails the test instead of stalling it.
TEST(Identify, NeverBlocksOnAFifoSwappedIn) {
    TempDir dir;
    const auto path = dir / "source.wav";
    fx::write_file(dir / "regular", Bytes(100, 1));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fx::write_file(path, Bytes(100, 1));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            const auto tmp = dir / "tmp";
            for (int i = 0; !stop; ++i) {
                const auto from = i % 2 == 0 ? dir / "fifo" : dir / "regular";
                // link followed by rename replaces the path in a single step, so at each moment it
                // names either the FIFO or the regular file. If link fails because tmp is left
                // over, that round is skipped.
                if (::link(from.c_str(), tmp.c_str()) == 0) ::rename(tmp.c_str(), path.c_str());
            }
        });
        int bad = 0;
        for (int i = 0; i < 20'000; ++i) {
            auto opened = io::open(path);
            // Successful openings and NotRegularFile refusals are both acceptable answers; any
            // other failure counts as bad.
            if (!opened && opened.error().reason != Reason::NotRegularFile) ++bad;
        }
        stop = true;
        swapper.join();
        ::_exit(bad == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A hang shows up here as death by SIGALRM.
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or died: signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(Sha256, AFileCutWhileHashedHasChanged) {
    TempDir dir;
    const auto path = dir / "cut.bin";
    fx::write_file(path, Bytes(3'000'000, 9));
    auto opened = io::open(path);
    ASSERT_TRUE(opened.has_value());
    // The status taken at opening still says 3,000,000 bytes, so hashing that length runs out at
    // 1,500,000.
    ASSERT_EQ(::truncate(path.c_str(), 1'500'000), 0);
    EXPECT_EQ(io::sha256(opened->fd.get(), opened->status.length).error(),
              (FileVerdict{Kind::Changed, std::nullopt, Reason::ChangedWhileRead}));
    // Bytes beyond the given length are never read.
    auto first = io::sha256(opened->fd.get(), 1000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->bytes, tessal_platform::sha256(std::string(1000, '\x09')));
}

TEST(HeadAt, ReadsAtMostSixteenBytes) {
    TempDir dir;
    const auto path = dir / "head.bin";
    Bytes bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    fx::write_file(path, bytes);
    auto opened = io::open(path);
    ASSERT_TRUE(opened.has_value());
    const int fd = opened->fd.get();
    auto head = io::head_at(fd, 20, 0);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(head->view().begin(), head->view().end()),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16));
    // At offset 15 of 20 bytes, min(5, 16) gives 5 bytes.
    EXPECT_EQ(io::head_at(fd, 20, 15)->size, 5u);
    EXPECT_EQ(io::head_at(fd, 20, 20)->size, 0u);
    // Offsets at or past the length give an empty head.
    EXPECT_EQ(io::head_at(fd, 20, 400)->size, 0u);
    // A length the file no longer has: the file changed.
    EXPECT_EQ(io::head_at(fd, 40, 18).error().reason, Reason::ChangedWhileRead);
}

TEST(StillUnchanged, NoticesEveryKindOfChange) {
    TempDir dir;
    const auto path = dir / "f.bin";
    fx::write_file(path, Bytes(64, 3));
    backdate(path);
    const FileVerdict changed{Kind::Changed, std::nullopt, Reason::ChangedWhileRead};
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // After opening, "longer" changes the length, "touched" sets the times to now, "replaced"
    // renames a different file of the same size and bytes over the path, and "removed" unlinks the
    // path so it no longer names the open file.
    const std::vector<Case> cases = {
        {"nothing", [] {}},
        {"longer", [&] { fx::write_file(path, Bytes(65, 3)); }},
        {"touched", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }},
        {"replaced", [&] {
             fx::write_file(dir / "other", Bytes(64, 3));
             backdate(dir / "other");
             std::filesystem::rename(dir / "other", path);
         }},
        {"removed", [&] { std::filesystem::remove(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh 64-byte file, so earlier cases leave nothing behind.
        fx::write_file(path, Bytes(64, 3));
        backdate(path);
        auto opened = io::open(path);
        ASSERT_TRUE(opened.has_value());
        c.change();
        auto same = io::still_unchanged(opened->fd.get(), path, opened->status);
        if (std::string_view(c.name) == "nothing")
            EXPECT_TRUE(same.has_value());
        else
            EXPECT_EQ(same.error(), changed);
    }
}

}  // namespace
}  // namespace tessal_store::sources::io_test
