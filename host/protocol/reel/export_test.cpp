// The export job in process, through the step hook: progress up to the
// commit point, cancels on either side of it, a step that fails, a file that
// appears at the destination, sources that change or lie on a card, a full
// disk, and one job at a time.
#include "host/protocol/reel/export.hpp"
#include "host/protocol/reel/testing/files.hpp"
#include "platform/data_volume.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/tmpfs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace tessal_host::protocol::reel::export_::export_test {
namespace {

namespace fs = std::filesystem;
namespace failure = export_wire::export_failure;
namespace state = export_wire::export_state;
namespace started = export_wire::export_start;
using testing::Folder;
using tessal_platform::IoError;
using tessal_platform::IoKind;
using Heard = std::expected<void, IoError>;

TEST(ExportName, PlainVisibleWavNamesAndTheirNumberedForms) {
    // "é.wav" is valid UTF-8 and passes. "\xff.wav" is not valid UTF-8, "take.wav " ends in a
    // space, and ".wav" is hidden, so all three fail.
    for (const char* good : {"Take.wav", "take.WAV", "x.Wav", "a.b.wav", "é.wav"}) EXPECT_TRUE(wav_name(good)) << good;
    for (const char* bad : {".take.wav", "take.WAVE", "take", "wav", ".wav", "", "take.wav ", "\xff.wav"})
        EXPECT_FALSE(wav_name(bad)) << bad;
    EXPECT_EQ(numbered("Take.WAV", 2), "Take 2.WAV");
    EXPECT_EQ(numbered("Take.wav", 99), "Take 99.wav");
    // With a name of exactly four bytes the cut is at zero, so the number is put in front: "
    // 3.wav".
    EXPECT_EQ(numbered(".wav", 3), " 3.wav");
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// True when a read act could be taken at this moment, which the tests use to see whether an export
// job still holds the card.
bool card_act_free() { return card::act::process::ACTS()->take(card::act::CardAct::read).has_value(); }

// A reel of two sources made by sox (one converted from 44.1 kHz), and the
// export registry over the process's card acts.
class ExportJob : public ::testing::Test {
protected:
    void SetUp() override {
        // Source a is 0.5 s at 44.1 kHz, or 22,050 frames, and source b is 0.25 s at 48 kHz, or
        // 12,000 frames. Together they give the 34,050 total the tests expect.
        a = testing::sox(sources / "a.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 440 gain -6");
        b = testing::sox(sources / "b.wav", "-r 48000 -c 1 -b 24", "synth 0.25 pinknoise gain -10");
        session.emplace(testing::session_of({a, b}));
        fs::create_directory(out);
    }

    ExportStart start(const fs::path& destination, bool headroom = false) {
        const op::Export request{session->at(), *text::HostPath::make(destination), headroom};
        auto s = export_::start(exports, lock, *session, request);
        // Every request is made at the current revision, so start should always answer with an
        // ExportStart. A missing one fails the test and gives a default Refused.
        EXPECT_TRUE(s.has_value());
        return s.value_or(started::Refused{});
    }
    std::uint32_t job_of(const ExportStart& s) {
        const auto* begun = std::get_if<started::Started>(&s);
        EXPECT_NE(begun, nullptr);
        // Job 0 stands for no job when the start was refused.
        return begun ? begun->job : 0;
    }
    // The job's final state.
    ExportState wait(std::uint32_t job) {
        for (;;) {
            auto s = state_of(exports, job);
            if (!std::holds_alternative<state::Working>(s)) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ExportState run_to_end(const fs::path& destination) { return wait(job_of(start(destination))); }

    Folder sources, folder;
    fs::path out = folder / "out";
    std::string a, b;
    std::optional<ReelSession> session;
    std::mutex lock;
    Exports exports{card::act::process::ACTS()};
};

// The file of an exported job; none, and a failure, otherwise.
std::optional<export_wire::ExportedReel> exported(const ExportState& s) {
    const auto* e = std::get_if<state::Exported>(&s);
    EXPECT_NE(e, nullptr) << "state " << s.index();
    if (e == nullptr) return std::nullopt;
    return e->file;
}

TEST_F(ExportJob, ProgressCountsEverySourceFrameBeforeTheCommit) {
    // The same 22,050 + 12,000 frames of the two sources.
    const std::uint32_t total = 22'050 + 12'000;
    std::optional<ExportState> at_verified;
    std::uint32_t job = 0;
    exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
        // Reading the state inside the hook at Verified shows the progress just before the commit.
        // Working{total, total} there means every source frame was counted before anything was
        // published.
        if (step.kind() == Step::Kind::Verified) at_verified = state_of(exports, job);
        return {};
    };
    const auto s = start(out / "Take.wav");
    ASSERT_EQ(s, ExportStart(started::Started{job_of(s), total}));
    job = job_of(s);
    const auto file = exported(wait(job));
    ASSERT_TRUE(file);
    EXPECT_EQ(at_verified, ExportState(state::Working{total, total}));
    EXPECT_EQ(file->name.str(), "Take.wav");
    EXPECT_EQ(file->sha256.str(), tessal_platform::to_hex(tessal_platform::sha256(bytes_of(out / "Take.wav"))));
    // The receipt lies hidden beside the published file under the file's own name.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{".Take.wav.tessal-export.json", "Take.wav"}));
}

TEST_F(ExportJob, ACancelIsTakenUpToTheCommitAtVerifiedAndRefusedAfterIt) {
    // Asked at Verified, before the job commits: taken, and nothing is published.
    std::uint32_t job = 0;
    std::vector<bool> answers;
    exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
        // A cancel asked at Verified comes before the commit, so it returns true, the job ends
        // Cancelled, and the folder stays empty.
        if (step.kind() == Step::Kind::Verified) answers.push_back(cancel(exports, job));
        return {};
    };
    job = job_of(start(out / "Take.wav"));
    EXPECT_EQ(wait(job), ExportState(state::Cancelled{}));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
    // A job that has already ended cannot be cancelled again.
    EXPECT_FALSE(cancel(exports, job));

    // Asked once the job has committed: refused, and the job publishes.
    answers.clear();
    exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
        // Receipted comes after the commit, so the cancel is refused and the job still publishes.
        if (step.kind() == Step::Kind::Receipted) answers.push_back(cancel(exports, job));
        return {};
    };
    job = job_of(start(out / "Take.wav"));
    EXPECT_EQ(exported(wait(job)).value().name.str(), "Take.wav");
    EXPECT_EQ(answers, std::vector<bool>{false});
    // A number no job was given is refused.
    EXPECT_FALSE(cancel(exports, job + 1000));
}

TEST_F(ExportJob, AStepThatFailsEndsDiskAndLeavesNothing) {
    // Any failure up to Receipted ends the job as disk and leaves no file, not even a hidden one.
    for (auto kind : {Step::Kind::Staged, Step::Kind::RenderedReel, Step::Kind::Verified, Step::Kind::Receipted}) {
        exports.step_hook = [kind](const Step& step, const fs::path&) -> Heard {
            if (step.kind() == kind) return std::unexpected(IoError{IoKind::InputOutputError, "injected"});
            return {};
        };
        EXPECT_EQ(run_to_end(out / "Take.wav"), ExportState(state::Refused{failure::Disk{}})) << int(kind);
        EXPECT_EQ(names_in(out), std::vector<std::string>{}) << int(kind);
    }
    // After publishing, a failure only means the folder does not count as synced.
    for (auto kind : {Step::Kind::Published, Step::Kind::ParentSynced}) {
        exports.step_hook = [kind](const Step& step, const fs::path&) -> Heard {
            if (step.kind() == kind) return std::unexpected(IoError{IoKind::InputOutputError, "injected"});
            return {};
        };
        // Separate names keep the second export from meeting the first one's file, so
        // already_exported stays false for both. Each reports parent_synced false while the file
        // is still published.
        const fs::path target = out / (kind == Step::Kind::Published ? "P.wav" : "S.wav");
        const auto file = exported(run_to_end(target));
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->parent_synced);
        EXPECT_FALSE(file->already_exported);
        EXPECT_TRUE(fs::exists(target));
    }
}

TEST_F(ExportJob, AJobThatAbortsEndsDisk) {
    exports.step_hook = [](const Step& step, const fs::path&) -> Heard {
        // A thrown error aborts the job, which then ends as disk, the registry's fallback state
        // for an aborted job.
        if (step.kind() == Step::Kind::RenderedReel) throw std::runtime_error("the job broke");
        return {};
    };
    EXPECT_EQ(run_to_end(out / "Take.wav"), ExportState(state::Refused{failure::Disk{}}));
    EXPECT_FALSE(fs::exists(out / "Take.wav"));
}

TEST_F(ExportJob, AFileMadeAtTheDestinationDuringTheRenderSendsTheExportToTheNextName) {
    exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
        // Written once, after the render and before publishing. The publish then meets an existing
        // file, so run retries as "Take 2.wav". The asked name stays "Take.wav" and the other
        // program's file is left untouched.
        if (step.kind() == Step::Kind::RenderedReel && !fs::exists(out / "Take.wav"))
            std::ofstream(out / "Take.wav") << "another program's";
        return {};
    };
    const auto file = exported(run_to_end(out / "Take.wav"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->asked.str(), "Take.wav");
    EXPECT_EQ(file->name.str(), "Take 2.wav");
    EXPECT_EQ(bytes_of(out / "Take.wav"), "another program's");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{".Take 2.wav.tessal-export.json", "Take 2.wav", "Take.wav"}));
}

TEST_F(ExportJob, ASourceDeletedOrRewrittenWhileTheExportRunsIsReported) {
    struct Case {
        const char* what;
        std::function<void()> change;
        ExportState expected;
    };
    // A deleted file reports SourceUnavailable and a rewritten one reports SourceChanged, as
    // source_failure decides.
    const std::vector<Case> cases = {
        {"deleted", [&] { fs::remove(b); }, state::Refused{failure::SourceUnavailable{}}},
        {"rewritten", [&] { testing::sox(b, "-r 48000 -c 1 -b 24", "synth 0.25 sine 100"); },
         state::Refused{failure::SourceChanged{}}},
    };
    for (const auto& c : cases) {
        // Source b and the session are made again for each case, so the second case starts from an
        // intact source.
        b = testing::sox(sources / "b.wav", "-r 48000 -c 1 -b 24", "synth 0.25 pinknoise gain -10");
        session.emplace(testing::session_of({a, b}));
        exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
            if (step.kind() == Step::Kind::Staged) c.change();
            return {};
        };
        EXPECT_EQ(run_to_end(out / "Take.wav"), c.expected) << c.what;
        EXPECT_EQ(names_in(out), std::vector<std::string>{}) << c.what;
    }
}

TEST_F(ExportJob, ASecondStartWhileOneRunsIsBusy) {
    std::promise<void> entered, go;
    auto released = go.get_future().share();
    bool first = true;
    exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
        // Only the first job blocks at Staged. Its state there is Working{0, 34,050}, because no
        // source frame has been read yet.
        if (step.kind() == Step::Kind::Staged && std::exchange(first, false)) {
            entered.set_value();
            released.wait();
        }
        return {};
    };
    const auto job = job_of(start(out / "Take.wav"));
    entered.get_future().wait();
    EXPECT_EQ(state_of(exports, job), ExportState(state::Working{0, 34'050}));
    // Only one export runs at a time, so a second start is refused as busy while the first is
    // held.
    EXPECT_EQ(start(out / "Other.wav"), ExportStart(started::Refused{export_wire::ExportRefusal::busy}));
    go.set_value();
    EXPECT_EQ(exported(wait(job)).value().name.str(), "Take.wav");
    // Once the first job has ended, the next start is accepted and gets the next job number.
    EXPECT_EQ(start(out / "Other.wav"), ExportStart(started::Started{job + 1, 34'050}));
    wait(job + 1);
}

TEST_F(ExportJob, ASourceOnACardNeedsTheCardActForTheWholeJob) {
    // The staged factory names a file under the volumes folder.
    auto on_card = std::make_shared<audition::stage::FileSourceFactory>();
    const auto version = *session->registry.current_version(session->registry.source_ids(0, 1).front());
    on_card->insert(version.hash, "/Volumes/NOCARD/a.wav");
    session->staged->second = on_card;

    const auto first = job_of(start(out / "Take.wav"));
    EXPECT_EQ(wait(first), ExportState(state::Refused{failure::SourceUnavailable{}}));
    EXPECT_TRUE(card_act_free());
    {
        // While another act holds the card, the start is refused with card_busy before any job is
        // made.
        auto capture = card::act::process::ACTS()->take(card::act::CardAct::capture);
        ASSERT_TRUE(capture);
        EXPECT_EQ(start(out / "Take.wav"), ExportStart(started::Refused{export_wire::ExportRefusal::card_busy}));
    }
    bool held = false;
    exports.step_hook = [&](const Step& step, const fs::path&) -> Heard {
        // During the job the read act is taken, so the lease lasts while the job runs and not only
        // during the start.
        if (step.kind() == Step::Kind::Staged) held = !card_act_free();
        return {};
    };
    const auto second = job_of(start(out / "Take.wav"));
    EXPECT_EQ(second, first + 1);  // the refused start used no number
    EXPECT_EQ(wait(second), ExportState(state::Refused{failure::SourceUnavailable{}}));
    EXPECT_TRUE(held);
    EXPECT_TRUE(card_act_free());
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

TEST_F(ExportJob, AFolderOffTheDataVolumeIsACardAndAFullDiskIsDisk) {
    std::string why;
    // A 64 KiB tmpfs lies off the data volume, so the export first reports card. Once the data
    // volume is pointed at it, the file does not fit, the export ends as disk, and nothing is left
    // behind.
    auto small = tessal_platform::testing::Tmpfs::mount(64 * 1024, std::nullopt, why);
    if (!small) GTEST_SKIP() << "no tmpfs here: " << why;
    EXPECT_EQ(run_to_end(small->path() / "Take.wav"), ExportState(state::Refused{failure::Card{}}));

    tessal_platform::testing::DataVolumeStandIn stand_in(small->path());
    EXPECT_EQ(run_to_end(small->path() / "Take.wav"), ExportState(state::Refused{failure::Disk{}}));
    EXPECT_EQ(names_in(small->path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessal_host::protocol::reel::export_::export_test
