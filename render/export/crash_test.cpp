// An exporting process is killed at every step it reports (its observer
// blocks there) and at random moments. What it leaves is never a half file or
// half folder under the destination's name, and the next export to the same
// destination clears the leftovers and recognises the export or makes it anew.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "media/testing/audio_fixtures.hpp"
#include "platform/sha256.hpp"
#include "render/export/file.hpp"
#include "render/export/folder.hpp"
#include "render/export/receipt.hpp"
#include "render/testing/export_fixtures.hpp"

namespace export_crash_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace settings = tessal_render::export_::settings;
using tessal_render::export_::Step;
using tessal_render::testing::names_in;
using tessal_render::testing::SoxSource;

// Tells the parent which step it reached, then waits for a kill.
class BlockingSteps final : public tessal_render::export_::Steps {
public:
    BlockingSteps(int tell, int wait, std::optional<std::string> stop) : tell_(tell), wait_(wait), stop_(std::move(stop)) {}
    std::expected<void, tessal_platform::IoError> reached(const Step& step, const fs::path&) override {
        if (stop_ && step.debug() == *stop_) {
            (void)!::write(tell_, "x", 1);
            char c;
            (void)!::read(wait_, &c, 1);
        }
        return {};
    }

private:
    int tell_, wait_;
    std::optional<std::string> stop_;
};

// Runs `work` in a child and kills it at the named step, or after `after`;
// answers once the child is gone.
void kill_child(const std::function<void(tessal_render::export_::Steps&)>& work, std::optional<std::string> stop,
                std::optional<std::chrono::microseconds> after) {
    int tell[2], wait[2];
    ASSERT_EQ(::pipe2(tell, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(wait, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        BlockingSteps steps(tell[1], wait[0], stop);
        work(steps);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(tell[1]);
    ::close(wait[0]);
    if (stop) {
        char c;
        EXPECT_EQ(::read(tell[0], &c, 1), 1) << "the child never reached " << *stop;
    } else {
        std::this_thread::sleep_for(*after);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(tell[0]);
    ::close(wait[1]);
}

// A staging folder whose export was killed after making its lock file and
// before writing the record into it: the folder holds that empty file and
// nothing else. Without the record the lock file is not plainly an export's,
// so no reclaim removes it.
bool unrecorded_staging(const fs::path& folder) {
    if (folder.filename().string().find(".tessal-export-") == std::string::npos) return false;
    if (names_in(folder) != std::vector<std::string>{".tessal-export.lock"}) return false;
    return fs::is_regular_file(folder / ".tessal-export.lock") && fs::file_size(folder / ".tessal-export.lock") == 0;
}

// What a killed export may leave beside the destination for good, both
// hidden and never read: the temporary of a receipt whose writer died before
// renaming it (only a later receipt written by a process of the same id
// clears it), and an unrecorded staging folder.
std::vector<std::string> without_lasting_leftovers(const fs::path& out) {
    std::vector<std::string> names = names_in(out);
    std::erase_if(names, [&](const std::string& n) {
        return n.find(".tessal-export.json.tmp-") != std::string::npos || unrecorded_staging(out / n);
    });
    return names;
}

class ExportCrash : public ::testing::Test {
protected:
    void SetUp() override {
        source = tessal_render::testing::sox_source(sources / "p44.wav", 44'100, "-b 24", 6.0, 1);
        plan = tessal_render::testing::plan_over(*source, 2);
        fs::create_directory(out);
    }

    std::string sha_of(const fs::path& path) {
        return tessal_platform::to_hex(tessal_platform::sha256(fx::read_file(path)));
    }

    // The random moments: spread over a whole run and a little past it.
    std::vector<std::chrono::microseconds> moments(std::chrono::nanoseconds whole, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<long> pick(0, std::chrono::duration_cast<std::chrono::microseconds>(whole * 1.2).count());
        std::vector<std::chrono::microseconds> out;
        for (int k = 0; k < 6; ++k) out.emplace_back(pick(rng));
        return out;
    }

    fx::TempDir sources;
    fx::TempDir dir;
    fs::path out = dir / "out";
    std::optional<SoxSource> source;
    std::shared_ptr<const tessal_reel::RenderPlan> plan;
};

TEST_F(ExportCrash, AKilledReelExportLeavesNothingHalfMade) {
    const fs::path target = out / "take.wav";
    auto export_once = [&](tessal_render::export_::Steps& steps) {
        auto provider = tessal_render::testing::provider_of(*source);
        return tessal_render::export_::file::export_reel_file_with_headroom(*plan, *provider, {1, 2, 3}, target, {},
                                                                           steps, false);
    };
    tessal_render::export_::Unobserved quiet;
    const auto start = std::chrono::steady_clock::now();
    auto reference = export_once(quiet);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reference) << reference.error().text();
    const std::vector<std::string> finished = {".take.wav.tessal-export.json", "take.wav"};

    auto after_kill = [&](const std::string& when) {
        SCOPED_TRACE(when);
        if (fs::exists(target)) {
            EXPECT_EQ(sha_of(target), reference->sha256);  // never half a file
        }
        auto next = export_once(quiet);
        ASSERT_TRUE(next) << next.error().text();
        EXPECT_EQ(next->sha256, reference->sha256);
        EXPECT_EQ(without_lasting_leftovers(out), finished);  // leftovers cleared
        fs::remove_all(out);
        fs::create_directory(out);
    };
    fs::remove_all(out);
    fs::create_directory(out);
    for (const char* step : {"Staged", "RenderedReel", "Verified", "Receipted", "Published", "ParentSynced"}) {
        kill_child([&](tessal_render::export_::Steps& steps) { (void)export_once(steps); }, step, std::nullopt);
        after_kill(std::string("killed at ") + step);
    }
    const unsigned seed = 20'260'019;
    for (const auto after : moments(whole, seed)) {
        kill_child([&](tessal_render::export_::Steps& steps) { (void)export_once(steps); }, std::nullopt, after);
        after_kill("killed after " + std::to_string(after.count()) + " us (seed " + std::to_string(seed) + ")");
    }
}

TEST_F(ExportCrash, AKilledFolderExportLeavesNothingHalfMade) {
    const fs::path target = out / "Live set";
    const std::string base = "1 45875 0\nvsop 0\nmcr1 2.00000\n";
    auto export_once = [&](tessal_render::export_::Steps& steps) {
        std::vector<tessal_render::export_::SlotJob> jobs;
        jobs.push_back(tessal_render::testing::job(2, *source));
        jobs.push_back(tessal_render::testing::empty_job(1));
        return tessal_render::export_::folder::export_folder(
            std::move(jobs),
            settings::Patch{base, tessal_morphagene::settings::profile::SettingsProfile("MG204", {{"vsop", "1"}})},
            target, "set 1 revision 2", {}, steps);
    };
    tessal_render::export_::Unobserved quiet;
    const auto start = std::chrono::steady_clock::now();
    auto reference = export_once(quiet);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reference) << reference.error().text();
    std::map<std::string, std::string> contents;
    for (const auto& name : names_in(target)) contents[name] = sha_of(target / name);
    ASSERT_EQ(contents.size(), 3u);

    auto after_kill = [&](const std::string& when) {
        SCOPED_TRACE(when);
        if (fs::exists(target)) {  // never half a folder: all of it, and perhaps its lock
            std::map<std::string, std::string> found;
            for (const auto& name : names_in(target))
                if (name != ".tessal-export.lock") found[name] = sha_of(target / name);
            EXPECT_EQ(found, contents);
        }
        auto next = export_once(quiet);
        ASSERT_TRUE(next) << next.error().text();
        EXPECT_EQ(without_lasting_leftovers(out),
                  (std::vector<std::string>{".Live set.tessal-export.json", "Live set"}));
        std::map<std::string, std::string> now;
        for (const auto& name : names_in(target)) now[name] = sha_of(target / name);
        EXPECT_EQ(now, contents);
        fs::remove_all(out);
        fs::create_directory(out);
    };
    fs::remove_all(out);
    fs::create_directory(out);
    for (const char* step : {"Staged", "Rendered(Slot(1))", "Rendered(Slot(2))", "SettingsPatched", "Verified",
                             "Receipted", "Published", "ParentSynced"}) {
        kill_child([&](tessal_render::export_::Steps& steps) { (void)export_once(steps); }, step, std::nullopt);
        after_kill(std::string("killed at ") + step);
    }
    const unsigned seed = 20'260'020;
    for (const auto after : moments(whole, seed)) {
        kill_child([&](tessal_render::export_::Steps& steps) { (void)export_once(steps); }, std::nullopt, after);
        after_kill("killed after " + std::to_string(after.count()) + " us (seed " + std::to_string(seed) + ")");
    }
}

}  // namespace

}  // namespace export_crash_test
