// The project jobs at full size. BM_Open: a project of 256 reels of 300
// splices over four short sox-made sources, timed from `project.open` until
// the job answers `opened` (every source checked by content). BM_Collect: a
// project of four sources of 50 MB each collected into a new folder.
// bench/project_open.sh runs the peer tools on the same files in the same
// run and prints the ratios. PROJECT_OPEN_BENCH_DIR names the work folder
// (on the data volume).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "host/protocol/reel/testing/reels.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = tessal_host::protocol::project;
namespace rt = tessal_host::protocol::reel::testing;
using project::domain::ReelSession;

fs::path work() {
    const char* dir = std::getenv("PROJECT_OPEN_BENCH_DIR");
    return dir ? fs::path(dir) : fs::path("/var/tmp/tessal-project-open-bench");
}

tessal_host::text::HostPath host_path(const fs::path& p) { return *tessal_host::text::HostPath::make(p.string()); }

std::string answer(project::ProjectDomain& d, project::Operation op) {
    auto r = project::run(d, std::move(op));
    return r ? project::encode(*r) : std::string("refused");
}

std::uint32_t started(const std::string& answer) {
    const auto at = answer.find("\"job\":");
    if (answer.find("\"started\"") == std::string::npos || at == std::string::npos) std::abort();
    return static_cast<std::uint32_t>(std::stoul(answer.substr(at + 6)));
}

// Waits for the job to end; its answer to `project.job`.
std::string wait_for(project::ProjectDomain& d, std::uint32_t job) {
    while (d.jobs().running() == job) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return answer(d, project::op::Job{job});
}

// Imports the files into the domain's reel and waits for the import.
void import(project::ProjectDomain& d, const std::vector<fs::path>& files) {
    std::vector<tessal_host::text::HostPath> paths;
    for (const auto& f : files) paths.push_back(host_path(f));
    d.reel().start(paths, std::nullopt);
    while (d.reel().importing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<fs::path> sounds(const std::string& prefix, const std::string& seconds) {
    std::vector<fs::path> out;
    for (const char* tone : {"110", "220", "330", "440"}) {
        const fs::path file = work() / (prefix + tone + ".wav");
        const std::string command =
            "sox -D -n -r 48000 -c 2 -b 16 '" + file.string() + "' synth " + seconds + " sine " + tone;
        if (std::system(command.c_str()) != 0) std::abort();
        out.push_back(file);
    }
    return out;
}

// 256 reels of 300 splices over the four sources, saved as Open.tessal.
fs::path open_project() {
    static const fs::path folder = [] {
        const fs::path folder = work() / "Open.tessal";
        fs::remove_all(folder);
        fs::create_directories(work());
        auto d = project::testing::domain_over(std::nullopt);
        import(*d, sounds("short-", "1"));
        d->reel().with_session([](ReelSession& s) {
            tessal_host::protocol::reel::shelf::Reels document;
            for (std::uint64_t r = 1; r <= 256; ++r) {
                const auto version = rt::version_of(s.registry, (r - 1) % 4 + 1);
                document.reels.emplace_back(rt::arrangement_of(rt::equal_splices(version, 300, 160), r),
                                            "Reel " + std::to_string(r));
            }
            document.next = 257;
            s.replace(s.number, s.registry.clone(), std::move(document));
        });
        if (answer(*d, project::op::SaveAs{host_path(folder)}).find("\"saved\"") == std::string::npos) std::abort();
        d->shut_down();
        return folder;
    }();
    return folder;
}

void BM_Open(benchmark::State& state) {
    const fs::path folder = open_project();
    for (auto _ : state) {
        state.PauseTiming();
        auto d = project::testing::domain_over(std::nullopt);
        state.ResumeTiming();
        const auto job = started(answer(*d, project::op::Open{host_path(folder)}));
        const auto end = wait_for(*d, job);
        state.PauseTiming();
        if (end.find("\"outcome\":\"opened\"") == std::string::npos) return state.SkipWithError(end.c_str());
        d->shut_down();
        state.ResumeTiming();
    }
}

void BM_Collect(benchmark::State& state) {
    static const std::shared_ptr<project::ProjectDomain> d = [] {
        auto domain = project::testing::domain_over(std::nullopt);
        // 4 x 50 MB: 260 s of 48 kHz stereo 16-bit each.
        import(*domain, sounds("long-", "260"));
        return domain;
    }();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path destination = work() / ("Copy-" + std::to_string(round++));
        fs::remove_all(destination);
        state.ResumeTiming();
        const auto end = wait_for(*d, started(answer(*d, project::op::Collect{host_path(destination)})));
        state.PauseTiming();
        if (end.find("\"collected\"") == std::string::npos) return state.SkipWithError(end.c_str());
        fs::remove_all(destination);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Collect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
