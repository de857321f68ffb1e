// The import slot through its seams: a launcher that holds the worker until
// the test runs it (or cannot start it), a failure injected while reading,
// and callbacks that fail inside the commit.
#include "host/protocol/card/contents.hpp"
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/reel/testing/domain_seam.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace tessal_host::protocol::reel::jobs::reel_jobs_test {

namespace {

using namespace reel::testing;
using namespace jobs::testing;
using Seam = ReelDomainTestSeam;
namespace start = import::import_start;
namespace state = import::job_state;

// The folder of the WAV files the tests read: one per test process, removed
// once the tests have run.
class WavFolder : public ::testing::Environment {
public:
    // The folder name carries the process id, so test processes running at the same time each get
    // their own folder.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tessal-jobs-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(path); }
    // Removal reports into an error code instead of throwing, so a folder that cannot be removed
    // does not fail the run after the tests have passed.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
// Google Test takes ownership of the environment and calls SetUp before any test; the pointer is
// kept so that wav_file can reach the folder's path.
WavFolder* const wav_folder = static_cast<WavFolder*>(::testing::AddGlobalTestEnvironment(new WavFolder));

// A 16-bit stereo 48 kHz WAV of `frames` frames of a quiet sine.
std::string wav_file(const std::string& name, std::uint32_t frames) {
    // An existing file of the same name is truncated, so tests may reuse names such as "a.wav".
    const auto path = wav_folder->path / name;
    std::ofstream out(path, std::ios::binary);
    // These write the value's bytes as they lie in memory, which match the little-endian RIFF
    // layout on a little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Each frame has two channels of two bytes, so 4'800 frames give 19'200 data bytes, a tenth of
    // a second at 48 kHz.
    const std::uint32_t data = frames * 4;
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt header (8) and body
    // (16), and the data header (8) make 36, plus the samples.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    // The fmt body is 16 bytes: format 1 (PCM), 2 channels, 48'000 frames a second, 192'000 bytes
    // a second (48'000 × 4), 4 bytes a frame, 16 bits a sample.
    u32(16);
    u16(1);
    u16(2);
    u32(48'000);
    u32(48'000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The amplitude is 8'000 of 32'767, about a quarter of full scale, advancing 0.05 radians
        // a frame; both channels get the same sample.
        const auto v = static_cast<std::int16_t>(8'000 * std::sin(i * 0.05));
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v));
    }
    return path.string();
}

import::ImportPaths paths(std::vector<std::string> p) {
    import::ImportPaths out;
    // The result of make is dereferenced unchecked, so every path given must be one HostPath
    // accepts.
    for (auto& s : p) out.push_back(*text::HostPath::make(std::move(s)));
    return out;
}

// A fresh domain over a new session whose recordings go to `recorded`, with its worker launcher
// replaced through the test seam.
struct Domain {
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    std::shared_ptr<ReelDomain> domain;
    explicit Domain(Launcher launcher = hold) : domain(ReelDomain::over(new_session(recorded))) {
        // The held workers are not kept per domain, so those left by an earlier test are dropped
        // first; run_held then runs only this test's workers.
        held().clear();
        Seam::launcher(*domain, launcher);
    }
    ReelDomain* operator->() { return domain.get(); }
    // The registry is read inside with_session, under the session lock.
    std::size_t sources() {
        return domain->with_session([](ReelSession& s) { return s.registry.source_count(); });
    }
};

// On any state but Finished this records a failure and returns a static empty Finished, so the
// test goes on without a null dereference; the variant index in the message shows which state it
// was.
const state::Finished& finished(const import::JobState& s) {
    static const state::Finished none{};
    const auto* f = std::get_if<state::Finished>(&s);
    EXPECT_NE(f, nullptr) << "state " << s.index();
    return f ? *f : none;
}

// The read lease is dropped on return, so the probe itself leaves no card act held.
bool card_act_free() {
    auto lease = card::act::process::ACTS()->take(card::act::CardAct::read);
    return lease.has_value();
}

TEST(ImportSlot, JobsAreNumberedFromOneAndASecondStartIsBusy) {
    Domain d;
    const auto a = wav_file("a.wav", 4'800);
    // Jobs are numbered from 1; the second field is how many files the job has.
    EXPECT_EQ(d->start(paths({a}), std::nullopt), import::ImportStart(start::Started{1, 1}));
    EXPECT_TRUE(d->importing());
    // Busy names the job that holds the slot; the second start takes no number.
    EXPECT_EQ(d->start(paths({a}), std::nullopt), import::ImportStart(start::Busy{1}));
    // Running{0, 1}: no file read yet of one.
    EXPECT_EQ(d->job_state(1), import::JobState(state::Running{0, 1}));
    // The held worker runs here on this thread, so once run_held returns the job has finished.
    run_held();
    EXPECT_FALSE(d->importing());
    const auto done = finished(d->job_state(1));
    ASSERT_EQ(done.files.size(), 1u);
    EXPECT_EQ(done.files[0].outcome, import::ImportOutcome(import::import_outcome::Added{1, 1, false}));
    EXPECT_EQ(done.reel.splices, 1u);

    // Importing the same file again is allowed; this job gets the next number, 2, and two files.
    EXPECT_EQ(d->start(paths({a, a}), std::nullopt), import::ImportStart(start::Started{2, 2}));
    // Only the latest job is known: starting job 2 forgets job 1.
    EXPECT_EQ(d->job_state(1), import::JobState(state::Unknown{}));
    EXPECT_EQ(d->job_state(77), import::JobState(state::Unknown{}));
    run_held();
    const auto again = finished(d->job_state(2));
    // The second copy of the file differs from the first only in the outcome's last field.
    EXPECT_EQ(again.files[1].outcome, import::ImportOutcome(import::import_outcome::Added{1, 1, true}));
}

TEST(ImportSlot, ACancelWhileReadingEndsTheJobWithNothingAdded) {
    Domain d;
    const auto before = d->with_session([](ReelSession& s) { return s.summary(); });
    d->start(paths({wav_file("a.wav", 4'800)}), std::nullopt);
    // Cancelling a number that is not the running job is refused.
    EXPECT_FALSE(d->cancel(2));
    EXPECT_TRUE(d->cancel(1));
    // A repeated cancel of the running job is still accepted.
    EXPECT_TRUE(d->cancel(1));
    run_held();
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    // Once the job has ended as cancelled, a further cancel is refused.
    EXPECT_FALSE(d->cancel(1));
    EXPECT_EQ(d.sources(), 0u);
    // The cancelled job leaves the session's summary exactly as it was before the start.
    EXPECT_EQ(d->with_session([](ReelSession& s) { return s.summary(); }), before);
}

TEST(ImportSlot, WhileTheJobCommitsItAnswersAndACancelIsNotTaken) {
    Domain d;
    d->start(paths({wav_file("a.wav", 4'800)}), std::nullopt);
    // Another thread holds the session lock, so that the worker reads and then
    // waits for it. The questions are asked from here, holding no session lock:
    // the domain takes the slot lock before the session lock, never after.
    std::promise<void> held, release;
    // The holder keeps the session lock until `release` is set, so the worker can finish reading
    // but not commit.
    std::thread holder([&] {
        d->with_session([&](ReelSession&) {
            held.set_value();
            release.get_future().wait();
        });
    });
    // The worker is started only once the lock is surely held.
    held.get_future().wait();
    std::thread worker(run_held);
    while (!Seam::committing(*d.domain)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Running{1, 1}: the one file has been read, and the job is still reported running while it
    // waits to commit.
    EXPECT_EQ(d->job_state(1), import::JobState(state::Running{1, 1}));
    // A cancel is refused once the commit has begun.
    EXPECT_FALSE(d->cancel(1));
    EXPECT_TRUE(d->importing());
    // Releasing the lock lets the worker commit; the holder is joined first, then the worker.
    release.set_value();
    holder.join();
    worker.join();
    EXPECT_EQ(finished(d->job_state(1)).files.size(), 1u);
}

TEST(ImportSlot, ARefusedStartUsesANumberOnlyOnceItPassedTheCardAct) {
    Domain d;
    const auto a = wav_file("a.wav", 4'800);
    // With the session waiting, a start is refused RecoveryPending; that refusal comes after the
    // card act, so it uses number 1.
    d->with_session([](ReelSession& s) { s.waiting = true; });
    EXPECT_EQ(d->start(paths({"/Volumes/NOCARD/a.wav"}), std::nullopt), import::ImportStart(start::RecoveryPending{}));
    // The refused start took a read act for its card path and released it.
    EXPECT_TRUE(card_act_free());
    d->with_session([](ReelSession& s) { s.waiting = false; });
    {
        auto capture = card::act::process::ACTS()->take(card::act::CardAct::capture);
        ASSERT_TRUE(capture);
        // While the capture act is held, a start with any card path is refused CardBusy before any
        // number is used, so the next start gets 2.
        EXPECT_EQ(d->start(paths({a, "/Volumes/NOCARD/a.wav"}), std::nullopt), import::ImportStart(start::CardBusy{}));
        // Files on this computer's own disk need no card act.
        EXPECT_EQ(d->start(paths({a}), std::nullopt), import::ImportStart(start::Started{2, 1}));
    }
    run_held();
}

TEST(ImportSlot, AfterTheCounterWrapsZeroIsPassedOver) {
    Domain d;
    // The next number issued is 0xFFFF'FFFF, the largest 32-bit value.
    Seam::counter(*d.domain, 0xFFFF'FFFE);
    const auto a = wav_file("a.wav", 480);
    // Each job is run to its end before the next start, which would otherwise be answered Busy;
    // after 0xFFFF'FFFF the count skips 0 and gives 1.
    for (std::uint32_t expected : {0xFFFF'FFFFu, 1u, 2u}) {
        EXPECT_EQ(d->start(paths({a}), std::nullopt), import::ImportStart(start::Started{expected, 1}));
        run_held();
    }
}

TEST(ImportSlot, AJobWhoseThreadCannotStartIsCancelledAndReleasesItsCardAct) {
    Domain d(cannot_start);
    // The start is still answered Started with a number, even though its worker never runs.
    EXPECT_EQ(d->start(paths({"/Volumes/NOCARD/a.wav"}), std::nullopt), import::ImportStart(start::Started{1, 1}));
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    EXPECT_FALSE(d->importing());
    // The card path's read act, taken at the start, is released once the launch fails.
    EXPECT_TRUE(card_act_free());
}

// A card reel whose worker is never run: nothing of it is ever read.
import::read_card_copy::CardReel unread_card_reel() {
    return {{},
            *card::contents::observed(1, "mg1.wav", std::string(64, 'a')),
            "/nowhere",
            *text::Label::make("mg1.wav")};
}

// The start's answer; a refusal fails the test.
import::ImportStart answer(const std::expected<import::ImportStart, Refusal>& start) {
    // On a refusal this records a failure and returns a default ImportStart, so the comparisons
    // that follow fail instead of throwing.
    EXPECT_TRUE(start.has_value());
    return start.value_or(import::ImportStart{});
}

TEST(ImportSlot, ACardCopyIsRefusedInItsOrderAndLeavesNoCardActHeld) {
    Domain d;
    const auto reel = unread_card_reel();
    auto at = [&] { return d->with_session([](ReelSession& s) { return s.at(); }); };
    // A reference one revision ahead of the session's, for refusals that check the revision.
    auto stale = at();
    stale.revision += 1;
    using Answer = import::ImportStart;
    {
        auto capture = card::act::process::ACTS()->take(card::act::CardAct::capture);
        ASSERT_TRUE(capture);
        // The card act is checked first: CardBusy uses no number.
        EXPECT_EQ(answer(d->start_card_copy(reel, std::nullopt, true, at())), Answer(start::CardBusy{}));
    }
    // Past the card act a number is used, also by a refusal; the recovery
    // comes before the revision.
    d->with_session([](ReelSession& s) { s.waiting = true; });
    // Given the stale reference while the session waits, the answer is RecoveryPending, not
    // StaleRevision, and it uses number 1.
    EXPECT_EQ(answer(d->start_card_copy(reel, std::nullopt, true, stale)), Answer(start::RecoveryPending{}));
    EXPECT_TRUE(card_act_free());
    d->with_session([](ReelSession& s) { s.waiting = false; });
    // With the recovery cleared, the same stale reference gives a StaleRevision error that uses
    // number 2.
    const auto refused = d->start_card_copy(reel, std::nullopt, true, stale);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<StaleRevision>(refused.error()));
    EXPECT_TRUE(card_act_free());

    // Number 3, after the two refusals that passed the card act; the running copy keeps its card
    // act held.
    EXPECT_EQ(answer(d->start_card_copy(reel, std::nullopt, true, at())), Answer(start::Started{3, 1}));
    EXPECT_EQ(d->job_state(3), import::JobState(state::Running{0, 1}));
    EXPECT_FALSE(card_act_free());
    // One slot serves both card copies and imports, so either start is answered Busy with the
    // running job.
    EXPECT_EQ(answer(d->start_card_copy(reel, std::nullopt, true, at())), Answer(start::Busy{3}));
    EXPECT_EQ(d->start(paths({wav_file("a.wav", 480)}), std::nullopt), import::ImportStart(start::Busy{3}));
    // Dropping the held worker without running it releases the card act it carried.
    held().clear();  // the worker goes unrun, and its card act with it
    EXPECT_TRUE(card_act_free());
}

TEST(ImportSlot, ACardCopyWhoseThreadCannotStartIsCancelledAndReleasesItsCardAct) {
    Domain d(cannot_start);
    const auto at = d->with_session([](ReelSession& s) { return s.at(); });
    EXPECT_EQ(answer(d->start_card_copy(unread_card_reel(), std::nullopt, true, at)),
              import::ImportStart(start::Started{1, 1}));
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    EXPECT_TRUE(card_act_free());
}

TEST(ImportSlot, AWorkerThatFailsWhileReadingEndsCancelledWithNothingAdded) {
    Domain d;
    // The injected failure throws on entry 1, the card path, after the first file has been read.
    Seam::before_entry(*d.domain, [](std::size_t i) {
        if (i == 1) throw std::runtime_error("the reading broke");
    });
    d->start(paths({wav_file("a.wav", 4'800), "/Volumes/NOCARD/b.wav"}), std::nullopt);
    // The card path's act is held from the start until the worker ends.
    EXPECT_FALSE(card_act_free());
    run_held();
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    EXPECT_EQ(d.sources(), 0u);
    // The worker's failure still releases the card act.
    EXPECT_TRUE(card_act_free());
}

TEST(ImportSlot, AWorkerThatFailsInsideTheCommitFinishesWithEveryFileRefused) {
    // The suggest domain's staging fails as the new registry is bound: nothing
    // was added yet, so the registry goes back to what it was.
    Domain d;
    d->with_session([](ReelSession& s) {
        s.stage_sources = [](std::vector<session::Staged>) { throw std::runtime_error("staging broke"); };
    });
    d->start(paths({wav_file("a.wav", 4'800), "/Volumes/NOCARD/b.wav"}), std::nullopt);
    run_held();
    const auto broke = finished(d->job_state(1));
    // A failed commit still finishes the job, with a row for every file, each refused as `other`.
    ASSERT_EQ(broke.files.size(), 2u);
    for (const auto& row : broke.files)
        EXPECT_EQ(row.outcome, import::ImportOutcome(import::import_outcome::Refused{import::ImportProblem::other}));
    // A refused row keeps the file's name, the last part of its path.
    EXPECT_EQ(broke.files[0].name.str(), "a.wav");
    EXPECT_EQ(broke.reel.splices, 0u);
    EXPECT_EQ(d.sources(), 0u);
    EXPECT_TRUE(card_act_free());

    // Audition's staging fails after the splices went in: they stay, with their sources.
    Domain e;
    // This staging runs after the splices and their sources are in, so the refusal leaves them in
    // place.
    e->with_session([](ReelSession& s) {
        s.stage = [](audition::stage::StagedRevision) { throw std::runtime_error("audition broke"); };
    });
    e->start(paths({wav_file("a.wav", 4'800)}), std::nullopt);
    run_held();
    const auto added = finished(e->job_state(1));
    EXPECT_EQ(added.files[0].outcome,
              import::ImportOutcome(import::import_outcome::Refused{import::ImportProblem::other}));
    EXPECT_EQ(added.reel.splices, 1u);
    EXPECT_EQ(e.sources(), 1u);
}

TEST(ImportSlot, AReplacedSessionCancelsTheJobAndIsLeftAlone) {
    Domain d;
    d->start(paths({wav_file("a.wav", 4'800)}), std::nullopt);
    // Replacing the session with a higher number under the worker makes the job end cancelled and
    // leaves the new session's empty registry untouched.
    d->with_session([](ReelSession& s) { s.replace(s.number + 1, SourceRegistry{}, shelf::Reels::empty()); });
    run_held();
    EXPECT_EQ(d->job_state(1), import::JobState(state::Cancelled{}));
    EXPECT_EQ(d.sources(), 0u);
}

TEST(ImportSlot, TheSampleFolderIsReadOnlyFromAnAbsolutePathOffTheVolumes) {
    EXPECT_FALSE(sample_folder_from(nullptr));
    EXPECT_FALSE(sample_folder_from(""));
    EXPECT_FALSE(sample_folder_from("relative/folder"));
    // A folder under /Volumes is refused like one on a card.
    EXPECT_FALSE(sample_folder_from("/Volumes/CARD"));
    // The sample reel's folder is the given folder joined with "tessal-sample-reel-1".
    EXPECT_EQ(sample_folder_from("/tmp/samples"), std::filesystem::path("/tmp/samples/tessal-sample-reel-1"));
}

}  // namespace
}  // namespace tessal_host::protocol::reel::jobs::reel_jobs_test
