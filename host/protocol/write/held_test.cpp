/*
 * Checks the write domain from the outside: which held plans survive `keep` and how `find` matches
 * identifiers, that `plan_of` reads a plan back from its journal, which file names count as
 * renders, which renders and receipts `free_renders` removes, and how job numbers, the card act
 * and job states behave. Tests that need a domain build their own `WriteDomain`, but the job test
 * takes its act from the process-wide `ACTS()`, and `start` answers busy while that act is held.
 */
#include "host/protocol/write/held.hpp"

#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"
#include "host/protocol/write/renders.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace held_test {

namespace held = tessal_host::protocol::write::held;
namespace renders = tessal_host::protocol::write::renders;
namespace world = tessal_host::protocol::write::world;
namespace wire = tessal_host::protocol::write::wire;
namespace fs = std::filesystem;
using tessal_card::plan::testing::digest_of;
using tessal_card::plan::testing::sample_plan;

namespace {

// Every plan made here is the same `sample_plan()`, so held plans differ only by
// `digest_of(name)`; two calls with the same name share an identifier, and the second `keep`
// replaces the first. Without `inputs` each plan gets its own empty `Inputs`.
held::Held made(const std::string& name, std::shared_ptr<const held::Inputs> inputs = nullptr) {
    if (!inputs) inputs = std::make_shared<held::Inputs>();
    return held::Held{sample_plan(), {std::nullopt, tessal_store::card_sets::CardSetId::generate(), 1,
                                      *tessal_morphagene::slot::Slot::from_number(1)},
                      std::move(inputs), digest_of(name)};
}

// Creates the file, or truncates an existing one, and writes one byte, so it exists and is not
// empty.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

// Trace: A, B, then A again leaves B, A; the seven C plans make nine, so B, now oldest, is let go
// and A, C0..C6 remain.
TEST(HeldPlans, TheEightLastKeptStayAndKeepingAgainMakesAPlanNewest) {
    held::WriteDomain domain;
    domain.keep(made("A"));
    domain.keep(made("B"));
    domain.keep(made("A"));
    for (int i = 0; i < 7; ++i) domain.keep(made("C" + std::to_string(i)));
    EXPECT_FALSE(domain.find(digest_of("B").to_hex()));
    EXPECT_TRUE(domain.find(digest_of("A").to_hex()));
    // D makes nine again, and A, now the oldest, goes.
    domain.keep(made("D"));
    EXPECT_FALSE(domain.find(digest_of("A").to_hex()));

    std::string capitals = digest_of("D").to_hex();
    for (char& c : capitals) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(domain.find(digest_of("D").to_hex()));
    // `find` does not fold case: the uppercase form of a held identifier names the same bytes but
    // is not found.
    EXPECT_FALSE(domain.find(capitals));
}

// The domain holds nothing here, so the plan can only come from the journal store in `folders`.
TEST(HeldPlans, APublishedPlanIsReadBackFromItsJournal) {
    tessal_card::testing::TempDir dir;
    auto journals = tessal_card::journal::store::JournalStore::open(dir / "journals");
    ASSERT_TRUE(journals);
    const world::Folders folders{*journals, dir / "renders"};
    const auto plan = sample_plan();
    ASSERT_TRUE(journals->create(plan));
    held::WriteDomain domain;
    const std::string id = plan.id()->to_hex();
    EXPECT_EQ(domain.plan_of(id, folders), plan);
    std::string upper = id;
    // Only the first letter a to f is raised, so `upper` differs from `id` by case alone.
    const auto letter = upper.find_first_of("abcdef");
    upper[letter] = static_cast<char>(std::toupper(upper[letter]));
    // In turn: one digit short, one digit too many, one uppercase letter, and a well-formed
    // identifier with no journal.
    for (const std::string& bad : {id.substr(1), id + "0", upper, digest_of("never").to_hex()})
        EXPECT_FALSE(domain.plan_of(bad, folders)) << bad;
}

// Accepted names use decimal numbers with no sign and no leading zero that fit 32 bits (4294967295
// passes, 4294967296 does not), exactly 16 lowercase hex digits, exactly four dash-separated
// parts, and a lowercase `.wav`.
TEST(HeldPlans, RenderNamesAreExactlyThePreparesOwn) {
    const std::pair<const char*, bool> cases[] = {
        {"s1-r2-v3-0123456789abcdef.wav", true},
        {"s0-r0-v0-0000000000000000.wav", true},
        {"s4294967295-r1-v1-ffffffffffffffff.wav", true},
        {"s+1-r2-v3-0123456789abcdef.wav", false},
        {"s1-r2-v3-0123456789ABCDEF.wav", false},
        {"s1-r2-v3-0123456789abcde.wav", false},
        {"s01-r2-v3-0123456789abcdef.wav", false},
        {"s1-r2-v3-0123456789abcdef.WAV", false},
        {"s1-r2-v3-x-0123456789abcdef.wav", false},
        {"s4294967296-r1-v1-ffffffffffffffff.wav", false},
        {"s-r1-v1-ffffffffffffffff.wav", false},
        {"s-1-r1-v1-ffffffffffffffff.wav", false},
    };
    for (const auto& [name, is] : cases) EXPECT_EQ(renders::is_render_name(name), is) << name;
}

TEST(KeptRenders, OnlyTheRendersNoPlanNeedsGoWithTheirReceipts) {
    tessal_card::testing::TempDir dir;
    auto journals = tessal_card::journal::store::JournalStore::open(dir / "journals");
    ASSERT_TRUE(journals);
    const fs::path folder = dir / "renders";
    fs::create_directories(folder);
    const world::Folders folders{*journals, folder};
    const std::string kept = "s1-r1-v1-0000000000000001.wav", dropped = "s1-r1-v2-0000000000000002.wav",
                      pending = "s1-r1-v3-0000000000000003.wav", gone = "s1-r1-v4-0000000000000004.wav",
                      folder_named = "s1-r1-v5-0000000000000005.wav", link = "s1-r1-v6-0000000000000006.wav";
    // Three renders with their receipts, named `.<render>.tessal-export.json`; `gone` has a
    // receipt without a render, `folder_named` is a directory and `link` a symbolic link, both
    // with render names, and `notes.wav` is not a render name at all.
    for (const auto& name : {kept, dropped, pending}) {
        touch(folder / name);
        touch(folder / ("." + name + ".tessal-export.json"));
    }
    touch(folder / ("." + gone + ".tessal-export.json"));
    fs::create_directory(folder / folder_named);
    fs::create_symlink(folder / kept, folder / link);
    touch(folder / "notes.wav");

    // An unfinished write whose plan publishes `pending`.
    auto plan = sample_plan();
    // Points the plan's first target at `pending`, so the journal of this unpublished plan names
    // that render.
    std::get<tessal_card::plan::types::content::File>(plan.targets[0].new_file.content).path =
        (folder / pending).string();
    ASSERT_TRUE(journals->create(plan));

    auto inputs = std::make_shared<held::Inputs>();
    inputs->render = folder / kept;
    held::WriteDomain domain;
    domain.keep(made("kept", inputs));
    // After this the held plan is the only owner of `inputs`, so `kept` survives only because a
    // held plan still needs it.
    inputs.reset();
    domain.free_renders(folders, std::nullopt);

    // `symlink_status` checks each entry itself rather than what a link points to; directories,
    // links and names that are not render names stay.
    for (const auto& name : {kept, pending, folder_named, link, std::string("notes.wav")})
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
    EXPECT_FALSE(fs::exists(folder / dropped));
    EXPECT_FALSE(fs::exists(folder / ("." + dropped + ".tessal-export.json")));
    // A receipt whose render no longer exists is removed too.
    EXPECT_FALSE(fs::exists(folder / ("." + gone + ".tessal-export.json")));
    EXPECT_TRUE(fs::exists(folder / ("." + kept + ".tessal-export.json")));

    // A renders folder that is a link deletes nothing.
    const fs::path linked = dir / "linked";
    // `dropped` is made again to show that cleaning through the linked folder leaves it in place.
    fs::create_directory_symlink(folder, linked);
    touch(folder / dropped);
    domain.free_renders(world::Folders{*journals, linked}, std::nullopt);
    EXPECT_TRUE(fs::exists(folder / dropped));
}

TEST(WriteJobs, NumbersWrapToOneAndAJobStartsOnlyWhenNoCardActRuns) {
    // The number after the largest 32-bit value is 1, so 0 is never handed out.
    EXPECT_EQ(tessal_host::protocol::jobs::detail::next_number(4294967295u), 1u);

    held::WriteDomain domain;
    domain.set_step(wire::WriteStep::planning);
    {
        auto act = tessal_host::protocol::card::act::process::ACTS()->take(
            tessal_host::protocol::card::act::CardAct::capture);
        ASSERT_TRUE(act);
        auto started = domain.start([](tessal_host::protocol::jobs::Counter&) { return held::panicked(); },
                                    wire::WriteStep::writing, 1);
        EXPECT_EQ(started, wire::WriteStarted(wire::write_started::Refused{wire::write_refusal::Busy{}}));
        EXPECT_EQ(domain.step(), wire::WriteStep::planning);
    }

    // A running job keeps every other start out, and its thread carries the
    // first 15 bytes of its name.
    std::atomic<bool> release = false, entered = false;
    // The job spins until `release`; `entered` shows its thread is running before the thread names
    // are read.
    auto first = domain.start(
        [&](tessal_host::protocol::jobs::Counter&) {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return held::WriteState(tessal_host::protocol::write::wire_jobs::write_state::Unknown{});
        },
        wire::WriteStep::writing, 2);
    ASSERT_TRUE(std::holds_alternative<wire::write_started::Started>(first));
    const auto job = std::get<wire::write_started::Started>(first).job;
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool named = false;
    // Each thread's name is in `/proc/self/task/<id>/comm`; where that folder cannot be opened
    // `named` stays false and the test fails.
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* task = ::readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            named = named || name == "tessal-card-wri";
        }
        ::closedir(tasks);
    }
    EXPECT_TRUE(named);
    auto second = domain.start([](tessal_host::protocol::jobs::Counter&) { return held::panicked(); },
                               wire::WriteStep::ejecting, 1);
    EXPECT_EQ(second, wire::WriteStarted(wire::write_started::Refused{wire::write_refusal::Busy{}}));
    EXPECT_EQ(domain.step(), wire::WriteStep::writing);
    // A running job reports the step it was started with, progress 0 and the total 2 given to
    // `start`.
    EXPECT_EQ(domain.state_of(job),
              held::WriteState(tessal_host::protocol::write::wire_jobs::write_state::Working{wire::WriteStep::writing, 0, 2}));
    release = true;
    // Waits at most about 5000 ms for the job to leave `Working`.
    for (int i = 0; i < 5000 && std::holds_alternative<tessal_host::protocol::write::wire_jobs::write_state::Working>(
                                    domain.state_of(job));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(domain.state_of(job), held::WriteState(tessal_host::protocol::write::wire_jobs::write_state::Unknown{}));
    // A number no job ever had answers `Unknown` as well, the same as a job that ended `Unknown`.
    EXPECT_EQ(domain.state_of(job + 1000), held::WriteState(tessal_host::protocol::write::wire_jobs::write_state::Unknown{}));
}

}  // namespace held_test
