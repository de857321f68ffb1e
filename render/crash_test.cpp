// A process publishing a full-length reel is killed at every step of the
// publication and at random moments: the final name exists only complete and
// verified, and at most one hidden partial file remains.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "media/testing/audio_fixtures.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/file_sources.hpp"
#include "render/profile.hpp"
#include "render/testing/publish.hpp"
#include "render/testing/sources.hpp"

namespace render_crash_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
using namespace tessal_reel::testing;
using tessal_render::file_sources::FileSources;
using tessal_render::testing::Step;

constexpr std::uint64_t full_length = 8'388'608;

struct Child {
    int status = 0;
    long max_rss_kib = 0;
};

// Renders the plan into `target` in a child process; `stop` kills the child
// from inside at a step of its choosing. Answers how the child ended.
Child render_in_child(const tessal_reel::RenderPlan& plan, const tessal_reel::SourceVersion& v, const fs::path& source,
                      const fs::path& target, std::function<bool(Step, std::uint64_t)> stop,
                      std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        FileSources sources;
        sources.insert(v.hash, source.string());
        auto done = tessal_render::testing::render_and_publish(plan, sources, target, {}, false,
                                                               [&](Step step, std::uint64_t blocks) {
                                                                   if (stop(step, blocks)) ::raise(SIGKILL);
                                                               });
        ::_exit(done ? 0 : 1);
    }
    if (kill_after) {
        std::this_thread::sleep_for(*kill_after);
        ::kill(pid, SIGKILL);
    }
    Child child;
    struct rusage usage {};
    EXPECT_EQ(::wait4(pid, &child.status, 0, &usage), pid);
    child.max_rss_kib = usage.ru_maxrss;
    return child;
}

class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        source = dir / "source.wav";
        ASSERT_TRUE(fx::run("sox -D -n -r 48000 -c 2 -e floating-point -b 32 '" + source.string() +
                            "' synth 10 pinknoise gain -10"));
        v = tessal_render::testing::version_of_file(source, 1);
        // The source, then silence cut into 299 splices: a full-length reel of 300 splices.
        std::vector<tessal_reel::Splice> splices{splice_of(1, {src(v, 0, v.frames)})};
        const std::uint64_t rest = full_length - v.frames;
        for (std::uint64_t k = 0; k < 299; ++k)
            splices.push_back(splice_of(k + 2, {sil(k + 1 < 299 ? rest / 299 : rest - 298 * (rest / 299))}));
        auto compiled = tessal_reel::compile::compile(revision_of(std::move(splices)), tessal_render::profile::mg204_target());
        ASSERT_TRUE(compiled);
        plan = *compiled;
        ASSERT_EQ(plan->frames(), full_length);
        fs::create_directory(out);
    }

    // What the folder may hold after a crash: nothing, one hidden partial of
    // the target, and the target only when it is the complete reel.
    void expect_safe(const std::string& when) {
        int partials = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            if (name == "mg1.wav") {
                EXPECT_EQ(tessal_platform::sha256(fx::read_file(e.path())), reference) << when;
            } else {
                EXPECT_EQ(name.rfind(".mg1.wav.tessal-partial-", 0), 0u) << when << ": " << name;
                ++partials;
            }
        }
        EXPECT_LE(partials, 1) << when;
        fs::remove_all(out);
        fs::create_directory(out);
    }

    fx::TempDir dir;
    fs::path source;
    fs::path out = dir / "out";
    tessal_reel::SourceVersion v = version(1);
    std::shared_ptr<const tessal_reel::RenderPlan> plan;
    tessal_platform::Sha256Bytes reference{};
};

TEST_F(Crash, KilledAtAnyStepLeavesAtMostAHiddenPartial) {
    // A whole run first: the reference reel, in memory bounded by blocks.
    const auto start = std::chrono::steady_clock::now();
    const Child whole = render_in_child(*plan, v, source, out / "mg1.wav", [](Step, std::uint64_t) { return false; });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0);
    EXPECT_EQ(fs::file_size(out / "mg1.wav"), 8 * full_length + 44 + 12 + 300 * 24);
#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer keeps freed memory in quarantine
    EXPECT_LT(whole.max_rss_kib, 48 * 1024) << "a 64 MiB reel must not be held in memory";
#endif
    std::printf("whole render: %.0f ms, peak resident %ld KiB\n",
                std::chrono::duration<double, std::milli>(took).count(), whole.max_rss_kib);
    reference = tessal_platform::sha256(fx::read_file(out / "mg1.wav"));
    fs::remove(out / "mg1.wav");

    struct At {
        Step step;
        std::uint64_t blocks;
        const char* what;
    };
    const At steps[] = {
        {Step::PartialCreated, 0, "partial created"},
        {Step::Opened, 0, "opened"},
        {Step::BlockWritten, 1, "first block"},
        {Step::BlockWritten, 1'000, "a thousand blocks"},
        {Step::BlockWritten, full_length / 4'096, "last block"},
        {Step::WriterFinished, full_length / 4'096, "writer finished"},
        {Step::Synced, full_length / 4'096, "synced"},
        {Step::ReadBack, full_length / 4'096, "read back"},
        {Step::Verified, full_length / 4'096, "verified"},
        {Step::Published, 0, "published"},
    };
    for (const auto& at : steps) {
        const Child c = render_in_child(*plan, v, source, out / "mg1.wav", [&](Step step, std::uint64_t blocks) {
            return step == at.step && blocks == at.blocks;
        });
        EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGKILL) << at.what;
        const bool published = at.step == Step::Published;
        EXPECT_EQ(fs::exists(out / "mg1.wav"), published) << at.what;
        expect_safe(at.what);
    }

    // At random moments of a run, from its start to a little past its end.
    const unsigned seed = 20'240'612;
    std::mt19937 rng(seed);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took * 1.2).count();
    std::uniform_int_distribution<long> moment(0, span);
    for (int k = 0; k < 8; ++k) {
        const std::chrono::microseconds after(moment(rng));
        render_in_child(*plan, v, source, out / "mg1.wav", [](Step, std::uint64_t) { return false; }, after);
        expect_safe("killed after " + std::to_string(after.count()) + " us (seed " + std::to_string(seed) + ")");
    }
}

}  // namespace

}  // namespace render_crash_test
