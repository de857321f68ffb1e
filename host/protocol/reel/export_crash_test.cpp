// A host killed while its export job stands at each step it reports: the
// destination folder never holds a partial file under a visible name, only
// the whole file with its receipt, and the next export to the same place
// recognises that file or makes it anew.
#include "host/protocol/reel/export.hpp"
#include "host/protocol/reel/testing/files.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace tessal_host::protocol::reel::export_::export_crash_test {
namespace {

namespace fs = std::filesystem;
namespace state = export_wire::export_state;
using testing::Folder;

// Hashes the whole file as raw bytes in the same hex form as the digest an export reports, so a
// file left on disk can be compared with the reference export's digest.
std::string sha_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return tessal_platform::to_hex(tessal_platform::sha256(bytes));
}

// Names starting with a dot are left out, so the hidden receipt and any hidden leftovers do not
// count. Sorting makes the result comparable with a fixed list.
std::vector<std::string> visible_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (!e.path().filename().string().starts_with('.')) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ReelExportCrash : public ::testing::Test {
protected:
    void SetUp() override {
        session.emplace(testing::session_of(
            {testing::sox(sources / "a.wav", "-r 44100 -c 2 -b 24", "synth 3 pinknoise gain -10")}));
        fs::create_directory(out);
    }

    // Made at the session's current revision, so start never answers `stale_revision`. Float
    // headroom is off.
    op::Export request() { return {session->at(), *text::HostPath::make(out / "Take.wav"), false}; }

    // Exports in this process with a registry of its own; the final state.
    ExportState export_here() {
        // A fresh Exports each time gives a registry with no earlier job. The loop polls every 2
        // ms until the state leaves Working, and a refused start returns Unknown.
        Exports exports(card::act::process::ACTS());
        const auto s = start(exports, lock, *session, request());
        const auto* begun = s ? std::get_if<export_wire::export_start::Started>(&*s) : nullptr;
        if (begun == nullptr) return state::Unknown{};
        for (;;) {
            auto now = state_of(exports, begun->job);
            if (!std::holds_alternative<state::Working>(now)) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Starts the export in a child whose job stops at `step`, and kills the
    // child there.
    void kill_at(const std::string& step) {
        // The child writes one byte once its hook meets the named step, then blocks inside the job
        // forever. The parent closes its own write end, so if the child never writes, the read
        // sees end of file and `reached` is false instead of the test hanging.
        int tell[2];
        ASSERT_EQ(::pipe2(tell, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        // The forked child has copies of the session and the lock. Its job thread stops itself in
        // the hook, and its main thread pauses so the process lives until it is killed.
        if (pid == 0) {
            ::close(tell[0]);
            Exports exports(card::act::process::ACTS());
            exports.step_hook = [&](const Step& reached,
                                    const fs::path&) -> std::expected<void, tessal_platform::IoError> {
                if (reached.debug() == step) {
                    (void)!::write(tell[1], "x", 1);
                    for (;;) ::pause();
                }
                return {};
            };
            (void)start(exports, lock, *session, request());
            for (;;) ::pause();
        }
        ASSERT_GT(pid, 0);
        ::close(tell[1]);
        char c;
        const bool reached = ::read(tell[0], &c, 1) == 1;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(tell[0]);
        ASSERT_TRUE(reached) << "the job never reached " << step;
    }

    Folder sources, folder;
    fs::path out = folder / "out";
    std::optional<ReelSession> session;
    std::mutex lock;
};

TEST_F(ReelExportCrash, AHostKilledAtEachStepLeavesNothingHalfMade) {
    // An uninterrupted export gives the digest of the whole file that every later check is
    // measured against.
    const auto reference = export_here();
    ASSERT_TRUE(std::holds_alternative<state::Exported>(reference));
    const std::string whole = std::get<state::Exported>(reference).file.sha256.str();
    // After a finished export, the folder holds exactly the WAV and its hidden receipt.
    const std::vector<std::string> finished = {".Take.wav.tessal-export.json", "Take.wav"};

    // These strings are matched against Step::debug() in the child's hook, and each kill starts
    // from an empty folder.
    for (const char* step : {"Staged", "RenderedReel", "Verified", "Receipted", "Published", "ParentSynced"}) {
        SCOPED_TRACE(step);
        fs::remove_all(out);
        fs::create_directory(out);
        kill_at(step);

        // After the kill, the folder may hold either the whole published file with its receipt as
        // its only visible name, or nothing visible at all.
        const bool published = fs::exists(out / "Take.wav");
        if (published) {
            EXPECT_EQ(sha_of(out / "Take.wav"), whole);
            EXPECT_TRUE(fs::exists(out / ".Take.wav.tessal-export.json"));
            EXPECT_EQ(visible_names(out), std::vector<std::string>{"Take.wav"});
        } else {
            EXPECT_EQ(visible_names(out), std::vector<std::string>{});
        }

        // The next export must succeed under the same name. It reports already_exported exactly
        // when the killed host had published, and it leaves only the two finished names, so hidden
        // leftovers are removed.
        const auto again = export_here();
        ASSERT_TRUE(std::holds_alternative<state::Exported>(again)) << again.index();
        const auto& file = std::get<state::Exported>(again).file;
        EXPECT_EQ(file.already_exported, published);
        EXPECT_EQ(file.name.str(), "Take.wav");
        EXPECT_EQ(file.sha256.str(), whole);
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(out)) all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, finished);  // leftovers of the killed host cleared
    }
}

}  // namespace
}  // namespace tessal_host::protocol::reel::export_::export_crash_test
