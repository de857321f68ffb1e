// Project jobs through the real binary: projects saved from sox-made sources
// are opened with every source checked by content, recovered after a kill,
// repaired when a source moved or was re-encoded, and collected into a new
// folder; jobs run one at a time and answer until eight later ones ended.
// Answers are compared as the bytes the host wrote and validated against the
// published contract.
#include "project_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>

namespace project_jobs_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::names_in;
using tessal_test::ProjectClient;
using tessal_test::TempFolder;

// Builds the JSON text of a source tally with keys in a fixed order. For example,
// counts(2,1,0,0,1) gives {"sources":2,"unchanged":1,"newer":0,"changed":0,"unavailable":1}.
// Callers parse it, so the order of its keys does not matter to their comparisons.
std::string counts(unsigned sources, unsigned unchanged, unsigned newer, unsigned changed, unsigned unavailable) {
    return R"({"sources":)" + std::to_string(sources) + R"(,"unchanged":)" + std::to_string(unchanged) +
           R"(,"newer":)" + std::to_string(newer) + R"(,"changed":)" + std::to_string(changed) +
           R"(,"unavailable":)" + std::to_string(unavailable) + "}";
}

// Copies are compared by content, via the sha256 sum of each file.
std::string sha256_of(const fs::path& file) { return tessal_test::sha256sum(file.string()); }

// Each test gets its own TempFolder, which holds its sox-made sources and every project folder it
// saves or collects.
class ProjectJobsThroughHost : public ::testing::Test {
protected:
    // Makes a 48 kHz stereo 16-bit sine of the given length and pitch in the test's folder. The
    // default is 0.5 s at 440 Hz.
    std::string sound(const std::string& name, const std::string& seconds = "0.5", const std::string& tone = "440") {
        return tessal_test::sox_file(folder, name, "-r 48000 -c 2 -b 16", "synth " + seconds + " sine " + tone);
    }

    // Starts a job; its number (0 and a failed expectation when refused).
    static std::uint32_t started(ProjectClient& client, const Json& operation) {
        auto outcome = client.parsed(operation)["outcome"];
        EXPECT_EQ(outcome.value("outcome", ""), "started") << operation.dump() << " -> " << outcome.dump();
        return outcome.value("job", 0u);
    }

    // Polls the job until it is no longer running; its last state as written.
    // Every running state seen goes to `running`.
    static std::string finish(ProjectClient& client, std::uint32_t job, std::vector<Json>* running = nullptr) {
        // Once 120 seconds have passed, the last state is returned even if it still reads running,
        // so a stuck job fails the caller's comparison instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const std::string result = client.result({{"op", "project.job"}, {"job", job}});
            const auto state = Json::parse(result)["state"];
            if (state.value("state", "") != "running" || std::chrono::steady_clock::now() > deadline)
                return state.dump();
            // Only running states are collected; the final state is returned, not pushed.
            if (running) running->push_back(state);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The outcome of a job that must finish, as JSON.
    static Json outcome_of(ProjectClient& client, std::uint32_t job) {
        auto state = Json::parse(finish(client, job));
        EXPECT_EQ(state.value("state", ""), "finished") << state.dump();
        return state["outcome"];
    }

    // Saves the document as `name` in the test's folder.
    fs::path save_as(ProjectClient& client, const std::string& name) {
        const fs::path place = folder.path() / name;
        // A successful save is recognised by the "saved" token anywhere in the answer's text.
        EXPECT_NE(client.result({{"op", "project.save_as"}, {"folder", place.string()}}).find("\"saved\""),
                  std::string::npos);
        return place;
    }

    // The checks of every source, in source order.
    static std::vector<std::string> checks(ProjectClient& client) {
        std::vector<std::string> out;
        // A page of 128 rows covers every source these tests import, which is at most four.
        const auto page = client.parsed({{"op", "project.sources"}, {"start", 0}, {"count", 128}});
        for (const auto& row : page["rows"]) out.push_back(row["check"]);
        return out;
    }

    // Contract failures are checked while the host still runs. The return value is the host's exit
    // status after it finishes.
    int quit(ProjectClient& client) {
        EXPECT_EQ(client.contract_failures(), "");
        return client.host().finish().status;
    }

    TempFolder folder;
};

TEST_F(ProjectJobsThroughHost, ASavedProjectOpensWithEverySourceUnchanged) {
    fs::path take;
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({sound("a.wav"), sound("b.wav", "0.3", "220")})["state"], "finished");
        // Adding a reel answers with the new reel's number, 2. Renaming it answers with the same
        // number.
        EXPECT_EQ(client.result({{"op", "project.reel"}, {"change", {{"change", "new"}}}}),
                  R"({"op":"project.reel","outcome":{"outcome":"changed","edited":2,"reel":2}})");
        EXPECT_EQ(client.result({{"op", "project.reel"}, {"change", {{"change", "rename"}, {"reel", 2}, {"name", "Drums"}}}}),
                  R"({"op":"project.reel","outcome":{"outcome":"changed","edited":2,"reel":2}})");
        take = save_as(client, "Take.tessal");
        EXPECT_EQ(quit(client), 0);
    }
    ProjectClient client(std::nullopt);
    const auto job = started(client, {{"op", "project.open"}, {"folder", take.string()}});
    std::vector<Json> running;
    // The whole finished state is compared as text. The parsed counts are dumped so their keys
    // come out in the same order as the rest of the expected string.
    EXPECT_EQ(finish(client, job, &running),
              R"({"outcome":{"opened":{"autosave":"none","name":"Take","previous":"closed","recovered":false,)"
              R"("removed_partials":0,"revision":1,"saved":1,"sources":)" +
                  Json::parse(counts(2, 2, 0, 0, 0)).dump() +
                  R"(,"untitled":false},"outcome":"opened"},"state":"finished"})");
    // The total is 0 until the folder is read, then the number of sources.
    for (const auto& r : running) {
        // Running states taken before the folder is read report a total of 0. Later ones must
        // report both sources.
        if (r["total"] != 0) {
            EXPECT_EQ(r["total"], 2) << r.dump();
        }
    }
    EXPECT_EQ(checks(client), (std::vector<std::string>{"unchanged", "unchanged"}));
    const auto reels = client.parsed({{"op", "project.reels"}});
    ASSERT_EQ(reels["reels"].size(), 2u);
    EXPECT_EQ(reels["reels"][0]["reel"], 1);
    EXPECT_EQ(reels["reels"][0]["splices"], 2);
    EXPECT_EQ(reels["reels"][0]["edited"], true);
    EXPECT_EQ(reels["reels"][1]["name"], "Drums");
    EXPECT_EQ(reels["reels"][1]["splices"], 0);
    // The same folder again is the open project itself.
    EXPECT_EQ(client.result({{"op", "project.open"}, {"folder", take.string()}}),
              R"({"op":"project.open","outcome":{"outcome":"refused","reason":{"code":"already_open"}}})");
    EXPECT_EQ(quit(client), 0);
    // After a clean quit the lock file is still in the folder, but empty.
    EXPECT_EQ(fs::file_size(take / "tessal.lock"), 0u);
}

TEST_F(ProjectJobsThroughHost, AfterAKillTheAutosaveIsOfferedThenRecoveredOrSetAside) {
    fs::path take;
    std::uint32_t autosaved = 0;
    // The edit makes the autosave newer than the saved revision. `autosaved` keeps the revision
    // the autosave reached. SIGKILL then ends the host before it can close the project.
    const auto crash = [&](ProjectClient& client) {
        client.edit();
        autosaved = client.autosaved();
        ::kill(client.host().pid(), SIGKILL);
        client.host().finish();
    };
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({sound("a.wav")})["state"], "finished");
        take = save_as(client, "Take");
        crash(client);
    }
    {
        ProjectClient client(std::nullopt);
        const auto job = started(client, {{"op", "project.open"}, {"folder", take.string()}});
        EXPECT_EQ(outcome_of(client, job).dump(),
                  Json::parse(R"({"outcome":"recovery_offered","offer":{"name":"Take","saved":1,"autosaved":)" +
                              std::to_string(autosaved) + R"(,"previous":"ended_unexpectedly"}})")
                      .dump());
        // While a recovery is offered, edits are refused with recovery_pending.
        const auto refused = client.edit();
        EXPECT_EQ(refused["reason"]["code"], "recovery_pending") << refused.dump();
        const auto recover = started(client, {{"op", "project.recover"}, {"choice", "recover"}});
        auto opened = outcome_of(client, recover);
        EXPECT_EQ(opened["outcome"], "opened");
        EXPECT_EQ(opened["opened"]["recovered"], true);
        // Recovering takes the autosave's revision while the saved revision stays 1, so the
        // document counts as unsaved.
        EXPECT_EQ(opened["opened"]["revision"], autosaved);
        EXPECT_EQ(opened["opened"]["saved"], 1);
        EXPECT_EQ(client.state()["document"]["unsaved"], true);
        // The applied edit and a second crash leave a newer autosave for the keep_saved path
        // below.
        EXPECT_EQ(client.edit()["outcome"], "applied");
        crash(client);
    }
    ProjectClient client(std::nullopt);
    const auto job = started(client, {{"op", "project.open"}, {"folder", take.string()}});
    EXPECT_EQ(outcome_of(client, job)["outcome"], "recovery_offered");
    const auto keep = started(client, {{"op", "project.recover"}, {"choice", "keep_saved"}});
    auto opened = outcome_of(client, keep);
    EXPECT_EQ(opened["opened"]["recovered"], false) << opened.dump();
    EXPECT_EQ(opened["opened"]["revision"], 1);
    EXPECT_EQ(opened["opened"]["previous"], "ended_unexpectedly");
    EXPECT_EQ(client.state()["document"]["unsaved"], false);
    // Keeping the saved project sets the autosave aside as discarded-autosave.json instead of
    // deleting it.
    EXPECT_EQ(names_in(take), (std::vector<std::string>{"discarded-autosave.json", "project.json", "tessal.lock"}));
    EXPECT_EQ(quit(client), 0);
}

TEST_F(ProjectJobsThroughHost, TheUntitledReelOfferedAtStartIsRecoveredOrDiscarded) {
    const fs::path untitled = folder.path() / "untitled";
    // Even a clean quit after an autosave leaves the untitled work behind. The next host started
    // on the same untitled folder offers it for recovery.
    const auto leave_work = [&] {
        ProjectClient client(untitled.string());
        EXPECT_EQ(client.import({sound("a.wav")})["state"], "finished");
        client.autosaved();
        EXPECT_EQ(quit(client), 0);
    };
    leave_work();
    {
        ProjectClient client(untitled.string());
        // The offer is made at start, so recover is asked for directly, with no open job before
        // it.
        const auto job = started(client, {{"op", "project.recover"}, {"choice", "recover"}});
        auto opened = outcome_of(client, job);
        EXPECT_EQ(opened["opened"]["untitled"], true) << opened.dump();
        EXPECT_EQ(opened["opened"]["name"], "");
        EXPECT_EQ(opened["opened"]["recovered"], true);
        EXPECT_EQ(opened["opened"]["sources"], Json::parse(counts(1, 1, 0, 0, 0)));
        EXPECT_EQ(client.parsed({{"op", "project.reels"}})["reels"][0]["splices"], 1);
        EXPECT_EQ(client.state()["document"]["document"], "untitled");
        // The recovered untitled work is autosaved again. This is why the next host below starts
        // in the recovery state.
        EXPECT_EQ(quit(client), 0);
    }
    ProjectClient client(untitled.string());
    EXPECT_EQ(client.state()["document"]["document"], "recovery");
    const auto job = started(client, {{"op", "project.recover"}, {"choice", "keep_saved"}});
    // Keeping the saved state of an untitled document discards the offered work and removes the
    // untitled folder.
    EXPECT_EQ(finish(client, job), R"({"outcome":{"outcome":"discarded"},"state":"finished"})");
    EXPECT_FALSE(fs::exists(untitled));
    EXPECT_EQ(client.edit()["outcome"], "refused");  // an empty reel has no splice 1; no recovery is pending
    EXPECT_EQ(client.state()["document"], Json({{"document", "untitled"}, {"unsaved", false}}));
    EXPECT_EQ(quit(client), 0);
}

TEST_F(ProjectJobsThroughHost, AMovedSourceIsFoundAndRelinked) {
    const auto a = sound("a.wav");
    fs::path take;
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({a, sound("b.wav", "0.3", "220")})["state"], "finished");
        take = save_as(client, "Take");
        EXPECT_EQ(quit(client), 0);
    }
    const fs::path moved = folder.path() / "moved";
    // a ends up under moved twice, once renamed and once copied into a subfolder. This is why the
    // search expects two candidates among two files seen.
    fs::create_directories(moved / "x");
    fs::copy_file(a, moved / "x" / "a-2.wav");
    fs::rename(a, moved / "a-1.wav");

    ProjectClient client(std::nullopt);
    auto opened = outcome_of(client, started(client, {{"op", "project.open"}, {"folder", take.string()}}));
    EXPECT_EQ(opened["opened"]["sources"], Json::parse(counts(2, 1, 0, 0, 1)));
    EXPECT_EQ(checks(client), (std::vector<std::string>{"unavailable", "unchanged"}));
    // Relinking before any search finds nothing to relink to.
    EXPECT_EQ(client.result({{"op", "project.relink"}, {"source", 1}}),
              R"({"op":"project.relink","outcome":{"outcome":"refused","reason":{"code":"nothing_found"}}})");

    const auto search = started(client, {{"op", "project.search"}, {"folder", moved.string()}});
    EXPECT_EQ(finish(client, search),
              R"({"outcome":{"bound":"none","candidates":2,"files_seen":2,"outcome":"found","sources":1},"state":"finished"})");
    // The first row now shows the two candidates found and names a-1.wav among them, while its
    // check stays unavailable.
    EXPECT_EQ(client.result({{"op", "project.sources"}, {"start", 0}, {"count", 1}}),
              R"({"op":"project.sources","total":2,"start":0,"rows":[{"source":1,"name":"a.wav","storage":"referenced",)"
              R"("check":"unavailable","found":2,"found_name":"a-1.wav"}]})");

    // Relinking takes the found file's name, checks the source as unchanged and clears its found
    // count. This is an edit, so the document becomes unsaved.
    const auto relink = started(client, {{"op", "project.relink"}, {"source", 1}});
    EXPECT_EQ(finish(client, relink), R"({"outcome":{"outcome":"relinked","source":1},"state":"finished"})");
    EXPECT_EQ(client.result({{"op", "project.sources"}, {"start", 0}, {"count", 1}}),
              R"({"op":"project.sources","total":2,"start":0,"rows":[{"source":1,"name":"a-1.wav","storage":"referenced",)"
              R"("check":"unchanged","found":0,"found_name":""}]})");
    EXPECT_EQ(client.state()["document"]["unsaved"], true);
    EXPECT_NE(client.result({{"op", "project.save"}}).find("\"saved\""), std::string::npos);
    EXPECT_EQ(quit(client), 0);

    // A fresh host opening the saved project finds both sources unchanged, with a's locator now
    // pointing at the moved file.
    ProjectClient again(std::nullopt);
    opened = outcome_of(again, started(again, {{"op", "project.open"}, {"folder", take.string()}}));
    EXPECT_EQ(opened["opened"]["sources"], Json::parse(counts(2, 2, 0, 0, 0)));
    EXPECT_EQ(quit(again), 0);
}

TEST_F(ProjectJobsThroughHost, AReencodedSourceIsAcceptedAsItsNewerVersion) {
    const auto a = sound("a.wav");
    const auto b = sound("b.wav", "0.3", "220");
    fs::path take;
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({a, b})["state"], "finished");
        take = save_as(client, "Take");
        EXPECT_EQ(quit(client), 0);
    }
    // a is re-encoded at 24 bits under its own path, so its file exists but its bytes differ, and
    // the open reports one source changed.
    tessal_test::shell("sox '" + a + "' -b 24 '" + folder.path().string() + "/a24.wav'");
    fs::rename(folder.path() / "a24.wav", a);

    ProjectClient client(std::nullopt);
    auto opened = outcome_of(client, started(client, {{"op", "project.open"}, {"folder", take.string()}}));
    EXPECT_EQ(opened["opened"]["sources"], Json::parse(counts(2, 1, 0, 1, 0)));
    const auto accept = started(client, {{"op", "project.accept"}, {"source", 1}});
    EXPECT_EQ(finish(client, accept),
              R"({"outcome":{"already_known":false,"outcome":"accepted","source":1},"state":"finished"})");
    EXPECT_EQ(checks(client), (std::vector<std::string>{"newer_version", "unchanged"}));
    // The expected tally after accepting counts source 1 both among the 2 unchanged and as the 1
    // newer.
    EXPECT_EQ(client.state()["sources"], Json::parse(counts(2, 2, 1, 0, 0)));

    // Another source's bytes, then no file at all.
    fs::copy_file(b, a, fs::copy_options::overwrite_existing);
    // Once a holds b's bytes it is refused as another source's file. Once a is gone it is refused
    // as not acceptable.
    EXPECT_EQ(finish(client, started(client, {{"op", "project.accept"}, {"source", 1}})),
              R"({"outcome":{"outcome":"refused","reason":{"code":"other_source"}},"state":"finished"})");
    fs::remove(a);
    EXPECT_EQ(finish(client, started(client, {{"op", "project.accept"}, {"source", 1}})),
              R"({"outcome":{"outcome":"refused","reason":{"code":"not_acceptable"}},"state":"finished"})");
    EXPECT_EQ(quit(client), 0);
}

TEST_F(ProjectJobsThroughHost, ACollectCopiesEverySourceIntoAFolderThatOpens) {
    const std::vector<std::string> files = {sound("a.wav"), sound("b.wav", "0.3", "220"), sound("c.wav", "0.2", "110")};
    ProjectClient client(std::nullopt);
    ASSERT_EQ(client.import(files)["state"], "finished");
    save_as(client, "Take");
    const fs::path copy = folder.path() / "Copy.tessal";
    // The destination's name, Copy, is taken from the folder name without its .tessal ending, as
    // the outcome below shows.
    const auto job = started(client, {{"op", "project.collect"}, {"destination", copy.string()}});
    std::vector<Json> running;
    EXPECT_EQ(finish(client, job, &running),
              R"({"outcome":{"files":3,"name":"Copy","outcome":"collected","parent_synced":true},"state":"finished"})");
    unsigned last = 0;
    // Every running state reports all three files as the total, and its done count never goes
    // down.
    for (const auto& r : running) {
        EXPECT_EQ(r["total"], 3);
        EXPECT_GE(r["done"].get<unsigned>(), last);
        last = r["done"];
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each source is copied into sources/ as its number from 1, a dash and its file name. For
        // example, the first is sources/1-a.wav.
        const auto copied = copy / "sources" / (std::to_string(i + 1) + "-" + fs::path(files[i]).filename().string());
        EXPECT_EQ(sha256_of(copied), sha256_of(files[i])) << copied;
    }
    const auto again = started(client, {{"op", "project.collect"}, {"destination", copy.string()}});
    // A second collect to the same destination is still started as a job, and its finished outcome
    // refuses it with destination_exists.
    EXPECT_EQ(outcome_of(client, again)["reason"]["code"], "destination_exists");
    EXPECT_EQ(quit(client), 0);

    ProjectClient other(std::nullopt);
    auto opened = outcome_of(other, started(other, {{"op", "project.open"}, {"folder", copy.string()}}));
    EXPECT_EQ(opened["opened"]["sources"], Json::parse(counts(3, 3, 0, 0, 0)));
    EXPECT_EQ(quit(other), 0);
}

}  // namespace

TEST_F(ProjectJobsThroughHost, LongJobsAreCancelledOrRefusedWhileTheyRun) {
    std::vector<std::string> files;
    // Four two-minute sources make the open's source check and the collect's copy long enough for
    // a cancel or a second request to arrive while they run.
    for (const char* tone : {"110", "220", "330", "440"})
        files.push_back(sound(std::string("long-") + tone + ".wav", "120", tone));
    fs::path take;
    {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import(files)["state"], "finished");
        take = save_as(client, "Take");
        EXPECT_EQ(quit(client), 0);
    }
    ProjectClient client(std::nullopt);
    // A cancel during the source check closes the folder again.
    auto job = started(client, {{"op", "project.open"}, {"folder", take.string()}});
    // The cancel comes straight after the start, while the sources are still being checked.
    EXPECT_EQ(client.result({{"op", "project.cancel"}, {"job", job}}), R"({"op":"project.cancel","cancelled":true})");
    EXPECT_EQ(finish(client, job), R"({"state":"cancelled"})");
    // The cancelled open leaves the lock file empty and the host on an untitled, unsaved document.
    EXPECT_EQ(fs::file_size(take / "tessal.lock"), 0u);
    EXPECT_EQ(client.state()["document"], Json({{"document", "untitled"}, {"unsaved", false}}));

    // One job at a time.
    job = started(client, {{"op", "project.open"}, {"folder", take.string()}});
    // While a job runs, a second open is refused as busy, with the running job's number.
    EXPECT_EQ(client.result({{"op", "project.open"}, {"folder", (folder.path() / "Other").string()}}),
              R"({"op":"project.open","outcome":{"outcome":"refused","reason":{"code":"busy","job":)" +
                  std::to_string(job) + "}}}");
    EXPECT_EQ(outcome_of(client, job)["outcome"], "opened");

    // A collect cancelled before its copy is verified leaves nothing.
    const fs::path copy = folder.path() / "Copy";
    job = started(client, {{"op", "project.collect"}, {"destination", copy.string()}});
    EXPECT_EQ(client.result({{"op", "project.cancel"}, {"job", job}}), R"({"op":"project.cancel","cancelled":true})");
    EXPECT_EQ(finish(client, job), R"({"state":"cancelled"})");
    EXPECT_FALSE(fs::exists(copy));
    // The test folder holds only the project and its four sources, so the cancelled collect left
    // no partial destination behind.
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"Take", "long-110.wav", "long-220.wav",
                                                                 "long-330.wav", "long-440.wav"}));

    // While files are imported the list refuses changes and still answers.
    auto import = client.parsed({{"op", "reel.import"}, {"files", {files[0]}}})["outcome"];
    // The refusal's reason here is the plain string "importing", not an object with a code.
    EXPECT_EQ(client.result({{"op", "project.reel"}, {"change", {{"change", "new"}}}}),
              R"({"op":"project.reel","outcome":{"outcome":"refused","reason":"importing"}})");
    // The reel list still answers during the import and shows only the project's one reel.
    EXPECT_EQ(client.parsed({{"op", "project.reels"}})["reels"].size(), 1u);
    EXPECT_EQ(quit(client), 0);
}

}  // namespace project_jobs_test
