// The requests answered at once, in process: state, save, save as, new,
// sources, job and cancel, with their refusals in order.
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "host/protocol/reel/testing/domain_seam.hpp"
#include "store/projects/open.hpp"
#include "store/snapshots/blobs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace project_run_test {

using namespace tessal_host::protocol::project;
using namespace tessal_host::protocol;
using tessal_host::protocol::project::Operation;
namespace jobs = tessal_host::protocol::jobs;
namespace fx = tessal_host::protocol::project::testing;
namespace fs = std::filesystem;
namespace projects = tessal_store::projects;
namespace text = tessal_host::text;
using domain::Held;
using domain::Now;
using domain::ReelSession;

namespace {

using tessal_reel::EditCommand;
using tessal_reel::SpliceId;

// Dereferences the result of `make` directly, so every path passed here must be one that
// `HostPath::make` accepts.
text::HostPath path(const fs::path& p) { return *text::HostPath::make(p.string()); }

void load(ProjectDomain& d, std::size_t splices) {
    d.reel().with_session([&](ReelSession& s) { reel::testing::load(s, splices); });
}

// A gain that differs from every one given before, so each edit makes a revision.
std::int32_t next_gain() {
    // The counter is static, so it goes -100, -200 and so on across the whole test binary. No two
    // edits set the same gain.
    static std::int32_t gain = 0;
    return gain -= 100;
}

void edit(ProjectDomain& d) {
    // Needs a loaded session holding splice 1.
    d.reel().with_session([](ReelSession& s) {
        s.apply({EditCommand{tessal_reel::edit::command::Gain{SpliceId::issued(1), next_gain()}}}, false);
    });
}

std::string json_of(const Refusal& r) { return *tessal_platform::json::compact(to_json(r)); }

// A refusal from `run` becomes "refused " followed by its JSON. This lets each test compare a
// single string, whether the request was answered or refused.
std::string answer(ProjectDomain& d, Operation op) {
    auto r = run(d, std::move(op));
    if (!r) return "refused " + json_of(r.error());
    return encode(*r);
}

std::string refused_save(std::string_view op, std::string_view reason) {
    return R"({"op":")" + std::string(op) + R"(","outcome":{"outcome":"refused","reason":)" + std::string(reason) +
           "}}";
}

// A missing file reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An import that stays in its reading phase until `finish`.
struct HeldImport {
    // Installs the holding launcher so the import stays in its reading phase. The domain must
    // report `importing` right after it starts. The destructor runs the held work, so the import
    // always ends with its scope.
    explicit HeldImport(ProjectDomain& d) {
        reel::jobs::testing::held().clear();
        reel::jobs::ReelDomainTestSeam::launcher(d.reel(), reel::jobs::testing::hold);
        std::ofstream(folder / "a.wav") << "not audio";
        auto started = d.reel().start({path(folder / "a.wav")}, std::nullopt);
        EXPECT_TRUE(std::holds_alternative<reel::import::import_start::Started>(started));
        EXPECT_TRUE(d.reel().importing());
    }
    ~HeldImport() { finish(); }
    void finish() { reel::jobs::testing::run_held(); }
    fx::Folder folder;
};

// A project job that runs until released. The flag is shared with the job's
// thread, which may still read it after the holder has gone.
struct HeldJob {
    explicit HeldJob(ProjectDomain& d) {
        // Starts a job with a progress total of 3. It polls every millisecond until it is released
        // or cancelled: cancelled, it ends `Cancelled`; released, it ends `Relinked{4}`. `number`
        // stays 0 if the start was refused.
        auto started = d.jobs().start(
            3,
            [release = release](jobs::Counter&, const std::atomic<bool>& cancel) -> jobs::WorkEnd<wire::JobOutcome> {
                while (!release->load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (cancel.load()) return jobs::Cancelled{};
                return wire::JobOutcome{wire::outcome::Relinked{4}};
            },
            wire::outcome::Refused{wire::Code::stopped});
        EXPECT_TRUE(started);
        number = started.value_or(0);
    }
    // Releases the job so its thread can end. The flag is captured by shared pointer, so the
    // thread's later reads stay valid.
    ~HeldJob() { *release = true; }
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t number = 0;
};

// Waits (boundedly) until the job has left its running state.
void wait_for_end(ProjectDomain& d, std::uint32_t job) {
    // At most 20,000 waits of one millisecond, stopping as soon as the job is no longer the
    // running one.
    for (int i = 0; i < 20'000 && d.jobs().running() == job; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(ProjectRequests, AFreshDocumentIsAnEmptyUntitledReel) {
    // With no folder, the domain opens as an empty untitled reel whose single reel counts as
    // edited.
    auto d = fx::domain_over(std::nullopt);
    EXPECT_EQ(answer(*d, op::State{}),
              R"({"op":"project.state","project":{"document":{"document":"untitled","unsaved":false},)"
              R"("sources":{"sources":0,"unchanged":0,"newer":0,"changed":0,"unavailable":0},)"
              R"("autosave":{"autosave":"none"},"job":0,"exporting":false}})");
    EXPECT_EQ(answer(*d, op::Save{}), refused_save("project.save", R"({"code":"untitled"})"));
    EXPECT_EQ(answer(*d, op::Job{12345}), R"({"op":"project.job","state":{"state":"unknown"}})");
    EXPECT_EQ(answer(*d, op::Cancel{12345}), R"({"op":"project.cancel","cancelled":false})");
    const std::string bad_count =
        R"(refused {"code":"invalid_operation","detail":"count must be 1 to 128"})";
    // `count` must be 1 to 128, so both 0 and 129 are refused.
    EXPECT_EQ(answer(*d, op::Sources{0, 0}), bad_count);
    EXPECT_EQ(answer(*d, op::Sources{0, 129}), bad_count);
    // A start past the total is not refused; it simply returns no rows.
    EXPECT_EQ(answer(*d, op::Sources{7, 128}), R"({"op":"project.sources","total":0,"start":7,"rows":[]})");
    // The untitled reel has no recovery on offer and no project to repair.
    const auto refused = [](std::string_view op, std::string_view code) {
        return fmt::format(R"({{"op":"{}","outcome":{{"outcome":"refused","reason":{{"code":"{}"}}}}}})", op, code);
    };
    EXPECT_EQ(answer(*d, op::Recover{wire::Choice::recover}), refused("project.recover", "no_recovery"));
    EXPECT_EQ(answer(*d, op::Search{path("/c")}), refused("project.search", "nothing_open"));
    EXPECT_EQ(answer(*d, op::Relink{1}), refused("project.relink", "nothing_open"));
    EXPECT_EQ(answer(*d, op::Accept{1}), refused("project.accept", "nothing_open"));
    EXPECT_EQ(answer(*d, op::Reels{}),
              R"({"op":"project.reels","reels":[{"reel":1,"name":"","splices":0,"frames":0,"edited":true,"slots":[]}],)"
              R"("removed":{"removed":"none"}})");

    auto exporting = fx::domain_over(std::nullopt, /*exporting=*/true);
    EXPECT_NE(answer(*exporting, op::State{}).find(R"("exporting":true)"), std::string::npos);
}

TEST(ProjectRequests, SaveAsMakesTheFolderTheDocumentAndSaveBringsTheAutosaveBack) {
    fx::Folder tmp;
    auto d = fx::domain_over(tmp / "untitled");
    load(*d, 3);
    // A tick autosaves the loaded untitled reel into its folder.
    d->tick();
    ASSERT_TRUE(fs::exists(tmp / "untitled" / "autosave.json"));

    // Saving as moves the document to the new folder, starts at revision 1 and removes the
    // untitled folder.
    EXPECT_EQ(answer(*d, op::SaveAs{path(tmp / "Take.tessal")}),
              R"({"op":"project.save_as","outcome":{"outcome":"saved","name":"Take","revision":1,"left_autosave":false}})");
    EXPECT_FALSE(fs::exists(tmp / "untitled"));
    const std::string saved_state =
        R"({"op":"project.state","project":{"document":{"document":"project","name":"Take","unsaved":false,"saved":1,"autosaved":0},)"
        R"("sources":{"sources":1,"unchanged":0,"newer":0,"changed":0,"unavailable":0},"autosave":{"autosave":"none"},"job":0,"exporting":false}})";
    EXPECT_EQ(answer(*d, op::State{}), saved_state);
    // A saved document is not autosaved until it changes.
    d->tick();
    EXPECT_FALSE(fs::exists(tmp / "Take.tessal" / "autosave.json"));

    edit(*d);
    d->tick();
    // Revisions run on from the save: saved at 1, the edit autosaved at 2, and the next save
    // writes 3.
    EXPECT_EQ(answer(*d, op::State{}),
              R"({"op":"project.state","project":{"document":{"document":"project","name":"Take","unsaved":true,"saved":1,"autosaved":2},)"
              R"("sources":{"sources":1,"unchanged":0,"newer":0,"changed":0,"unavailable":0},"autosave":{"autosave":"autosaved","revision":2},"job":0,"exporting":false}})");
    EXPECT_EQ(answer(*d, op::Save{}),
              R"({"op":"project.save","outcome":{"outcome":"saved","name":"Take","revision":3,"left_autosave":false}})");
    std::string after = saved_state;
    // 9 is the length of `"saved":1`, which is swapped for `"saved":3`.
    after.replace(after.find(R"("saved":1)"), 9, R"("saved":3)");
    EXPECT_EQ(answer(*d, op::State{}), after);
    EXPECT_FALSE(fs::exists(tmp / "Take.tessal" / "autosave.json"));
    auto read = projects::open::read_project(tmp / "Take.tessal");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->revision, 3u);
    EXPECT_EQ(read->project.reels().front().revision().splices().size(), 3u);

    // Saved as again, the old folder's autosave is set aside and its lock emptied.
    edit(*d);
    d->tick();
    // A source marked `changed` must keep that check through the next save as.
    d->with_now([](Now& now) {
        std::get<Held>(now).checks[tessal_store::sources::SourceId::issued(1)] = wire::sources::SourceCheck::changed;
    });
    EXPECT_EQ(answer(*d, op::SaveAs{path(tmp / "Other")}),
              R"({"op":"project.save_as","outcome":{"outcome":"saved","name":"Other","revision":1,"left_autosave":false}})");
    EXPECT_TRUE(fs::exists(tmp / "Take.tessal" / "discarded-autosave.json"));
    EXPECT_FALSE(fs::exists(tmp / "Take.tessal" / "autosave.json"));
    EXPECT_EQ(fs::file_size(tmp / "Take.tessal" / "tessal.lock"), 0u);
    EXPECT_NE(answer(*d, op::State{}).find(R"("sources":{"sources":1,"unchanged":0,"newer":0,"changed":1,"unavailable":0})"),
              std::string::npos);
    // A folder that exists and holds files is the store's refusal; nothing changes.
    EXPECT_EQ(answer(*d, op::SaveAs{path(tmp / "Take.tessal")}),
              refused_save("project.save_as", R"({"code":"folder_exists"})"));
    EXPECT_NE(answer(*d, op::State{}).find(R"("name":"Other")"), std::string::npos);
}

// The order of refusals: the place checks (a card volume, the profile folder) come first, then a
// running import, and only then the store's own check of the folder.
TEST(ProjectRequests, SaveAsRefusesThePlaceBeforeTheImportAndTheImportBeforeTheStore) {
    fx::Folder tmp;
    auto d = fx::domain_over(tmp / "untitled");
    load(*d, 1);
    {
        HeldImport import(*d);
        EXPECT_EQ(answer(*d, op::SaveAs{path("/Volumes/CARD/Set")}),
                  refused_save("project.save_as", R"({"code":"outside_data_volume"})"));
        // The upper-case spelling of the untitled folder is still refused as the profile folder.
        EXPECT_EQ(answer(*d, op::SaveAs{path(tmp / "UNTITLED" / "Set")}),
                  refused_save("project.save_as", R"({"code":"profile_folder"})"));
        EXPECT_EQ(answer(*d, op::SaveAs{path(tmp / "missing" / "Set")}),
                  refused_save("project.save_as", R"({"code":"importing"})"));
        EXPECT_EQ(answer(*d, op::New{wire::Keep::keep_autosave}),
                  R"({"op":"project.new","outcome":{"outcome":"refused","reason":{"code":"importing"}}})");
        {
            HeldJob job(*d);
            // A running job makes New refuse as `busy` with that job's number, and State reports
            // the same job.
            EXPECT_EQ(answer(*d, op::New{wire::Keep::keep_autosave}),
                      R"({"op":"project.new","outcome":{"outcome":"refused","reason":{"code":"busy","job":)" +
                          std::to_string(job.number) + "}}}");
            EXPECT_NE(answer(*d, op::State{}).find(R"("job":)" + std::to_string(job.number)), std::string::npos);
        }
    }
    // With the import finished, the missing parent folder reaches the store and is refused as
    // `not_a_folder`.
    EXPECT_EQ(answer(*d, op::SaveAs{path(tmp / "missing" / "Set")}),
              refused_save("project.save_as", R"({"code":"not_a_folder"})"));
    // A sibling whose name only extends the untitled folder's is a place like any other.
    EXPECT_NE(answer(*d, op::SaveAs{path(tmp / "untitled2")}).find(R"("outcome":"saved")"), std::string::npos);
}

TEST(ProjectRequests, JobsAreFollowedAndCancelledUntilTheyEnd) {
    auto d = fx::domain_over(std::nullopt);
    std::uint32_t number = 0;
    {
        HeldJob job(*d);
        number = job.number;
        // The total of 3 is the one the held job was started with.
        EXPECT_EQ(answer(*d, op::Job{number}), R"({"op":"project.job","state":{"state":"running","done":0,"total":3}})");
        EXPECT_EQ(answer(*d, op::Cancel{number}), R"({"op":"project.cancel","cancelled":true})");
        wait_for_end(*d, number);
        // After the end, the job reads as `cancelled`, and a second cancel reports false.
        EXPECT_EQ(answer(*d, op::Job{number}), R"({"op":"project.job","state":{"state":"cancelled"}})");
        EXPECT_EQ(answer(*d, op::Cancel{number}), R"({"op":"project.cancel","cancelled":false})");
    }
    HeldJob finishing(*d);
    *finishing.release = true;
    // Released rather than cancelled, the job finishes with its `Relinked{4}` outcome.
    wait_for_end(*d, finishing.number);
    EXPECT_EQ(answer(*d, op::Job{finishing.number}),
              R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"relinked","source":4}}})");
    EXPECT_EQ(answer(*d, op::Cancel{finishing.number}), R"({"op":"project.cancel","cancelled":false})");
}

TEST(ProjectRequests, NewKeepsTheLastEditsInTheAutosaveOrSetsItAside) {
    fx::Folder tmp;
    auto d = fx::domain_over(std::nullopt);
    load(*d, 2);
    ASSERT_NE(answer(*d, op::SaveAs{path(tmp / "Set")}).find("saved"), std::string::npos);

    // Edited and closed at once: the autosave holds the edit all the same.
    edit(*d);
    // Taken before New, to show that the autosave written on close holds this unticked edit.
    const auto edited = d->reel().with_session([](ReelSession& s) { return s.arrangement.current(); });
    EXPECT_EQ(answer(*d, op::New{wire::Keep::keep_autosave}),
              R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":false}})");
    const auto autosave = projects::decode_manifest(read_file(tmp / "Set" / "autosave.json"), tmp / "Set");
    ASSERT_TRUE(autosave);
    EXPECT_EQ(autosave->project.reels().front().revision(), edited);
    // Closing empties the lock, and the new untitled session starts with no sources.
    EXPECT_EQ(fs::file_size(tmp / "Set" / "tessal.lock"), 0u);
    EXPECT_EQ(answer(*d, op::State{}).find(R"({"document":"untitled","unsaved":false})") != std::string::npos, true);
    EXPECT_EQ(d->reel().with_session([](ReelSession& s) { return s.registry.source_count(); }), 0u);

    // Discarded: the autosave is set aside.
    load(*d, 2);
    ASSERT_NE(answer(*d, op::SaveAs{path(tmp / "Two")}).find("saved"), std::string::npos);
    edit(*d);
    d->autosave_now();
    ASSERT_TRUE(fs::exists(tmp / "Two" / "autosave.json"));
    // Discarding renames the autosave to `discarded-autosave.json` and still empties the lock.
    EXPECT_EQ(answer(*d, op::New{wire::Keep::discard_autosave}),
              R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":false}})");
    EXPECT_FALSE(fs::exists(tmp / "Two" / "autosave.json"));
    EXPECT_TRUE(fs::exists(tmp / "Two" / "discarded-autosave.json"));
    EXPECT_EQ(fs::file_size(tmp / "Two" / "tessal.lock"), 0u);
}

TEST(ProjectRequests, NewRefusesWhenTheLastEditsCannotBeKept) {
    fx::Folder tmp;
    auto d = fx::domain_over(std::nullopt);
    load(*d, 2);
    ASSERT_NE(answer(*d, op::SaveAs{path(tmp / "Set")}).find("saved"), std::string::npos);
    edit(*d);
    // Another writer's autosave is never replaced.
    std::ofstream(tmp / "Set" / "autosave.json") << "{}";
    EXPECT_EQ(answer(*d, op::New{wire::Keep::keep_autosave}),
              R"({"op":"project.new","outcome":{"outcome":"refused","reason":{"code":"changed_on_disk","file":"autosave"}}})");
    EXPECT_NE(answer(*d, op::State{}).find(R"("document":"project","name":"Set","unsaved":true)"), std::string::npos);
    EXPECT_EQ(read_file(tmp / "Set" / "autosave.json"), "{}");
    // Discarding asks no autosave first.
    EXPECT_EQ(answer(*d, op::New{wire::Keep::discard_autosave}),
              R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":true}})");
}

TEST(ProjectRequests, NewOfTheUntitledReelRemovesItsFolderWhateverItKeeps) {
    fx::Folder tmp;
    auto d = fx::domain_over(tmp / "untitled");
    load(*d, 1);
    d->tick();
    ASSERT_TRUE(fs::exists(tmp / "untitled"));
    EXPECT_EQ(answer(*d, op::New{wire::Keep::keep_autosave}),
              R"({"op":"project.new","outcome":{"outcome":"closed","autosave_left":false}})");
    // The untitled folder is removed even though the autosave was asked to be kept.
    EXPECT_FALSE(fs::exists(tmp / "untitled"));
}

TEST(ProjectRequests, SourceRowsNameFilesTellWhereTheyLieAndStopAtTheByteBound) {
    fx::Folder tmp;
    const fs::path store = tmp / "store";
    fs::create_directories(store);
    ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1);
    const auto blob = tessal_store::snapshots::blobs::path_under(
        store, tessal_store::snapshots::Sha256{reel::testing::hash_of(1).bytes});
    fs::create_directories(blob.parent_path());
    std::ofstream(blob) << "blob";

    auto d = fx::domain_over(std::nullopt);
    ASSERT_NE(answer(*d, op::SaveAs{path(tmp / "Set.tessal")}).find("saved"), std::string::npos);
    const fs::path project = tmp / "Set.tessal";
    fs::create_directories(project / "sources");
    std::ofstream(project / "sources" / "in.wav") << "x";
    std::ofstream(tmp / "out.wav") << "x";
    fs::create_symlink(tmp / "out.wav", project / "sources" / "link.wav");
    d->reel().with_session([&](ReelSession& s) {
        // Five locators: the blob, a file inside the project's sources folder, a missing one, a
        // link inside that leads outside, and a file outside the project.
        s.registry = fx::registry_at({blob.string(), (project / "sources" / "in.wav").string(),
                                      (project / "sources" / "gone.wav").string(),
                                      (project / "sources" / "link.wav").string(), (tmp / "out.wav").string()});
    });
    d->with_now([&](Now& now) {
        std::get<Held>(now).found[tessal_store::sources::SourceId::issued(5)] = {tmp / "b copy.wav", tmp / "a.wav"};
    });
    const std::string blob_name = blob.filename().string();
    // Only source 5 has found paths. It reports both of them, and `found_name` is the file name of
    // the first.
    EXPECT_EQ(answer(*d, op::Sources{0, 128}),
              R"({"op":"project.sources","total":5,"start":0,"rows":[)"
              R"({"source":1,"name":")" + blob_name + R"(","managed_audio":true,"storage":"referenced","check":"unchecked","found":0,"found_name":""},)"
              R"({"source":2,"name":"in.wav","storage":"included","check":"unchecked","found":0,"found_name":""},)"
              R"({"source":3,"name":"gone.wav","storage":"unverified","check":"unchecked","found":0,"found_name":""},)"
              R"({"source":4,"name":"link.wav","storage":"referenced","check":"unchecked","found":0,"found_name":""},)"
              R"({"source":5,"name":"out.wav","storage":"referenced","check":"unchecked","found":2,"found_name":"b copy.wav"}]})");
    // Start positions count from 0, so start 3 with count 1 is source 4.
    EXPECT_EQ(answer(*d, op::Sources{3, 1}),
              R"({"op":"project.sources","total":5,"start":3,"rows":[)"
              R"({"source":4,"name":"link.wav","storage":"referenced","check":"unchecked","found":0,"found_name":""}]})");
    ::unsetenv("TESSAL_SNAPSHOT_STORE");

    // 128 sources with long names and long found names: the page ends before
    // the row that would take it past 61,440 bytes.
    std::vector<std::string> places;
    // 130 sources, each with a name of more than 250 bytes and a found name of 258 bytes, so the
    // rows reach the byte bound before the count of 128.
    for (int i = 0; i < 130; ++i) places.push_back("/music/" + std::to_string(1000 + i) + std::string(250, 'n'));
    d->reel().with_session([&](ReelSession& s) { s.registry = fx::registry_at(places); });
    d->with_now([&](Now& now) {
        for (std::uint64_t i = 1; i <= 130; ++i)
            std::get<Held>(now).found[tessal_store::sources::SourceId::issued(i)] = {"/x/" + std::string(255, 'f')};
    });
    auto first = run(*d, op::Sources{0, 128});
    ASSERT_TRUE(first);
    const auto& rows = std::get<result::Sources>(*first).rows;
    std::size_t bytes = 0;
    // Each row is counted as its encoded size plus one separator byte.
    for (const auto& row : rows) bytes += wire::sources::encode(row).size() + 1;
    auto next = run(*d, op::Sources{static_cast<std::uint32_t>(rows.size()), 1});
    ASSERT_TRUE(next);
    const auto& following = std::get<result::Sources>(*next).rows;
    ASSERT_EQ(following.size(), 1u);
    EXPECT_LT(rows.size(), 128u);
    EXPECT_LE(bytes, 61'440u);
    // The first row of the next page is exactly the one that would have taken the page past 61,440
    // bytes.
    EXPECT_GT(bytes + wire::sources::encode(following.front()).size() + 1, 61'440u);
    EXPECT_EQ(std::get<result::Sources>(*first).total, 130u);
}

TEST(ProjectRequests, TheUntitledReelsSourcesAreListedButNotCounted) {
    auto d = fx::domain_over(std::nullopt);
    load(*d, 1);
    // The untitled reel's sources appear in the rows but are not counted in the state.
    EXPECT_NE(answer(*d, op::State{}).find(R"("sources":{"sources":0,)"), std::string::npos);
    EXPECT_EQ(answer(*d, op::Sources{0, 10}),
              R"({"op":"project.sources","total":1,"start":0,"rows":[)"
              R"({"source":1,"name":"source-1.wav","storage":"referenced","check":"unchecked","found":0,"found_name":""}]})");
}

}  // namespace project_run_test
