// The project document under faults, through the real binary: a tick on an
// unchanged document seen by strace, the host killed at seeded moments while
// it saves and autosaves, and ENOSPC injected into its fsync calls.
#include "project_client.hpp"

#include "store/projects/open.hpp"
#include "tests/support/strace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace project_faults_test {

namespace {

namespace fs = std::filesystem;
namespace projects = tessal_store::projects;
using tessal_test::Json;
using tessal_test::ProjectClient;
using tessal_test::TempFolder;

std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One traced call of a strace log written with -f: its thread and its text.
struct Call {
    long tid = 0;
    std::string text;
};
std::vector<Call> calls_in(const fs::path& log, const std::string& name) {
    std::vector<Call> out;
    for (const auto& line : lines_of(log)) {
        std::istringstream in(line);
        Call c;
        // strace pads the thread id to five columns, so short ids come with more spaces.
        in >> c.tid >> std::ws;
        std::getline(in, c.text);
        if (c.text.starts_with(name + "(")) out.push_back(c);
    }
    return out;
}

// The position (from 1) among its own thread's calls of the first call whose
// text holds `needle`, skipping `skip` such calls; with that thread. The
// injection of strace counts each thread's calls on their own.
std::pair<long, int> position_of(const std::vector<Call>& calls, const std::string& needle, int skip = 0) {
    std::map<long, int> seen;
    for (const auto& c : calls) {
        const int n = ++seen[c.tid];
        if (c.text.find(needle) != std::string::npos && skip-- == 0) return {c.tid, n};
    }
    return {0, 0};
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sound(const TempFolder& folder, const std::string& name) {
    return tessal_test::sox_file(folder, name, "-r 48000 -c 2 -b 16", "synth 0.3 sine 440");
}

std::vector<std::string> partials_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : tessal_test::names_in(folder))
        if (name.find(".tessal-partial-") != std::string::npos) out.push_back(name);
    return out;
}

}  // namespace

TEST(ProjectFaults, AnUnchangedDocumentsTicksTouchNoFile) {
    TempFolder folder;
    ProjectClient client((folder.path() / "untitled").string());
    ASSERT_EQ(client.import({sound(folder, "a.wav")})["state"], "finished");
    client.autosaved();

    // Watch every thread of the host over two ticks and more.
    const auto log = folder.path() / "ticks.log";
    const std::string pid = std::to_string(client.host().pid());
    std::vector<std::string> args = {"/usr/bin/strace", "-f", "-p", pid, "-o", log.string(),
                                     "-e", "trace=%file,%desc,clock_nanosleep,rename,unlink,fsync,fdatasync"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t tracer = 0;
    ASSERT_EQ(posix_spawn(&tracer, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(11'500));
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);

    int sleeps = 0;
    std::vector<std::string> touched;
    const std::regex file_call(R"(\b(open|openat|creat|rename|renameat2?|unlink|unlinkat|mkdir|mkdirat|fsync|)"
                               R"(fdatasync|ftruncate|truncate|pwrite64|flock|linkat|symlinkat)\()");
    for (const auto& line : lines_of(log)) {
        if (line.find("clock_nanosleep(") != std::string::npos) ++sleeps;
        if (std::regex_search(line, file_call)) touched.push_back(line);
    }
    EXPECT_GE(sleeps, 2) << "the autosave thread did not tick while traced";
    EXPECT_TRUE(touched.empty()) << touched.front();
    EXPECT_EQ(client.contract_failures(), "");
}

TEST(ProjectFaults, AKilledHostLeavesTheLastSaveAndAtMostOneNewerCompleteAutosave) {
    const std::uint64_t seed = 20261216;
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        TempFolder folder;
        const fs::path project = folder.path() / "Set.tessal";
        std::uint64_t acknowledged = 0;
        {
            ProjectClient client(std::nullopt);
            ASSERT_EQ(client.import({sound(folder, "a.wav"), sound(folder, "b.wav")})["state"], "finished");
            ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", project.string()}}).find("\"saved\""),
                      std::string::npos);
            acknowledged = 1;
            // Edits, some of them saved, for a seeded time; then a save and a kill in its midst.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300 + rng() % 6'000);
            while (std::chrono::steady_clock::now() < until) {
                client.edit();
                if (rng() % 2 == 0) {
                    auto saved = client.parsed({{"op", "project.save"}});
                    ASSERT_EQ(saved["outcome"]["outcome"], "saved") << saved.dump();
                    acknowledged = saved["outcome"]["revision"];
                }
            }
            client.edit();
            client.host().send(tessal_test::request("last", R"({"op":"project.save"})"));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3'000));
            ::kill(client.host().pid(), SIGKILL);
            client.host().finish();
        }
        // Read back through the store: the saved revision, and an autosave only
        // when complete; no file of the folder unreadable.
        auto judged = projects::open::judge(project);
        ASSERT_TRUE(judged) << judged.error().debug();
        EXPECT_GE(judged->saved.revision, acknowledged);
        EXPECT_LE(judged->saved.revision, acknowledged + 1);
        if (judged->autosave) {
            ASSERT_TRUE(judged->autosave->manifest) << judged->autosave->manifest.error().debug();
        }
        EXPECT_FALSE(judged->discarded);
        auto opened = projects::ProjectSession::open_judged(project, *std::make_unique<projects::Unobserved>());
        ASSERT_TRUE(opened) << opened.error().debug();
    }
}

TEST(ProjectFaults, ASaveWhoseFlushFailsChangesNothing) {
    TempFolder folder;
    const auto a = sound(folder, "a.wav");
    const auto run = [&](const fs::path& project, const std::vector<std::string>& strace) {
        ProjectClient client(std::nullopt, strace);
        EXPECT_EQ(client.import({a})["state"], "finished");
        EXPECT_NE(client.result({{"op", "project.save_as"}, {"folder", project.string()}}).find("\"saved\""),
                  std::string::npos);
        const std::string before = read_file(project / "project.json");
        const std::string answer = client.result({{"op", "project.save"}});
        const std::string after = read_file(project / "project.json");
        const std::string again = client.result({{"op", "project.save"}});
        EXPECT_EQ(client.contract_failures(), "");
        client.host().finish();
        return std::tuple{answer, before == after, again};
    };
    // A dry run finds the save's flush of its partial among the main thread's calls.
    const auto dry_log = folder.path() / "dry.log";
    run(folder.path() / "Dry", tessal_testing::strace({"-f", "-y", "-e", "trace=fsync", "-o", dry_log.string()}));
    const auto [tid, n] = position_of(calls_in(dry_log, "fsync"), ".project.json.tessal-partial-", 1);
    ASSERT_GT(n, 0) << read_file(dry_log);

    const auto [answer, unchanged, again] =
        run(folder.path() / "Wet", tessal_testing::strace({"-f", "-o", "/dev/null", "-e",
                                                         "inject=fsync:error=ENOSPC:when=" + std::to_string(n)}));
    EXPECT_EQ(answer, R"({"op":"project.save","outcome":{"outcome":"refused","reason":{"code":"disk","stage":"sync"}}})");
    EXPECT_TRUE(unchanged);
    EXPECT_TRUE(partials_in(folder.path() / "Wet").empty());
    // With room again, the next save is written.
    EXPECT_EQ(again, R"({"op":"project.save","outcome":{"outcome":"saved","name":"Wet","revision":2,"left_autosave":false}})");
}

TEST(ProjectFaults, AnAutosaveWhoseFlushFailsShowsFailedAndRecovers) {
    TempFolder folder;
    const auto a = sound(folder, "a.wav");
    const auto dry_log = folder.path() / "dry.log";
    {
        ProjectClient client((folder.path() / "dry").string(),
                             tessal_testing::strace({"-f", "-y", "-e", "trace=fsync", "-o", dry_log.string()}));
        ASSERT_EQ(client.import({a})["state"], "finished");
        client.autosaved();
        client.host().finish();
    }
    const auto [tid, n] = position_of(calls_in(dry_log, "fsync"), ".autosave.json.tessal-partial-");
    ASSERT_GT(n, 0) << read_file(dry_log);

    ProjectClient client((folder.path() / "wet").string(),
                         tessal_testing::strace({"-f", "-o", "/dev/null", "-e",
                                                 "inject=fsync:error=ENOSPC:when=" + std::to_string(n)}));
    ASSERT_EQ(client.import({a})["state"], "finished");
    const auto failed = client.poll([](const Json& s) { return s["autosave"]["autosave"] != "none"; });
    EXPECT_EQ(failed["autosave"], Json({{"autosave", "failed"}, {"reason", {{"code", "disk"}, {"stage", "sync"}}}}));
    EXPECT_FALSE(fs::exists(folder.path() / "wet" / "autosave.json"));
    EXPECT_TRUE(partials_in(folder.path() / "wet").empty());
    // The next attempt, a backed-off tick later, finds room.
    EXPECT_EQ(client.autosaved(), 2u);
    EXPECT_EQ(client.contract_failures(), "");
    client.host().finish();
}

}  // namespace project_faults_test
