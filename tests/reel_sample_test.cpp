// The sample reel through the real binary: its files made once in the folder
// TESSAL_SAMPLE_REEL names, read by sox and sha256sum, used again unchanged,
// remade when missing and never touched when they hold something else; the
// system calls of a write in their order. Every answer is validated against
// the published contract.
#include "reel_client.hpp"
#include "tests/support/strace.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace reel_sample_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;

// One expected sample file. The file name is `name` plus .wav, `duration` is compared with soxi -d
// output, and `sha256` with sha256sum of the written file.
struct Sound {
    const char* name;
    const char* duration;  // as soxi prints it
    const char* sha256;
};
// The eight files in the order the job reports them. Position i becomes source i + 1, and tests
// reach Wind Noise at index 3 and Chirps at index 7 by position.
const std::vector<Sound> sounds = {
    {"Glass Bells", "00:00:05.00", "04a3e7251872d53d3ad49a5dc7c4b55b17ed380aa68b0f36aaa67e685a86be2c"},
    {"Bowed Drone", "00:00:06.00", "c7aa3a6691cdc24ff8b0e5f7cf4c7ec5a38a41f49758744b60669c9a5075688f"},
    {"Plucked Wire", "00:00:04.00", "b16a3dd97fff2faa3647f60db929e7f84238f0b5f6095b1c6b5e2268eefadc79"},
    {"Wind Noise", "00:00:05.00", "1f3d9b3e39694038a6fd110666877cf8c6ee97865f8f1e2f1efe82afd5c0901b"},
    {"Pulse Train", "00:00:04.00", "7704d62e600e5be5ed24a4dd5a299d73ac1af451e13ef8268054911925d596cf"},
    {"Fifth Chord", "00:00:06.00", "463f1eb94cbfcaf0d43c27c8c5091582ea43cdfc4769ebee61aca2b932156051"},
    {"Low Sweep", "00:00:03.00", "eaf739a6cfe2136f1b79db87d796d09bf9829ea1841e31e81e82e7c7fec16976"},
    {"Chirps", "00:00:04.00", "26f1be5b34f47e032cf81053acd2bb891b965f2572aa41cc27a752c9892ba262"},
};

std::string wav(const Sound& s) { return std::string(s.name) + ".wav"; }

// A file's outcome when it is added as a source with one splice. `known` is true when the reel
// already had that source.
Json added(std::uint32_t source, bool known) {
    return {{"outcome", "added"}, {"source", source}, {"splices", 1}, {"already_known", known}};
}
Json refused(const std::string& reason) { return {{"outcome", "refused"}, {"reason", reason}}; }

// An entry's identity as inode and modification time in seconds and nanoseconds. A rewrite changes
// the time and a replacement the inode, so equal looks show that an entry was left alone.
struct Look {
    ino_t inode;
    std::int64_t seconds, nanoseconds;
    bool operator==(const Look&) const = default;
};
// Maps each entry name in the folder to its look. lstat describes a link itself rather than its
// target, so a link swapped for a file shows up.
std::map<std::string, Look> looks(const fs::path& folder) {
    std::map<std::string, Look> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        struct stat st{};
        ::lstat(e.path().c_str(), &st);
        out[e.path().filename()] = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    return out;
}

// Each test gets its own temporary folder, and the variable is set before any client, and so any
// host, is made.
class ReelSample : public ::testing::Test {
protected:
    // Every client runs a host with TESSAL_SAMPLE_REEL set to the test's folder.
    ReelSample() { ::setenv("TESSAL_SAMPLE_REEL", dir.path().c_str(), 1); }
    // Unset so that later tests in the same process do not inherit the folder.
    ~ReelSample() override { ::unsetenv("TESSAL_SAMPLE_REEL"); }

    // The files live in this subfolder of the folder the variable names, not in that folder
    // itself. Tests place a file, a link or a FIFO here to see what the host refuses.
    fs::path folder() const { return dir.path() / "tessal-sample-reel-1"; }

    // Runs `reel.sample` to its end; the finished job.
    static Json run(ReelClient& client) {
        // reel.sample takes no members and must start one job of eight files. If `job` is missing,
        // value() falls back to 0 and the expectations above report the failure.
        const auto started = client.result({{"op", "reel.sample"}})["outcome"];
        EXPECT_EQ(started["outcome"], "started") << started.dump();
        EXPECT_EQ(started["files"], 8);
        return client.wait(started.value("job", 0u));
    }
    // An empty string from contract_failures means every answer this client received matched the
    // contract.
    static void valid(const ReelClient& client) { EXPECT_EQ(client.contract_failures(), ""); }

    TempFolder dir;
};

// A new client starts a host with an empty reel, so the second run again numbers its sources 1 to
// 8 as new. The third run goes into a reel that already holds them.
TEST_F(ReelSample, AFirstRunMakesEightFilesThatSoxReadsAndASecondWritesNothing) {
    ReelClient first;
    const auto done = run(first);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    ASSERT_EQ(done["files"].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(done["files"][i]["name"], wav(sounds[i]));
        EXPECT_EQ(done["files"][i]["outcome"], added(static_cast<std::uint32_t>(i + 1), false));
        const std::string path = folder() / wav(sounds[i]);
        EXPECT_EQ(tessal_test::sha256sum(path), sounds[i].sha256) << path;
        // Each file must be 48 kHz stereo 32-bit float, as soxi reads it, with the listed
        // duration.
        EXPECT_EQ(tessal_test::shell("soxi -r '" + path + "'"), "48000\n");
        EXPECT_EQ(tessal_test::shell("soxi -c '" + path + "'"), "2\n");
        EXPECT_EQ(tessal_test::shell("soxi -b '" + path + "' 2>/dev/null"), "32\n");
        EXPECT_EQ(tessal_test::shell("soxi -e '" + path + "' 2>/dev/null"), "Floating Point PCM\n");
        EXPECT_EQ(tessal_test::shell("soxi -d '" + path + "' 2>/dev/null"), std::string(sounds[i].duration) + "\n");
    }
    EXPECT_EQ(done["reel"]["splices"], 8);
    EXPECT_EQ(done["reel"]["undo"], 0);
    EXPECT_EQ(first.splices()["total"], 8);
    // A run into an empty reel is where its history starts.
    const auto undo = first.result({{"op", "reel.undo"}, {"at", first.at()}})["outcome"];
    // The first run went into an empty reel, so there is no step before it to undo.
    EXPECT_EQ(undo["reason"]["code"], "nothing_to_undo") << undo.dump();
    valid(first);

    const auto before = looks(folder());
    ReelClient second;
    const auto again = run(second);
    ASSERT_EQ(again["state"], "finished") << again.dump();
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(again["files"][i]["outcome"], added(static_cast<std::uint32_t>(i + 1), false));
    // Same inodes and times after the second run, so the files already there were used again
    // without being rewritten.
    EXPECT_EQ(looks(folder()), before);
    // Into a reel with splices, the eight come as one step.
    const auto third = run(second);
    EXPECT_EQ(third["files"][0]["outcome"], added(1, true));
    EXPECT_EQ(third["reel"]["splices"], 16);
    const auto undone = second.result({{"op", "reel.undo"}, {"at", second.at()}})["outcome"];
    EXPECT_EQ(undone["reel"]["splices"], 8) << undone.dump();
    EXPECT_EQ(looks(folder()), before);
    valid(second);
}

TEST_F(ReelSample, AMissingFileIsRemadeAloneAndOtherContentIsLeftAlone) {
    {
        ReelClient client;
        ASSERT_EQ(run(client)["state"], "finished");
    }
    // Wind Noise is index 3 in `sounds`, and the hash check below uses that entry.
    const fs::path wind = folder() / "Wind Noise.wav";
    fs::remove(wind);
    const auto before = looks(folder());
    ReelClient client;
    const auto remade = run(client);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(remade["files"][i]["outcome"], added(static_cast<std::uint32_t>(i + 1), false));
    const auto after = looks(folder());
    // Iterates over the entries from before the run, which lack the deleted file, so only the
    // other seven are required to be untouched.
    for (const auto& [name, look] : before) EXPECT_EQ(after.at(name), look) << name;
    EXPECT_EQ(tessal_test::sha256sum(wind), sounds[3].sha256);

    // Other bytes, then a link to the right bytes: both left alone.
    fs::copy_file(wind, dir.path() / "copy.wav");
    fs::remove(wind);
    std::ofstream(wind) << "not the sound";
    // In round 0 the name holds other bytes. Round 1 runs with a symlink to a copy of the right
    // bytes. Both are refused other_bytes, nothing in the folder changes, and Pulse Train is still
    // reported known.
    for (int round = 0; round < 2; ++round) {
        const auto untouched = looks(folder());
        const auto done = run(client);
        ASSERT_EQ(done["files"].size(), 8u);
        EXPECT_EQ(done["files"][3], Json({{"name", "Wind Noise.wav"}, {"outcome", refused("other_bytes")}}));
        EXPECT_EQ(done["files"][4]["outcome"], added(5, true));
        EXPECT_EQ(looks(folder()), untouched);
        fs::remove(wind);
        fs::create_symlink(dir.path() / "copy.wav", wind);
    }
    valid(client);
}

TEST_F(ReelSample, AFolderThatIsAFileOrALinkMakesNothing) {
    // The subfolder's name is taken by a plain file, so no file can be made and no splice is
    // added.
    std::ofstream(folder()) << "a plain file";
    ReelClient client;
    auto done = run(client);
    ASSERT_EQ(done["files"].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(done["files"][i], Json({{"name", wav(sounds[i])}, {"outcome", refused("not_made")}}));
    EXPECT_EQ(done["reel"]["splices"], 0);

    fs::remove(folder());
    fs::create_directory(dir.path() / "real");
    // The name is now a link to a real directory. Nothing is made, and nothing is written through
    // the link into its target.
    fs::create_symlink(dir.path() / "real", folder());
    done = run(client);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(done["files"][i]["outcome"], refused("not_made"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
    valid(client);
}

TEST_F(ReelSample, AFifoAtAFilesNameIsLeftAloneWithoutWaiting) {
    fs::create_directories(folder());
    // A FIFO at the last file's name. Opening it for reading could wait for a writer, yet the job
    // must finish with only that file refused and seven splices.
    ASSERT_EQ(::mkfifo((folder() / "Chirps.wav").c_str(), 0600), 0);
    ReelClient client;
    const auto done = run(client);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    EXPECT_EQ(done["files"][7]["outcome"], refused("other_bytes"));
    EXPECT_EQ(done["reel"]["splices"], 7);
    valid(client);
}

TEST_F(ReelSample, ACancelRightAfterTheStartKeepsTheFilesAndAddsNothing) {
    ReelClient client;
    const auto started = client.result({{"op", "reel.sample"}})["outcome"];
    // The cancel is sent straight after the start. The job ends cancelled and the reel stays
    // empty, but all eight files are still on disk.
    const auto cancel = client.result({{"op", "reel.cancel"}, {"job", started["job"]}});
    EXPECT_EQ(cancel["cancelled"], true);
    EXPECT_EQ(client.wait(started["job"])["state"], "cancelled");
    EXPECT_EQ(client.state()["splices"], 0);
    for (const auto& s : sounds) EXPECT_TRUE(fs::exists(folder() / wav(s))) << s.name;
    valid(client);
}

TEST_F(ReelSample, WithoutAUsableFolderTheRequestIsUnavailable) {
    // An empty value, a relative path, a path under /Volumes and an unset variable each make
    // reel.sample refused as unavailable. A new client per value starts a host with the changed
    // environment.
    for (const char* value : std::initializer_list<const char*>{"", "relative/folder", "/Volumes/Card", nullptr}) {
        if (value != nullptr)
            ::setenv("TESSAL_SAMPLE_REEL", value, 1);
        else
            ::unsetenv("TESSAL_SAMPLE_REEL");
        ReelClient client;
        const auto refusal = client.refusal({{"op", "reel.sample"}});
        EXPECT_EQ(refusal["code"], "unavailable") << (value ? value : "(unset)");
        valid(client);
    }
}

// Each file is created new under a hidden name, written, flushed, linked to its
// final name, its temporary name removed, and the folder flushed.
TEST_F(ReelSample, AWriteIsCreateWriteFlushLinkUnlinkAndFolderFlush) {
    // One log per thread (-ff), so that no other thread's calls interleave.
    const std::string log = dir / "strace.log";
    {
        // Traces only the file calls that the write sequence uses, with one log per thread named
        // log.<tid>. The client's scope ends before the logs are read, so the host has exited.
        ReelClient client(tessal_testing::strace(
            {"-ff", "-qq", "-o", log, "-e", "trace=openat,write,fsync,fdatasync,link,linkat,unlink,unlinkat,rename,renameat2"}));
        ASSERT_EQ(run(client)["state"], "finished");
    }
    std::vector<std::string> calls;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // Takes the log of the thread whose lines mention a temporary name. If more than one log
        // does, the last one iterated wins.
        if (!e.path().filename().string().starts_with("strace.log.")) continue;
        std::ifstream in(e.path());
        std::vector<std::string> lines;
        bool worker = false;
        for (std::string line; std::getline(in, line);) {
            worker = worker || line.find("tessal-tmp-") != std::string::npos;
            lines.push_back(line);
        }
        if (worker) calls = std::move(lines);
    }
    const std::string f = folder().string();
    // The temporary name ends in -<digits>-0 after .tessal-tmp.
    const std::string pid_part = R"(\.tessal-tmp-\d+-0)";
    for (const auto& s : sounds) {
        const std::string name = wav(s);
        // Paths are escaped for every regex metacharacter, such as the dots, before they are used
        // in a pattern. The temporary file is a hidden name in the same folder as its final name.
        const std::string tmp = std::regex_replace(f + "/." + name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + pid_part;
        const std::string fin = std::regex_replace(f + "/" + name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        const std::string dirx = std::regex_replace(f, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        // The write step needs one write starting with RIFF that returns the whole file size, so
        // each file must be written in a single call.
        const std::vector<std::regex> expected = {
            std::regex("openat\\(AT_FDCWD, \"" + tmp + "\", O_WRONLY\\|O_CREAT\\|O_EXCL.*\\) = (\\d+)"),
            std::regex("write\\((\\d+), \"RIFF.*= " + std::to_string(fs::file_size(folder() / name))),
            std::regex("fsync\\((\\d+)\\) += 0"),
            std::regex("link\\(\"" + tmp + "\", \"" + fin + "\"\\) += 0"),
            std::regex("unlink\\(\"" + tmp + "\"\\) += 0"),
            std::regex("openat\\(AT_FDCWD, \"" + dirx + "\", O_RDONLY\\|O_CLOEXEC\\|O_DIRECTORY\\) = (\\d+)"),
            std::regex("fsync\\((\\d+)\\) += 0"),
        };
        // The seven calls follow one another, with nothing between them.
        std::size_t at = 0;
        while (at < calls.size() && !std::regex_search(calls[at], expected[0])) ++at;
        // Stops this test if a file was never created under its temporary name. Each of the seven
        // steps is then required on consecutive lines from there.
        ASSERT_LT(at, calls.size()) << "no creation of " << name;
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_TRUE(at + k < calls.size() && std::regex_search(calls[at + k], expected[k]))
                << name << " step " << k << ": " << (at + k < calls.size() ? calls[at + k] : "(end)");
    }
}

}  // namespace

}  // namespace reel_sample_test
