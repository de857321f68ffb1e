// A session or a collect killed at any moment leaves a folder that opens: the
// old project or the new one, never a mix or nothing; a killed collect leaves
// no destination unless it was already placed, and the next collect clears
// its staging folder. The helper program does the work in a child process,
// its observer waiting on a pipe at each transition.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "store/projects/collect.hpp"
#include "store/projects/durable.hpp"
#include "store/projects/open.hpp"
#include "store/projects/session.hpp"
#include "store/projects/staging.hpp"
#include "store/projects/testing/folders.hpp"
#include "tests/support/strace.hpp"

namespace projects_crash_test {

namespace fx = tessal_store::projects::testing;
using namespace tessal_store::projects;
namespace fs = std::filesystem;

namespace {

Unobserved quiet;
constexpr std::uint64_t session_reels = 40;

fs::path new_project(const fx::TempFolder& dir) {
    const fs::path folder = dir / "p.tessal";
    auto created = ProjectSession::create_by(folder, fx::variant(0, session_reels), quiet);
    if (!created) throw std::runtime_error(created.error().debug());
    if (!std::move(created->session).close(false, quiet)) throw std::runtime_error("close");
    return folder;
}

std::uint64_t partials_in(const fs::path& folder) {
    std::uint64_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (durable::partial_of_a_manifest(entry.path().filename().string())) ++n;
    return n;
}

// The variant an existing project file holds, or -1 when it does not read.
long variant_in(const fs::path& file) {
    auto manifest = decode_manifest(fx::read_bytes(file), file.parent_path());
    return manifest ? fx::variant_of(manifest->project) : -1;
}

// What a killed session must have left: every project file whole, the saved
// project one of the saves, and an open that works and counts the partials.
void expect_opens(const fs::path& folder, const std::string& when) {
    SCOPED_TRACE(when);
    const std::uint64_t partials = partials_in(folder);
    const long saved = variant_in(folder / "project.json");
    EXPECT_TRUE(saved == 0 || saved == 1 || saved == 4) << saved;
    for (const char* name : {"autosave.json", "discarded-autosave.json"}) {
        if (!fs::exists(folder / name)) continue;
        const long autosaved = variant_in(folder / name);
        EXPECT_TRUE(autosaved == 2 || autosaved == 3) << name << " " << autosaved;
    }
    auto opened = ProjectSession::open_judged(folder, quiet);
    ASSERT_TRUE(opened) << opened.error().debug();
    if (auto* ready = std::get_if<Ready>(&(*opened)->value)) {
        EXPECT_EQ(fx::variant_of(ready->project.saved.project), saved);
        EXPECT_EQ(ready->report.partials_removed, partials);
        EXPECT_TRUE(std::move(ready->project.session).close(false, quiet));
    } else {
        auto& pending = std::get<PendingRecovery>((*opened)->value);
        EXPECT_EQ(fx::variant_of(pending.saved.project), saved);
        EXPECT_EQ(pending.report.partials_removed, partials);
        const long autosaved = fx::variant_of(pending.autosaved.project);
        EXPECT_TRUE(autosaved == 2 || autosaved == 3) << autosaved;
    }
    EXPECT_EQ(partials_in(folder), 0u);
}

// Runs the helper in step mode and kills it when it reports its `at`-th
// transition; false when it finished before.
bool kill_at_transition(const std::vector<std::string>& argv, int at, std::string& last) {
    fx::Child helper(argv);
    int seen = 0;
    while (auto line = helper.line()) {
        if (!line->starts_with("T ")) {
            if (line->starts_with("done")) return false;
            if (line->starts_with("error")) ADD_FAILURE() << *line;
            continue;
        }
        last = *line;
        if (++seen == at) {
            helper.kill();
            return true;
        }
        helper.send("g");
    }
    return false;
}

// Runs the helper freely and kills it after `delay`; answers how long it ran
// when it ended by itself.
std::chrono::microseconds run_free(const std::vector<std::string>& argv, std::chrono::microseconds delay) {
    const auto start = std::chrono::steady_clock::now();
    fx::Child helper(argv);
    helper.close_input();
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
        helper.kill();
    } else {
        while (helper.line()) {
        }
        helper.wait();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

std::vector<std::string> session_args(const fs::path& folder, bool step) {
    return {fx::helper_path(), "session", folder.string(), step ? "step" : "free", std::to_string(session_reels)};
}

}  // namespace

TEST(SessionKilled, AtEveryTransitionTheFolderOpensWithAWholeProject) {
    for (int at = 1;; ++at) {
        fx::TempFolder dir;
        const fs::path folder = new_project(dir);
        std::string last;
        if (!kill_at_transition(session_args(folder, true), at, last)) {
            EXPECT_GT(at, 20) << "the helper ran fewer transitions than its script has";
            expect_opens(folder, "after a whole run");
            break;
        }
        expect_opens(folder, "killed at " + last);
    }
}

TEST(SessionKilled, AtSeededMomentsTheFolderOpensWithAWholeProject) {
    const auto seed = static_cast<std::uint64_t>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::chrono::microseconds whole{};
    {
        fx::TempFolder dir;
        whole = run_free(session_args(new_project(dir), false), {});
    }
    for (int run = 0; run < 12; ++run) {
        fx::TempFolder dir;
        const fs::path folder = new_project(dir);
        const auto delay = std::chrono::microseconds(1 + random() % static_cast<std::uint64_t>(whole.count() + 1));
        run_free(session_args(folder, false), delay);
        expect_opens(folder, "killed after " + std::to_string(delay.count()) + " us");
    }
}

namespace {

struct CollectSetup {
    fx::TempFolder dir;
    fs::path project;
    fs::path out;

    CollectSetup() {
        fs::create_directory(dir / "music");
        fs::create_directory(dir / "out");
        std::vector<fx::SourceFile> files;
        for (int i = 0; i < 4; ++i)
            files.push_back({dir / "music" / ("s" + std::to_string(i) + ".wav"),
                             std::string(static_cast<std::size_t>(200'000 * (i + 1)), static_cast<char>('a' + i))});
        project = dir / "p.tessal";
        auto created = ProjectSession::create_by(project, fx::project_of(fx::registry_of(files)), quiet);
        if (!created || !std::move(created->session).close(false, quiet)) throw std::runtime_error("setup");
        out = dir / "out";
    }
    std::vector<std::string> args(bool step) const {
        return {fx::helper_path(), "collect", project.string(), (out / "Set").string(), step ? "step" : "free"};
    }
};

std::vector<std::string> staging_left(const fs::path& out) {
    std::vector<std::string> left;
    for (const auto& name : fx::names_in(out))
        if (staging::stale_name(name)) left.push_back(name);
    return left;
}

// The destination is absent, or whole and opening; the next collect clears
// the killed one's staging folder unless it had already let go of its lock.
void expect_collect_aftermath(const CollectSetup& setup, bool placed, const std::string& when) {
    SCOPED_TRACE(when);
    const fs::path dest = setup.out / "Set";
    if (placed) {
        ASSERT_TRUE(fs::exists(dest));
    }
    if (fs::exists(dest)) {
        EXPECT_EQ(fx::names_in(dest), (std::vector<std::string>{"project.json", "sources"}));
        auto opened = ProjectSession::open_judged(dest, quiet);
        ASSERT_TRUE(opened) << opened.error().debug();
        EXPECT_EQ(std::get<Ready>((*opened)->value).project.saved.project.sources().source_count(), 4u);
    }
    auto manifest = open::read_project(setup.project);
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(collect::collect(manifest->project, setup.out / "Next", quiet));
    // A leftover with a whole lock record is stale and removed by the next
    // collect. One killed while its record was being written keeps a lock
    // file without the record: it is not recognised, so it stays.
    for (const auto& name : staging_left(setup.out)) {
        const fs::path lock = setup.out / name / staging::lock_file_name;
        if (fs::exists(lock)) {
            EXPECT_FALSE(fx::read_bytes(lock).starts_with(staging::record_prefix)) << name;
        }
    }
}

}  // namespace

TEST(CollectKilled, AtEveryTransitionNothingHalfIsLeft) {
    for (int at = 1;; ++at) {
        CollectSetup setup;
        std::string last;
        if (!kill_at_transition(setup.args(true), at, last)) {
            EXPECT_GT(at, 12);
            break;
        }
        const int number = std::stoi(last.substr(2));
        if (number < 17) {
            EXPECT_FALSE(fs::exists(setup.out / "Set")) << last;
        }
        expect_collect_aftermath(setup, number >= 17, "killed at " + last);
        if (number < 17) {
            EXPECT_TRUE(staging_left(setup.out).empty()) << last;
        }
    }
}

TEST(CollectKilled, AtSeededMomentsNothingHalfIsLeft) {
    const auto seed = static_cast<std::uint64_t>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::chrono::microseconds whole{};
    {
        CollectSetup setup;
        whole = run_free(setup.args(false), {});
    }
    for (int run = 0; run < 10; ++run) {
        CollectSetup setup;
        const auto delay = std::chrono::microseconds(1 + random() % static_cast<std::uint64_t>(whole.count() + 1));
        run_free(setup.args(false), delay);
        expect_collect_aftermath(setup, false, "killed after " + std::to_string(delay.count()) + " us");
    }
}

// The system calls of one save, in order: the partial is written, flushed,
// read back, renamed over project.json, and the folder flushed.
TEST(SessionTrace, APartialIsWrittenFlushedReadBackRenamedAndItsFolderFlushed) {
    if (fx::shell("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    fx::TempFolder dir;
    const fs::path folder = new_project(dir);
    const fs::path log = dir / "trace";
    ASSERT_EQ(fx::shell(tessal_testing::strace_command("-f -o " + fx::quoted(log)) +
                        " -e trace=openat,write,fsync,read,close,rename,renameat,renameat2 " +
                        fx::helper_path() + " session " + fx::quoted(folder) + " free 1 >/dev/null"),
              0);
    std::vector<std::string> lines;
    {
        std::istringstream in(fx::read_bytes(log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const std::regex created(R"re(openat\(AT_FDCWD, "([^"]*/\.project\.json\.tessal-partial-[0-9]+-[0-9]+)", O_WRONLY\|O_CREAT\|O_EXCL\|O_CLOEXEC, 0666\) = ([0-9]+))re");
    std::size_t at = 0;
    std::smatch m;
    while (at < lines.size() && !std::regex_search(lines[at], m, created)) ++at;
    ASSERT_LT(at, lines.size()) << "no partial of project.json was created";
    const std::string partial = m[1], fd = m[2];
    // Each step must come after the one before it.
    auto next = [&](const std::string& pattern) -> std::smatch {
        const std::regex step(pattern);
        std::smatch found;
        while (++at < lines.size())
            if (std::regex_search(lines[at], found, step)) return found;
        ADD_FAILURE() << "missing after the earlier steps: " << pattern;
        return found;
    };
    auto escaped = [](std::string text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
    next("write\\(" + fd + ", ");
    next("fsync\\(" + fd + "\\)");
    next("close\\(" + fd + "\\)");
    const std::smatch reopened = next("openat\\(AT_FDCWD, \"" + escaped(partial) + "\", O_RDONLY\\|O_CLOEXEC\\) = ([0-9]+)");
    if (reopened.size() < 2) return;
    next("read\\(" + std::string(reopened[1]) + ", ");
    next("rename[a-z0-9]*\\(.*\"" + escaped(partial) + "\", .*\"" + escaped((folder / "project.json").string()) + "\"");
    const std::smatch opened_folder =
        next("openat\\(AT_FDCWD, \"" + escaped(folder.string()) + "\", O_RDONLY\\|O_CLOEXEC\\|O_DIRECTORY\\) = ([0-9]+)");
    if (opened_folder.size() < 2) return;
    next("fsync\\(" + std::string(opened_folder[1]) + "\\)");
}

}  // namespace projects_crash_test
