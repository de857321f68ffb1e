// The project document through the real binary: a fresh host, the untitled
// reel autosaved into the folder TESSAL_UNTITLED_REEL names and saved as a
// project, places refused, new documents, source pages, and what a quit, a
// clean end of input or a kill leaves for the next host. Answers are compared
// as the bytes the host wrote and validated against the published contract.
#include "project_client.hpp"

#include "store/projects/manifest.hpp"
#include "store/projects/open.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace project_document_test {

namespace {

namespace fs = std::filesystem;
namespace projects = tessal_store::projects;
using tessal_test::Json;
using tessal_test::names_in;
using tessal_test::ProjectClient;
using tessal_test::TempFolder;

// The sources object of a document that lists no source. It is spliced between literal pieces so
// that whole project.state frames can still be compared byte for byte with what the host wrote.
const std::string zero_counts = R"({"sources":0,"unchanged":0,"newer":0,"changed":0,"unavailable":0})";

// Reads in binary mode so that manifests and lock-holder files are compared exactly as stored. The
// same helper also reads the /proc status files in StalledLocks::attached.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The autosave state of a host whose untitled folder another host holds.
Json held_by(pid_t holder) {
    // Built as Json rather than as text, so callers compare it with Json equality against a parsed
    // autosave state. Key order in the host's bytes does not matter there.
    return Json({{"autosave", "failed"}, {"reason", {{"code", "open_elsewhere"}, {"pid", holder}}}});
}

// strace attached to every thread of a running host, holding each of its
// flock calls for `stall` before it returns: a lock such a call takes is kept
// that long. Detached when it goes.
class StalledLocks {
public:
    // Runs strace with -f and -p so it follows every thread of the host, and traces only flock.
    // The delay_exit value is in microseconds, so the seconds are multiplied by 1'000'000: a 20 s
    // stall becomes 20000000. The trace goes to `log`.
    StalledLocks(pid_t host, std::chrono::seconds stall, const fs::path& log) : host_(host) {
        std::vector<std::string> args = {"/usr/bin/strace", "-f", "-p", std::to_string(host), "-o", log.string(),
                                         "-e", "trace=flock", "-e",
                                         "inject=flock:delay_exit=" + std::to_string(stall.count() * 1'000'000)};
        // The char pointers point into `args`, which outlives the spawn call below.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn, unlike posix_spawnp, does no PATH search, so the absolute path is required.
        // On failure tracer_ is set to 0, which attached() and the destructor read as "no tracer".
        if (posix_spawn(&tracer_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) tracer_ = 0;
    }
    // SIGINT makes strace detach from the host, which keeps running untraced. waitpid then reaps
    // strace so no zombie is left behind.
    ~StalledLocks() {
        if (tracer_ == 0) return;
        ::kill(tracer_, SIGINT);
        ::waitpid(tracer_, nullptr, 0);
    }
    // Copying is deleted so that exactly one object signals and reaps the tracer's pid.
    StalledLocks(const StalledLocks&) = delete;
    StalledLocks& operator=(const StalledLocks&) = delete;

    // Waits until every thread of the host is traced; whether they are.
    bool attached() const {
        // Returns false at once when no tracer was spawned. Otherwise it polls every 20 ms for up
        // to 20 s until each thread listed under /proc/<host>/task shows the tracer in its
        // TracerPid line, for example "TracerPid:\t4711\n" for tracer 4711.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tracer_ != 0 && std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            // This is the throwing overload of directory_iterator. If the host has already gone,
            // the test fails with a filesystem_error instead of the function returning false.
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(host_) + "/task")) {
                const std::string status = read_file(task.path() / "status");
                all = all && status.find("TracerPid:\t" + std::to_string(tracer_) + "\n") != std::string::npos;
            }
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t host_;
    pid_t tracer_ = 0;
};

// Each test gets its own TempFolder, holding sound files, untitled folders and saved projects
// alike. The folders are fresh per test, so no host sees another test's locks or autosaves.
class ProjectThroughHost : public ::testing::Test {
protected:
    // Writes a 48 kHz, stereo, 16-bit, 440 Hz sine of the given length into the test folder and
    // returns what sox_file returns, which the tests pass to reel.import as a file.
    std::string sound(const std::string& name, const std::string& seconds = "0.5") {
        return tessal_test::sox_file(folder, name, "-r 48000 -c 2 -b 16", "synth " + seconds + " sine 440");
    }
    // Ends the host by closing its input; its exit status.
    int quit(ProjectClient& client) {
        EXPECT_EQ(client.contract_failures(), "");
        return client.host().finish().status;
    }

    TempFolder folder;
};

}  // namespace

// Runs without TESSAL_UNTITLED_REEL. Job 4242 was never started, so project.job reports it as
// unknown and project.cancel reports nothing cancelled.
TEST_F(ProjectThroughHost, AFreshHostShowsTheEmptyUntitledReel) {
    ProjectClient client(std::nullopt);
    EXPECT_EQ(client.result({{"op", "project.state"}}),
              R"({"op":"project.state","project":{"document":{"document":"untitled","unsaved":false},"sources":)" +
                  zero_counts + R"(,"autosave":{"autosave":"none"},"job":0,"exporting":false}})");
    EXPECT_EQ(client.result({{"op", "project.save"}}),
              R"({"op":"project.save","outcome":{"outcome":"refused","reason":{"code":"untitled"}}})");
    EXPECT_EQ(client.result({{"op", "project.job"}, {"job", 4242}}), R"({"op":"project.job","state":{"state":"unknown"}})");
    EXPECT_EQ(client.result({{"op", "project.cancel"}, {"job", 4242}}), R"({"op":"project.cancel","cancelled":false})");
    // A refused read carries the frame's own words, never the reader's.
    const std::string fixed =
        R"({"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"})";
    // Each of these three shapes matches no operation the host accepts. All three therefore get
    // the same detail, unchanged by which field was wrong.
    EXPECT_EQ(client.refusal({{"op", "project.save"}, {"folder", "/a"}}), fixed);
    EXPECT_EQ(client.refusal({{"op", "project.sources"}, {"start", 0}}), fixed);
    EXPECT_EQ(client.refusal({{"op", "project.reel"}, {"change", {{"change", "Choose"}}}}), fixed);
    EXPECT_EQ(client.result({{"op", "project.recover"}, {"choice", "recover"}}),
              R"({"op":"project.recover","outcome":{"outcome":"refused","reason":{"code":"no_recovery"}}})");
    EXPECT_EQ(quit(client), 0);
}

TEST_F(ProjectThroughHost, TheUntitledReelIsAutosavedThenSavedAsAProject) {
    const fs::path untitled = folder.path() / "Tessal Untitled";
    ProjectClient client(untitled.string());
    ASSERT_EQ(client.import({sound("a.wav")})["state"], "finished");
    // The autosave state is polled until it reads autosaved. The revision it reports after the
    // import is 2.
    EXPECT_EQ(client.autosaved(), 2u);
    // Exactly these three files are expected, so a leftover temporary or an extra file fails the
    // test.
    EXPECT_EQ(names_in(untitled), (std::vector<std::string>{"autosave.json", "project.json", "tessal.lock"}));
    auto kept = projects::open::read_project(untitled);
    ASSERT_TRUE(kept);
    // Read back through the store, project.json holds neither a reel nor a source. What the import
    // added is found only in autosave.json.
    EXPECT_TRUE(kept->project.reels().empty());
    EXPECT_EQ(kept->project.sources().source_count(), 0u);

    const fs::path take = folder.path() / "Take.tessal";
    // save_as reports revision 1 for the new folder. The untitled folder is then gone, and the
    // document state counts the imported source.
    EXPECT_EQ(client.result({{"op", "project.save_as"}, {"folder", take.string()}}),
              R"({"op":"project.save_as","outcome":{"outcome":"saved","name":"Take","revision":1,"left_autosave":false}})");
    EXPECT_FALSE(fs::exists(untitled));
    EXPECT_EQ(client.result({{"op", "project.state"}}),
              R"({"op":"project.state","project":{"document":{"document":"project","name":"Take","unsaved":false,"saved":1,"autosaved":0},)"
              R"("sources":{"sources":1,"unchanged":0,"newer":0,"changed":0,"unavailable":0},"autosave":{"autosave":"none"},"job":0,"exporting":false}})");

    // The edit after the save autosaves into the project folder as revision 2. The following save
    // then reports revision 3, and the state returns to autosaved 0 with no autosave shown.
    EXPECT_EQ(client.edit()["outcome"], "applied");
    EXPECT_EQ(client.autosaved(), 2u);
    EXPECT_EQ(client.state()["document"]["autosaved"], 2);
    EXPECT_TRUE(fs::exists(take / "autosave.json"));
    EXPECT_EQ(client.result({{"op", "project.save"}}),
              R"({"op":"project.save","outcome":{"outcome":"saved","name":"Take","revision":3,"left_autosave":false}})");
    EXPECT_EQ(client.result({{"op", "project.state"}}),
              R"({"op":"project.state","project":{"document":{"document":"project","name":"Take","unsaved":false,"saved":3,"autosaved":0},)"
              R"("sources":{"sources":1,"unchanged":0,"newer":0,"changed":0,"unavailable":0},"autosave":{"autosave":"none"},"job":0,"exporting":false}})");
    EXPECT_EQ(quit(client), 0);
    // After a clean quit the lock file is left in place but empty.
    EXPECT_EQ(fs::file_size(take / "tessal.lock"), 0u);
}

// Every place tried here is the untitled folder itself, a case variant of it, somewhere under it,
// or reached through a symlink to it. A nested path that does not exist yet is refused as well.
TEST_F(ProjectThroughHost, TheUntitledFolderIsNoPlaceToSaveButItsSiblingsAre) {
    const fs::path untitled = folder.path() / "Untitled";
    fs::create_directories(untitled / "inside");
    fs::create_symlink(untitled, folder.path() / "link");
    ProjectClient client(untitled.string());
    const std::string profile =
        R"({"op":"project.save_as","outcome":{"outcome":"refused","reason":{"code":"profile_folder"}}})";
    for (const fs::path& place : {untitled, folder.path() / "UNTITLED", untitled / "inside", untitled / "new" / "Set",
                                 folder.path() / "link", folder.path() / "link" / "Set"})
        EXPECT_EQ(client.result({{"op", "project.save_as"}, {"folder", place.string()}}), profile) << place;
    // Untitled2 shares its name's prefix with the untitled folder, yet it is saved. A shared
    // prefix alone is therefore not what gets a place refused.
    EXPECT_EQ(client.result({{"op", "project.save_as"}, {"folder", (folder.path() / "Untitled2").string()}}),
              R"({"op":"project.save_as","outcome":{"outcome":"saved","name":"Untitled2","revision":1,"left_autosave":false}})");
    EXPECT_EQ(quit(client), 0);
}

// With discard_autosave, the autosave stays in the folder renamed to discarded-autosave.json.
TEST_F(ProjectThroughHost, NewSetsTheAutosaveAsideOrKeepsItWithTheLastEdit) {
    ProjectClient client(std::nullopt);
    ASSERT_EQ(client.import({sound("a.wav")})["state"], "finished");
    const fs::path one = folder.path() / "One";
    ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", one.string()}}).find("\"saved\""), std::string::npos);
    client.edit();
    client.autosaved();
    EXPECT_EQ(client.result({{"op", "project.new"}, {"keep", "discard_autosave"}}),
              R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":false}})");
    EXPECT_EQ(names_in(one), (std::vector<std::string>{"discarded-autosave.json", "project.json", "tessal.lock"}));
    EXPECT_EQ(fs::file_size(one / "tessal.lock"), 0u);

    // Edited and closed at once: the autosave holds that edit.
    ASSERT_EQ(client.import({sound("b.wav")})["state"], "finished");
    const fs::path two = folder.path() / "Two";
    ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", two.string()}}).find("\"saved\""), std::string::npos);
    client.edit();
    // The revision is read straight after the edit, without waiting for autosaved(). project.new
    // with keep_autosave must therefore write that edit itself.
    const auto at = client.parsed({{"op", "reel.state"}})["reel"]["at"];
    EXPECT_EQ(client.result({{"op", "project.new"}, {"keep", "keep_autosave"}}),
              R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":false}})");
    auto autosave = projects::decode_manifest(read_file(two / "autosave.json"), two);
    ASSERT_TRUE(autosave);
    EXPECT_EQ(autosave->project.reels().front().revision().revision().get(), at["revision"].get<std::uint64_t>());
    EXPECT_EQ(fs::file_size(two / "tessal.lock"), 0u);
    EXPECT_EQ(client.state()["document"], Json({{"document", "untitled"}, {"unsaved", false}}));
    EXPECT_EQ(quit(client), 0);
}

// The source file sits two folders deep and has quotes in its name. Its row names only the file,
// with the quotes escaped in the JSON.
TEST_F(ProjectThroughHost, SourcePagesNameFilesAndRefuseCountsOutOfBounds) {
    ProjectClient client(std::nullopt);
    fs::create_directories(folder.path() / "deep" / "er");
    const auto file = tessal_test::sox_file(folder, "deep/er/kick \"1\".wav", "-r 48000 -c 2 -b 16", "synth 0.2 sine 80");
    ASSERT_EQ(client.import({file, sound("b.wav")})["state"], "finished");
    const std::string detail = R"({"code":"invalid_operation","detail":"count must be 1 to 128"})";
    // Both 0 and 129 fall outside 1..128 and get the same detail. The next request uses the upper
    // bound 128 exactly.
    EXPECT_EQ(client.refusal({{"op", "project.sources"}, {"start", 0}, {"count", 0}}), detail);
    EXPECT_EQ(client.refusal({{"op", "project.sources"}, {"start", 0}, {"count", 129}}), detail);
    EXPECT_EQ(client.result({{"op", "project.sources"}, {"start", 0}, {"count", 128}}),
              R"({"op":"project.sources","total":2,"start":0,"rows":[)"
              R"({"source":1,"name":"kick \"1\".wav","storage":"referenced","check":"unchecked","found":0,"found_name":""},)"
              R"({"source":2,"name":"b.wav","storage":"referenced","check":"unchecked","found":0,"found_name":""}]})");
    // A start equal to the total of 2 is not refused; it yields an empty page.
    EXPECT_EQ(client.result({{"op", "project.sources"}, {"start", 2}, {"count", 1}}),
              R"({"op":"project.sources","total":2,"start":2,"rows":[]})");
    EXPECT_EQ(quit(client), 0);
}

TEST_F(ProjectThroughHost, TheUntitledWorkLeftAtTheEndIsOfferedByTheNextHost) {
    const fs::path untitled = folder.path() / "untitled";
    std::uint64_t revision = 0;
    {
        // The scope ends this client before the next host starts. Its host is already reaped by
        // quit, so the destructor does not kill it.
        ProjectClient client(untitled.string());
        ASSERT_EQ(client.import({sound("a.wav")})["state"], "finished");
        client.autosaved();
        // An edit just before the end still reaches the autosave.
        client.edit();
        // The revision is taken after the final edit without waiting for an autosave. The manifest
        // left after the quit must hold this same revision.
        revision = client.parsed({{"op", "reel.state"}})["reel"]["at"]["revision"];
        EXPECT_EQ(quit(client), 0);
    }
    EXPECT_EQ(fs::file_size(untitled / "tessal.lock"), 0u);
    auto autosave = projects::decode_manifest(read_file(untitled / "autosave.json"), untitled);
    ASSERT_TRUE(autosave);
    EXPECT_EQ(autosave->project.reels().front().revision().revision().get(), revision);

    // The next host opens in recovery. Its autosaved count comes from the manifest on disk, and
    // saved is 1.
    ProjectClient next(untitled.string());
    EXPECT_EQ(next.result({{"op", "project.state"}}),
              R"({"op":"project.state","project":{"document":{"document":"recovery","name":"","saved":1,"autosaved":)" +
                  std::to_string(autosave->revision) + R"(,"untitled":true},"sources":)" + zero_counts +
                  R"(,"autosave":{"autosave":"none"},"job":0,"exporting":false}})");
    // While the recovery is pending, both a reel edit and save_as are refused with
    // recovery_pending.
    const auto refused = next.edit();
    EXPECT_EQ(refused["outcome"], "refused");
    EXPECT_EQ(refused["reason"]["code"], "recovery_pending");
    EXPECT_EQ(next.result({{"op", "project.save_as"}, {"folder", (folder.path() / "Set").string()}}),
              R"({"op":"project.save_as","outcome":{"outcome":"refused","reason":{"code":"recovery_pending"}}})");
    EXPECT_EQ(quit(next), 0);
    // Quitting with the recovery on offer leaves the files as they were.
    EXPECT_EQ(names_in(untitled), (std::vector<std::string>{"autosave.json", "project.json", "tessal.lock"}));
}

TEST_F(ProjectThroughHost, ASecondHostOnTheHeldUntitledFolderSaysItsReelCannotBeKept) {
    const fs::path untitled = folder.path() / "untitled";
    ProjectClient first(untitled.string());
    ASSERT_EQ(first.import({sound("a.wav")})["state"], "finished");
    const std::uint32_t autosaved = first.autosaved();
    // Takes a snapshot of every file as name:contents. Comparing snapshots taken before and after
    // the second host shows that the second host wrote nothing into the held folder.
    const auto held = [&] {
        std::vector<std::string> files;
        for (const auto& name : names_in(untitled)) files.push_back(name + ":" + read_file(untitled / name));
        return files;
    };
    const auto before = held();
    const std::string elsewhere = R"({"autosave":"failed","reason":{"code":"open_elsewhere","pid":)" +
                                  std::to_string(first.host().pid()) + "}}";
    {
        ProjectClient second(untitled.string());
        // Told at once, before anything is imported.
        EXPECT_EQ(second.result({{"op", "project.state"}}),
                  R"({"op":"project.state","project":{"document":{"document":"untitled","unsaved":false},"sources":)" +
                      zero_counts + R"(,"autosave":)" + elsewhere + R"(,"job":0,"exporting":false}})");
        ASSERT_EQ(second.import({sound("b.wav")})["state"], "finished");
        // An autosave tick with work to keep says the same, not that the folder holds other files.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        // The Json is compared as its dump against the literal text. Its keys come out in the
        // order the literal uses.
        EXPECT_EQ(second.state()["autosave"].dump(), elsewhere);
        EXPECT_EQ(quit(second), 0);
    }
    EXPECT_EQ(held(), before);
    EXPECT_EQ(first.state()["autosave"], Json({{"autosave", "autosaved"}, {"revision", autosaved}}));

    // Killed, the first host leaves a stale lock: the next host takes the
    // folder over and offers what the first one autosaved.
    ASSERT_EQ(::kill(first.host().pid(), SIGKILL), 0);
    // finish reaps the killed host. Its status is not checked here.
    first.host().finish();
    ProjectClient next(untitled.string());
    auto state = next.state();
    EXPECT_EQ(state["document"],
              Json({{"document", "recovery"}, {"name", ""}, {"saved", 1}, {"autosaved", autosaved}, {"untitled", true}}));
    // The next host has taken the lock over, so its own autosave reports none instead of a
    // failure.
    EXPECT_EQ(state["autosave"], Json({{"autosave", "none"}}));
    EXPECT_EQ(quit(next), 0);
}

TEST_F(ProjectThroughHost, ACrashedHostRestartedWhileASecondHostLooksAtItsFolderGetsItsRecovery) {
    const fs::path untitled = folder.path() / "untitled";
    ProjectClient first(untitled.string());
    ASSERT_EQ(first.import({sound("a.wav")})["state"], "finished");
    const std::uint32_t autosaved = first.autosaved();
    ProjectClient second(untitled.string());
    EXPECT_EQ(second.state()["autosave"], held_by(first.host().pid()));
    ASSERT_EQ(::kill(first.host().pid(), SIGKILL), 0);
    first.host().finish();

    // The restarted client is created inside the stalled scope but must outlive it so it can be
    // quit at the end. The optional allows both.
    std::optional<ProjectClient> restarted;
    {
        // From now on every flock call of the second host returns only 20
        // seconds later, keeping whatever lock it took. Its autosave looks
        // at the folder within two ticks, so the first host comes back while
        // such a look would still hold the lock file.
        StalledLocks stalled(second.host().pid(), std::chrono::seconds(20), folder.path() / "second.log");
        // Without tracing on every thread, the flock calls would not be held, and the overlap this
        // test relies on would not happen.
        ASSERT_TRUE(stalled.attached());
        std::this_thread::sleep_for(std::chrono::seconds(11));
        restarted.emplace(untitled.string());
        auto state = restarted->state();
        EXPECT_EQ(state["document"], Json({{"document", "recovery"},
                                           {"name", ""},
                                           {"saved", 1},
                                           {"autosaved", autosaved},
                                           {"untitled", true}}));
        EXPECT_EQ(state["autosave"], Json({{"autosave", "none"}}));
    }
    // The second host names the live holder, not the crashed one.
    const Json now_held = held_by(restarted->host().pid());
    // poll returns its last state even after the minute runs out, so a host that still names the
    // crashed pid fails this EXPECT.
    EXPECT_EQ(second.poll([&](const Json& s) { return s["autosave"] == now_held; })["autosave"], now_held);
    EXPECT_EQ(quit(second), 0);
    EXPECT_EQ(quit(*restarted), 0);
}

TEST_F(ProjectThroughHost, WhileItsAutosaveWaitsTheSecondHostShowsWhoHoldsTheFolderNow) {
    const fs::path untitled = folder.path() / "untitled";
    ProjectClient first(untitled.string());
    ASSERT_EQ(first.import({sound("a.wav")})["state"], "finished");
    first.autosaved();
    ProjectClient second(untitled.string());
    ASSERT_EQ(second.import({sound("b.wav")})["state"], "finished");
    ASSERT_EQ(::kill(first.host().pid(), SIGKILL), 0);
    first.host().finish();

    // Freed, the folder still holds the first host's files: the next attempt
    // fails, and the one after it is two ticks away.
    const Json exists = Json({{"autosave", "failed"}, {"reason", {{"code", "folder_exists"}}}});
    // Polls until the second host's autosave reports that the freed folder still holds files. Only
    // then is the first host restarted.
    ASSERT_EQ(second.poll([&](const Json& s) { return s["autosave"] == exists; })["autosave"], exists);
    ProjectClient restarted(untitled.string());
    ASSERT_EQ(restarted.state()["document"]["document"], "recovery");
    // Checked at once after the restart. The second host already names the restarted host as the
    // holder.
    EXPECT_EQ(second.state()["autosave"], held_by(restarted.host().pid()));
    EXPECT_EQ(quit(second), 0);
    EXPECT_EQ(quit(restarted), 0);
}

TEST_F(ProjectThroughHost, AnUntitledReelWithoutWorkAtTheEndLeavesNoFolder) {
    const fs::path untitled = folder.path() / "untitled";
    ProjectClient client(untitled.string());
    ASSERT_EQ(client.import({sound("a.wav")})["state"], "finished");
    client.autosaved();
    ASSERT_TRUE(fs::exists(untitled));
    const auto at = client.parsed({{"op", "reel.state"}})["reel"]["at"];
    // Undo takes the reel back to where it held no work. A clean quit then removes the whole
    // untitled folder.
    EXPECT_EQ(client.parsed({{"op", "reel.undo"}, {"at", at}})["outcome"]["outcome"], "applied");
    EXPECT_EQ(quit(client), 0);
    EXPECT_FALSE(fs::exists(untitled));
}

TEST_F(ProjectThroughHost, AfterAKillTheNextHostOffersTheLastCompleteAutosave) {
    const fs::path untitled = folder.path() / "untitled";
    std::uint32_t autosaved = 0;
    {
        ProjectClient client(untitled.string());
        ASSERT_EQ(client.import({sound("a.wav")})["state"], "finished");
        autosaved = client.autosaved();
        // The host is killed right after its autosave is confirmed. What it autosaved must be the
        // revision the next host offers as recovery.
        ASSERT_EQ(::kill(client.host().pid(), SIGKILL), 0);
        client.host().finish();
    }
    ProjectClient next(untitled.string());
    EXPECT_EQ(next.state()["document"],
              Json({{"document", "recovery"}, {"name", ""}, {"saved", 1}, {"autosaved", autosaved}, {"untitled", true}}));
    EXPECT_EQ(quit(next), 0);
}

}  // namespace project_document_test
