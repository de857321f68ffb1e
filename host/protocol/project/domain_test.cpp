// The document beside the reel session: what counts as work and as unsaved
// work, the counts of source checks, autosave and its backoff (ticked by
// hand), and start-up and shut-down of the untitled reel.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "store/projects/open.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace project_domain_test {

using namespace tessal_host::protocol::project;
using namespace tessal_host::protocol;
using tessal_host::protocol::project::Operation;
namespace fx = tessal_host::protocol::project::testing;
namespace fs = std::filesystem;
namespace projects = tessal_store::projects;
using domain::Held;
using domain::Kept;
using domain::Now;
using domain::Pending;
using domain::ReelSession;

namespace {

using tessal_reel::EditCommand;
using tessal_reel::SpliceId;

// Loads `splices` splices into the domain's reel session under that session's own lock.
void load(ProjectDomain& d, std::size_t splices) {
    d.reel().with_session([&](ReelSession& s) { reel::testing::load(s, splices); });
}

// A gain that differs from every one given before, so each edit makes a revision.
std::int32_t next_gain() {
    // Starts at 0 and falls by 100 per call (-100, -200, …), so no two calls return the same gain.
    static std::int32_t gain = 0;
    return gain -= 100;
}

// A new revision of the reel under edit: splice 1 at another gain.
void edit(ProjectDomain& d) {
    d.reel().with_session([](ReelSession& s) {
        // An `ASSERT` inside the lambda returns only from the lambda; the failure is still
        // recorded for the test.
        auto outcome = s.apply({EditCommand{tessal_reel::edit::command::Gain{SpliceId::issued(1), next_gain()}}}, false);
        ASSERT_TRUE(std::holds_alternative<reel::wire::gesture_outcome::Applied>(outcome));
    });
}

// Encodes the operation's answer, or "refused" when `run` gives none.
std::string answer(ProjectDomain& d, Operation op) {
    auto r = run(d, std::move(op));
    return r ? encode(*r) : std::string("refused");
}

// A different inode shows that `autosave.json` was written again; the same inode shows it was left
// alone.
std::optional<ino_t> inode(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

template <class F>
auto with_kept(ProjectDomain& d, F&& f) {
    // `std::get` throws if the document is not the untitled reel, failing the test loudly instead
    // of reading another record.
    return d.with_now([&](Now& now) { return f(std::get<Kept>(now)); });
}

}  // namespace

TEST(ProjectDocument, WorkIsAReelWithSplicesStepsANameOrCompany) {
    auto fresh = reel::testing::new_session();
    // A fresh session has one unnamed reel with no splices and no undo steps.
    EXPECT_FALSE(domain::holds_work(fresh));

    auto named = reel::testing::new_session();
    named.shelf.reels.front().name = "A";
    EXPECT_TRUE(domain::holds_work(named));

    auto two = reel::testing::new_session();
    // A second reel counts as work even though both reels are empty.
    two.shelf.reels.push_back({std::nullopt, reel::session::empty_arrangement(), tessal_reel::ReelId::issued(2)});
    EXPECT_TRUE(domain::holds_work(two));

    auto removed = reel::testing::new_session();
    // A reel on the removed list counts as work on its own.
    removed.shelf.removed.push_back({1, {std::nullopt, reel::session::empty_arrangement(), tessal_reel::ReelId::issued(2)}});
    EXPECT_TRUE(domain::holds_work(removed));

    auto spliced = reel::testing::new_session();
    reel::testing::load(spliced, 1);
    EXPECT_TRUE(domain::holds_work(spliced));

    // No splice left, but a step to undo.
    spliced.apply({EditCommand{tessal_reel::edit::command::Remove{SpliceId::issued(1)}}}, false);
    ASSERT_TRUE(spliced.arrangement.current().splices().empty());
    EXPECT_TRUE(domain::holds_work(spliced));
}

TEST(ProjectDocument, MarksDifferOnceTheReelSessionIsReplacedWithTheSameReels) {
    auto s = reel::testing::new_session();
    reel::testing::load(s, 3);
    const auto before = domain::Mark::of(s, 0);
    EXPECT_EQ(before, domain::Mark::of(s, 0));
    // The edit count is part of the mark, so the same reels at a different count differ.
    EXPECT_NE(before, domain::Mark::of(s, 1));
    s.shelf.reels.front().name = "Kick";
    EXPECT_NE(before, domain::Mark::of(s, 0));
    s.shelf.reels.front().name.reset();
    // Marks compare values, not history: removing the name restores equality.
    EXPECT_EQ(before, domain::Mark::of(s, 0));
    reel::testing::load(s, 3);  // the same reel again, under the same number
    // Reloading the same reels keeps the mark equal; only the fresh session number makes it
    // differ.
    s.number = reel::session::fresh_session_number();
    EXPECT_NE(before, domain::Mark::of(s, 0));
}

TEST(ProjectDocument, CountsTakeEachCheckOnce) {
    using C = wire::sources::SourceCheck;
    const auto id = [](std::uint64_t n) { return tessal_store::sources::SourceId::issued(n); };
    const domain::Checks checks{{id(1), C::unchanged}, {id(2), C::newer_version}, {id(3), C::changed},
                                {id(4), C::unavailable}, {id(5), C::unchecked}};
    // Unchanged counts 2 because the newer version is counted there too; unchecked adds only to
    // the total of 5.
    EXPECT_EQ(domain::counts(checks, 5), (wire::sources::SourceCounts{5, 2, 1, 1, 1}));
    // A total of 5000000000 is capped at 4294967295.
    EXPECT_EQ(domain::counts({}, 5'000'000'000).sources, 4'294'967'295u);
}

TEST(ProjectDocument, TheUntitledFolderComesFromAnAbsolutePathOffTheVolumes) {
    EXPECT_EQ(domain::untitled_folder_from(nullptr), std::nullopt);
    // The empty string fails the leading '/' test.
    EXPECT_EQ(domain::untitled_folder_from(""), std::nullopt);
    EXPECT_EQ(domain::untitled_folder_from("relative/untitled"), std::nullopt);
    // Absolute, but it reaches the volumes folder, so it is rejected.
    EXPECT_EQ(domain::untitled_folder_from("/Volumes/CARD/untitled"), std::nullopt);
    EXPECT_EQ(domain::untitled_folder_from("/home/m/untitled"), fs::path("/home/m/untitled"));
}

TEST(ProjectAutosave, TheUntitledReelIsWrittenOnceWhenItHoldsWorkAndRemovedWhenItHoldsNone) {
    fx::Folder tmp;
    const fs::path folder = tmp / "untitled";
    auto d = fx::domain_over(folder);

    // With no work, a tick makes no folder.
    d->tick();  // nothing to keep: no folder is made
    EXPECT_FALSE(fs::exists(folder));

    load(*d, 2);
    EXPECT_TRUE(d->tick());
    ASSERT_TRUE(fs::exists(folder / "autosave.json"));
    // While the domain holds the folder, the lock file carries this session's record; after
    // `shut_down` it is empty.
    EXPECT_EQ(fs::file_size(folder / "tessal.lock") > 0, true);  // held, with this session's record
    auto saved = projects::open::read_project(folder);
    ASSERT_TRUE(saved);
    // Only the autosave holds the reels; the saved project stays empty.
    EXPECT_TRUE(saved->project.reels().empty());
    EXPECT_EQ(saved->project.sources().source_count(), 0u);
    EXPECT_EQ(answer(*d, op::State{}),
              R"({"op":"project.state","project":{"document":{"document":"untitled","unsaved":true},)"
              R"("sources":{"sources":0,"unchanged":0,"newer":0,"changed":0,"unavailable":0},)"
              R"("autosave":{"autosave":"autosaved","revision":2},"job":0,"exporting":false}})");

    // An unchanged document is not written again.
    const auto written = inode(folder / "autosave.json");
    // The attempt still counts, but an unchanged mark means no write, so the inode stays.
    EXPECT_TRUE(d->tick());
    EXPECT_EQ(inode(folder / "autosave.json"), written);
    edit(*d);
    d->tick();
    // An edit changes the mark and the next tick writes again.
    EXPECT_NE(inode(folder / "autosave.json"), written);

    // Emptied again, the reel holds no work and its folder goes.
    d->reel().with_session([](ReelSession& s) {
        // A fresh, empty session leaves no work, so the next tick removes the folder.
        s.replace(reel::session::fresh_session_number(), {}, reel::shelf::Reels::empty());
    });
    d->tick();
    EXPECT_FALSE(fs::exists(folder));
    // The `Kept` record is back to its initial state: no session, no autosave mark, revision 0.
    EXPECT_TRUE(with_kept(*d, [](Kept& k) { return !k.session && !k.autosaved && k.autosaved_revision == 0; }));
}

TEST(ProjectAutosave, WithoutAnUntitledFolderTheUntitledReelIsNeverWritten) {
    fx::Folder tmp;
    auto d = fx::domain_over(std::nullopt);
    load(*d, 1);
    // With no untitled folder, autosave reports none and writes nowhere.
    d->autosave_now();
    EXPECT_EQ(answer(*d, op::State{}).find(R"("autosave":{"autosave":"none"})") != std::string::npos, true);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ProjectAutosave, FailuresBackOffByTheTableAndASuccessEndsIt) {
    fx::Folder tmp;
    const fs::path parent = tmp / "not yet";
    auto d = fx::domain_over(parent / "untitled");
    load(*d, 1);

    // The folder's parent is missing: every attempt fails.
    std::vector<int> attempts;
    // Attempts come at ticks 1, 3, 7, 15, 31, 63, 127 and 191, so after each failure 1, 3, 7, 15,
    // 31 then 63 ticks are skipped, staying at 63. The eighth failure at 191 sets `skip` to 63,
    // and ticks 192–200 spend nine of them, leaving 54.
    for (int tick = 1; tick <= 200; ++tick)
        if (d->tick()) attempts.push_back(tick);
    EXPECT_EQ(attempts, (std::vector<int>{1, 3, 7, 15, 31, 63, 127, 191}));
    EXPECT_EQ(with_kept(*d, [](Kept& k) { return std::pair{k.failures, k.skip}; }), (std::pair{8u, 54u}));
    EXPECT_NE(answer(*d, op::State{}).find(R"("autosave":{"autosave":"failed","reason":{"code":"not_a_folder"}})"),
              std::string::npos);

    // With room made, the next attempt succeeds and the backoff ends.
    fs::create_directory(parent);
    // Clearing `skip` lets the very next tick attempt instead of waiting out the backoff.
    with_kept(*d, [](Kept& k) { return k.skip = 0; });
    EXPECT_TRUE(d->tick());
    // One success resets both the failure count and the backoff.
    EXPECT_EQ(with_kept(*d, [](Kept& k) { return std::pair{k.failures, k.skip}; }), (std::pair{0u, 0u}));
    EXPECT_NE(answer(*d, op::State{}).find(R"("autosave":{"autosave":"autosaved","revision":2})"), std::string::npos);
    edit(*d);
    EXPECT_TRUE(d->tick());
}

TEST(ProjectAutosave, FailuresInARowSaturate) {
    fx::Folder tmp;
    auto d = fx::domain_over(tmp / "missing" / "untitled");
    load(*d, 1);
    // A failure count already at 4294967295 stays there, and `skip` is still the 63-tick cap.
    with_kept(*d, [](Kept& k) { return k.failures = 4'294'967'295u; });
    d->autosave_now();
    EXPECT_EQ(with_kept(*d, [](Kept& k) { return std::pair{k.failures, k.skip}; }), (std::pair{4'294'967'295u, 63u}));
}

TEST(ProjectAutosave, NothingIsWrittenWhileARecoveryIsOnOffer) {
    fx::Folder tmp;
    const fs::path folder = tmp / "untitled";
    {
        auto first = fx::domain_over(folder);
        load(*first, 2);
        // `shut_down` writes a last autosave and empties the lock file, leaving a folder for the
        // next domain to find.
        first->shut_down();
    }
    auto d = fx::domain_over(folder);
    ASSERT_TRUE(d->start_up());
    const auto written = inode(folder / "autosave.json");
    // With a recovery on offer, `tick` reports no attempt and even a direct `autosave_now` writes
    // nothing.
    EXPECT_FALSE(d->tick());
    d->autosave_now();
    EXPECT_EQ(inode(folder / "autosave.json"), written);
}

TEST(ProjectStartUp, AKeptUntitledReelWithWorkIsOfferedAndOneWithoutIsRemoved) {
    fx::Folder tmp;
    const fs::path folder = tmp / "untitled";

    // Nothing there: nothing made.
    EXPECT_FALSE(fx::domain_over(folder)->start_up());
    EXPECT_FALSE(fs::exists(folder));

    {
        auto first = fx::domain_over(folder);
        load(*first, 2);
        first->shut_down();
        // The last autosave was written and the lock file emptied.
        EXPECT_TRUE(fs::exists(folder / "autosave.json"));
        EXPECT_EQ(fs::file_size(folder / "tessal.lock"), 0u);
    }

    auto second = fx::domain_over(folder);
    ASSERT_TRUE(second->start_up());
    EXPECT_EQ(answer(*second, op::State{}),
              R"({"op":"project.state","project":{"document":{"document":"recovery","name":"","saved":1,"autosaved":2,"untitled":true},)"
              R"("sources":{"sources":0,"unchanged":0,"newer":0,"changed":0,"unavailable":0},)"
              R"("autosave":{"autosave":"none"},"job":0,"exporting":false}})");
    EXPECT_EQ(answer(*second, op::Sources{0, 128}), R"({"op":"project.sources","total":0,"start":0,"rows":[]})");
    EXPECT_TRUE(second->reel().with_session([](ReelSession& s) { return s.waiting; }));
    // The empty lock file left by `shut_down` reads as a clean close.
    EXPECT_TRUE(second->with_now([](Now& now) { return std::get<Pending>(now).previous == wire::Previous::closed; }));
    // Starting a new document is refused while the recovery is on offer.
    EXPECT_EQ(answer(*second, op::New{wire::Keep::discard_autosave}),
              R"({"op":"project.new","outcome":{"outcome":"refused","reason":{"code":"recovery_pending"}}})");

    // Quitting with the recovery on offer leaves its files as they were.
    const auto autosave = inode(folder / "autosave.json");
    second->shut_down();
    EXPECT_EQ(inode(folder / "autosave.json"), autosave);
    // Closing a recovery on offer keeps its autosave and leaves the lock file empty.
    EXPECT_EQ(fs::file_size(folder / "tessal.lock"), 0u);

    // An untitled reel without work at the end leaves no folder.
    fx::Folder other;
    {
        auto empty = fx::domain_over(other / "untitled");
        load(*empty, 1);
        empty->autosave_now();
        ASSERT_TRUE(fs::exists(other / "untitled"));
        empty->reel().with_session([](ReelSession& s) {
            // The reel was autosaved with work and then emptied before `shut_down`; afterwards the
            // folder is gone.
            s.replace(reel::session::fresh_session_number(), {}, reel::shelf::Reels::empty());
        });
        empty->shut_down();
    }
    EXPECT_FALSE(fs::exists(other / "untitled"));
}

TEST(ProjectStartUp, AFolderWithNothingNewerIsRemovedAndASavedProjectIsLeftClosed) {
    fx::Folder tmp;
    // An empty project.json and nothing else: removed.
    {
        auto empty = projects::Project::from_parts(projects::ProjectId::generate(), {}, {}, 1);
        projects::Unobserved quiet;
        auto created = projects::ProjectSession::create_by(tmp / "empty", *empty, quiet);
        ASSERT_TRUE(created);
        ASSERT_TRUE(std::move(created->session).close(false, quiet));
    }
    // Opened ready with nothing newer and an empty saved project, so the folder is removed.
    EXPECT_FALSE(fx::domain_over(tmp / "empty")->start_up());
    EXPECT_FALSE(fs::exists(tmp / "empty"));

    // A project saved there some other way, with reels: left, closed.
    {
        auto d = fx::domain_over(std::nullopt);
        load(*d, 2);
        // Saved through `SaveAs` from a domain with no untitled folder, so this folder holds
        // reels.
        ASSERT_NE(answer(*d, op::SaveAs{*tessal_host::text::HostPath::make((tmp / "saved").string())}), "refused");
        d->shut_down();
    }
    // A saved project with reels is only closed, never offered or removed.
    EXPECT_FALSE(fx::domain_over(tmp / "saved")->start_up());
    EXPECT_TRUE(fs::exists(tmp / "saved" / "project.json"));
    EXPECT_EQ(fs::file_size(tmp / "saved" / "tessal.lock"), 0u);
}

}  // namespace project_domain_test
