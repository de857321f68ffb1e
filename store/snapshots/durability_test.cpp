// A process killed at any moment of committing blobs and saving manifests
// leaves nothing under a final name that is not whole, and what it did not
// finish can be done again. Renames are made durable by flushing their
// folders, blobs before the manifests that name them.
#include "store/snapshots/builder.hpp"
#include "store/snapshots/store.hpp"
#include "store/testing/snapshot_fixtures.hpp"
#include "tests/support/strace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace durability_test {

using namespace tessal_store::snapshots;
using namespace tessal_store::snapshots::testing;
namespace fs = std::filesystem;

namespace {

std::string blob_bytes(std::uint64_t seed, int i) {
    std::mt19937_64 rng(seed * 1000 + static_cast<std::uint64_t>(i));
    std::string bytes(static_cast<std::size_t>(rng() % (300 * 1024)), '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Commits `count` seeded blobs and, after each, saves a manifest naming every
// blob so far. Answers the ids saved.
std::vector<ManifestId> work(const fs::path& root, std::uint64_t seed, int count) {
    auto store = SnapshotStore::open(root);
    if (!store) throw std::runtime_error(store.error().text());
    SnapshotBuilder builder(VolumeRecord{"U", 1, "msdos", "CARD", false});
    std::vector<ManifestId> ids;
    for (int i = 0; i < count; ++i) {
        const std::string bytes = blob_bytes(seed, i);
        auto writer = store->blobs.writer();
        if (!writer) throw std::runtime_error(writer.error().text());
        // In two writes, so that a kill can fall between them.
        const std::size_t half = bytes.size() / 2;
        if (!writer->write(std::string_view(bytes).substr(0, half)) || !writer->write(std::string_view(bytes).substr(half)))
            throw std::runtime_error("write failed");
        auto blob = std::move(*writer).commit(Sha256::of(bytes));
        if (!blob) throw std::runtime_error(blob.error().text());
        builder.file("mg" + std::to_string(i) + ".wav", blob->size, blob->sha256);
        auto id = store->save(SnapshotBuilder(builder).seal(static_cast<std::uint64_t>(i)));
        if (!id) throw std::runtime_error(id.error().text());
        ids.push_back(*id);
    }
    return ids;
}

// Runs `body` in a child process and answers how it ended.
template <class Body>
int in_child(Body body, std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    if (kill_after) {
        std::this_thread::sleep_for(*kill_after);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// Everything under a final name is whole and every listed id loads.
void expect_only_whole_files(const fs::path& root) {
    for (const auto& folder : fs::directory_iterator(root / "blobs")) {
        ASSERT_TRUE(folder.is_directory()) << folder.path();
        for (const auto& blob : fs::directory_iterator(folder.path()))
            EXPECT_EQ(Sha256::of(read_file(blob.path())).to_hex(), blob.path().filename().string()) << blob.path();
    }
    auto store = SnapshotStore::open(root);
    ASSERT_TRUE(store);
    auto listed = store->list();
    ASSERT_TRUE(listed);
    for (const auto& id : *listed) {
        auto loaded = store->load(id);
        EXPECT_TRUE(loaded) << id << ": " << loaded.error().text();
    }
}

int steps_to_kill_at = 0;

void kill_at_step(std::string_view) {
    if (--steps_to_kill_at == 0) ::raise(SIGKILL);
}

}  // namespace

TEST(StoreDurability, AKillAtEveryStepLeavesOnlyWholeFiles) {
    constexpr int count = 3;
    // Each blob takes three steps (flushed, renamed, published) and each save three more.
    constexpr int steps = count * 6;
    for (int at = 1; at <= steps; ++at) {
        ScratchDir dir;
        const int status = in_child([&] {
            steps_to_kill_at = at;
            blobs::detail::step_hook = kill_at_step;
            work(dir.path(), 11, count);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << at << " status " << status;
        expect_only_whole_files(dir.path());
        // What was cut short is done again.
        const auto ids = work(dir.path(), 11, count);
        expect_only_whole_files(dir.path());
        EXPECT_EQ(SnapshotStore::open(dir.path())->list()->size(), ids.size());
    }
}

TEST(StoreDurability, AKillAtSeededMomentsLeavesOnlyWholeFiles) {
    ScratchDir dir;
    ASSERT_TRUE(SnapshotStore::open(dir.path()));  // a child may be killed before it opens the store
    std::mt19937 rng(20251215);
    for (int round = 0; round < 12; ++round) {
        const int status = in_child([&] { work(dir.path(), 12, 40); },
                                    std::chrono::microseconds(rng() % 60000));
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        expect_only_whole_files(dir.path());
    }
    const auto ids = work(dir.path(), 12, 40);
    expect_only_whole_files(dir.path());
    EXPECT_EQ(SnapshotStore::open(dir.path())->list()->size(), ids.size());
}

// Run twice: under strace, the test commits and saves in a child; the parent
// reads the trace.
TEST(StoreDurability, EveryRenameIsFollowedByAFlushOfItsFolder) {
    if (const char* traced = std::getenv("TESSAL_TRACED_STORE")) {
        work(traced, 13, 2);
        // A blob into a folder that exists already.
        auto store = SnapshotStore::open(traced);
        std::string bytes = blob_bytes(13, 0);
        bytes[0] ^= 1;
        for (int i = 0; i < 300; ++i) {
            bytes[1] = static_cast<char>(i);
            if (fs::exists(store->blobs.path_under(Sha256::of(bytes)).parent_path())) break;
        }
        auto writer = store->blobs.writer();
        ASSERT_TRUE(writer->write(bytes));
        ASSERT_TRUE(std::move(*writer).commit());
        return;
    }
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    ScratchDir dir;
    const fs::path root = dir.path() / "store";
    const fs::path log = dir.path() / "trace";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = "TESSAL_TRACED_STORE='" + root.string() + "' " +
                                tessal_testing::strace_command(
                                    "-f -qq -o '" + log.string() +
                                    "' -e trace=openat,close,mkdir,rename,renameat,renameat2,fsync,fdatasync "
                                    "/proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" +
                                    test->test_suite_name() + "." + test->name() + " >/dev/null 2>&1");
    ASSERT_EQ(std::system(command.c_str()), 0);

    // Events in order: renames by target, folder flushes by path, folders made.
    struct Event {
        enum { Rename, Flush, Mkdir } kind;
        fs::path path;
    };
    std::vector<Event> events;
    std::map<std::string, std::string> open_files;  // "pid fd" -> path
    const std::regex openat(R"re((\d+) +openat\(AT_FDCWD, "([^"]*)", [^)]*\) = (\d+))re");
    const std::regex close(R"re((\d+) +close\((\d+)\) += 0)re");
    const std::regex fsync(R"re((\d+) +f(?:data)?sync\((\d+)\) += 0)re");
    const std::regex rename(R"re((\d+) +rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)".*\) += 0)re");
    const std::regex mkdir(R"re((\d+) +mkdir\("([^"]*)", [^)]*\) += 0)re");
    std::ifstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, openat))
            open_files[m[1].str() + " " + m[3].str()] = m[2];
        else if (std::regex_search(line, m, close))
            open_files.erase(m[1].str() + " " + m[2].str());
        else if (std::regex_search(line, m, fsync))
            events.push_back({Event::Flush, open_files[m[1].str() + " " + m[2].str()]});
        else if (std::regex_search(line, m, rename))
            events.push_back({Event::Rename, fs::path(m[3].str())});
        else if (std::regex_search(line, m, mkdir))
            events.push_back({Event::Mkdir, fs::path(m[2].str())});
    }

    auto flushed_after = [&](std::size_t from, const fs::path& folder) -> std::optional<std::size_t> {
        for (std::size_t i = from + 1; i < events.size(); ++i)
            if (events[i].kind == Event::Flush && events[i].path == folder) return i;
        return std::nullopt;
    };
    int blob_renames = 0, manifest_renames = 0, folders_made = 0;
    std::optional<std::size_t> last_blob_folder_flush;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.kind == Event::Mkdir && e.path.parent_path() == root / "blobs") {
            ++folders_made;
            EXPECT_TRUE(flushed_after(i, root / "blobs")) << "new folder " << e.path;
        }
        if (e.kind != Event::Rename) continue;
        const auto flush = flushed_after(i, e.path.parent_path());
        ASSERT_TRUE(flush) << "rename to " << e.path << " is not followed by a flush of its folder";
        if (e.path.parent_path().parent_path() == root / "blobs") {
            ++blob_renames;
            last_blob_folder_flush = flush;
        } else {
            ASSERT_EQ(e.path.parent_path(), root / "manifests");
            ++manifest_renames;
            // The blobs this manifest names were made durable before it was renamed.
            ASSERT_TRUE(last_blob_folder_flush);
            EXPECT_LT(*last_blob_folder_flush, i);
        }
    }
    EXPECT_EQ(blob_renames, 3);
    EXPECT_EQ(manifest_renames, 2);
    EXPECT_GE(folders_made, 2);
}

}  // namespace durability_test
