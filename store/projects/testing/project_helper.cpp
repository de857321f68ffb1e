// A test-only program that runs project folder work in a process of its own,
// so that tests can kill it at any moment. In "step" mode its observer writes
// each transition to standard output ("T number debug path") and waits for
// one byte on standard input before going on; the end of the input lets it
// run freely.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/projects/collect.hpp"
#include "store/projects/open.hpp"
#include "store/projects/relink.hpp"
#include "store/projects/session.hpp"
#include "store/projects/staging.hpp"
#include "store/projects/testing/projects.hpp"

namespace {

using namespace tessal_store::projects;

// In step mode, each transition prints one "T" line and then blocks for one byte from standard
// input. With stepping off, the transition is passed over at once. Either way it returns a default
// `Reached`.
class Stepper final : public Transitions {
public:
    explicit Stepper(bool step) : step_(step) {}
    Reached reached(const Transition& transition, const std::filesystem::path& path) override {
        if (!step_) return {};
        std::printf("T %d %s %s\n", transition.number(), transition.debug().c_str(), path.c_str());
        // Flushing before the blocking read matters when stdout is a pipe. Without it, the test
        // could wait for a line still sitting in the buffer while the helper waits for a byte, and
        // neither would move.
        std::fflush(stdout);
        char c;
        // Once the read fails or hits end of input, `step_` stays false, so every later transition
        // runs without printing or waiting.
        if (::read(0, &c, 1) != 1) step_ = false;
        return {};
    }

private:
    bool step_;
};

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// `std::_Exit` does not flush stdio buffers, which is why `say` flushes each line itself.
[[noreturn]] void failed(const ProjectError& error) {
    say("error " + error.debug());
    std::_Exit(1);
}

// Unwraps a result, or prints "error …" and exits with status 1, so the code in `run_*` only
// handles success.
template <class T>
T need(std::expected<T, ProjectError> value) {
    if (!value) failed(value.error());
    return std::move(*value);
}

void need(std::expected<void, ProjectError> value) {
    if (!value) failed(value.error());
}

// Holds until standard input ends, then leaves without closing anything.
[[noreturn]] void hold() {
    char c;
    // `read` returns 0 at end of input and -1 on error, and either ends the wait.
    while (::read(0, &c, 1) > 0) {
    }
    // `std::_Exit` skips destructors and `atexit` handlers, so whatever `main` still holds is left
    // as a killed process would leave it.
    std::_Exit(0);
}

// Opens the folder; a `Ready` folder gives its session, and otherwise the pending recovery's saved
// state is kept. It then runs a fixed sequence: save variant 1, autosave 2, discard the autosave,
// autosave 3, save 4, close. Each step is announced first, so a test that kills the process can
// tell which step it interrupted. It can also identify the surviving write by the "take N" reel
// name. `reels` sets how many reels each variant has.
int run_session(const std::filesystem::path& folder, bool step, std::uint64_t reels) {
    Stepper observer(step);
    auto opened = need(ProjectSession::open_judged(folder, observer));
    std::optional<ProjectSession> held;
    if (auto* ready = std::get_if<Ready>(&opened->value)) {
        held.emplace(std::move(ready->project.session));
    } else {
        auto kept = need(PendingRecovery::keep_saved(std::move(std::get<PendingRecovery>(opened->value)), observer));
        held.emplace(std::move(kept.session));
    }
    ProjectSession& s = *held;
    say("saving");
    need(s.save(testing::variant(1, reels), observer));
    say("autosaving");
    auto first = testing::variant(2, reels);
    need(s.write(ProjectFile::Autosave, first, need(s.next(first)), observer));
    say("setting aside");
    need(s.discard_autosave(observer));
    say("autosaving");
    auto second = testing::variant(3, reels);
    need(s.write(ProjectFile::Autosave, second, need(s.next(second)), observer));
    say("saving");
    need(s.save(testing::variant(4, reels), observer));
    say("closing");
    need(std::move(s).close(false, observer));
    say("done");
    return 0;
}

// Reads the folder's manifest, collects its project into `destination`, and prints "done" with the
// number of files in the receipt.
int run_collect(const std::filesystem::path& project_folder, const std::filesystem::path& destination, bool step) {
    Stepper observer(step);
    auto manifest = need(open::read_project(project_folder));
    auto receipt = need(collect::collect(manifest.project, destination, observer));
    say("done " + std::to_string(receipt.files.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // `args` leaves out the program name, so `args[0]` is the mode.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "session")
        return run_session(std::string(args[1]), args[2] == "step", std::stoull(std::string(args[3])));
    if (args.size() == 4 && args[0] == "collect") return run_collect(std::string(args[1]), std::string(args[2]), args[3] == "step");
    // Runs a content search in `args[1]` with every other argument defaulted, and reports how many
    // files it saw.
    if (args.size() == 2 && args[0] == "relink") {
        auto search = relink::find_by_content({}, {}, std::string(args[1]), {});
        if (!search) failed(search.error());
        say("ok " + std::to_string(search->files_seen));
        return 0;
    }
    // Keeps the session opened by `open_judged` alive and prints the process id so a test can
    // signal it, then blocks until standard input ends.
    if (args.size() == 2 && args[0] == "hold") {
        Unobserved observer;
        auto opened = need(ProjectSession::open_judged(std::string(args[1]), observer));
        say("held " + std::to_string(::getpid()));
        hold();
    }
    if (args.size() == 3 && args[0] == "stage") {
        auto staged = need(staging::take(std::string(args[1]), args[2]));
        say("staged " + staged.path().string());
        hold();
    }
    std::fprintf(stderr, "usage: tessal-project-helper session|collect|relink|hold|stage ...\n");
    // 64 is the conventional usage-error exit status (`EX_USAGE` in sysexits).
    return 64;
}
