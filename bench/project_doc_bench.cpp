// The project document at full size: 256 reels of 300 splices each, held open
// as a project. Times `project.save` and an autosave after one edit each, and
// `project.state` while no autosave holds the lock. bench/project_doc.sh runs
// the peer tools on the saved project.json in the same run and prints the
// ratios. PROJECT_DOC_BENCH_DIR names the work folder (on the data volume).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "host/protocol/reel/testing/reels.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = tessal_host::protocol::project;
namespace rt = tessal_host::protocol::reel::testing;
using project::domain::ReelSession;

constexpr std::size_t reels = 256;
constexpr std::size_t splices = 300;
constexpr std::uint64_t length = 4'800;

fs::path work() {
    const char* dir = std::getenv("PROJECT_DOC_BENCH_DIR");
    return dir ? fs::path(dir) : fs::path("/var/tmp/tessal-project-doc-bench");
}

// Every reel's splices over stretches of the one source.
void install(ReelSession& s) {
    auto registry = rt::registry_of({splices * length});
    const auto version = rt::version_of(registry, 1);
    tessal_host::protocol::reel::shelf::Reels document;
    for (std::size_t r = 1; r <= reels; ++r)
        document.reels.emplace_back(rt::arrangement_of(rt::equal_splices(version, splices, length), r),
                                    "Reel " + std::to_string(r));
    document.next = reels + 1;
    s.replace(s.number, std::move(registry), std::move(document));
}

// The document, saved as Doc.tessal in the work folder, made once.
project::ProjectDomain& document() {
    static const std::shared_ptr<project::ProjectDomain> domain = [] {
        const fs::path folder = work() / "Doc.tessal";
        fs::remove_all(folder);
        fs::create_directories(work());
        auto d = project::testing::domain_over(std::nullopt);
        d->reel().with_session(install);
        auto saved = project::run(*d, project::op::SaveAs{*tessal_host::text::HostPath::make(folder.string())});
        if (!saved || project::encode(*saved).find("\"saved\"") == std::string::npos) std::abort();
        return d;
    }();
    return *domain;
}

// A gain on the current reel's first splice that differs from every one before.
void edit(project::ProjectDomain& d) {
    static std::int32_t gain = 0;
    gain = gain <= -2'000 ? -100 : gain - 100;
    d.reel().with_session([](ReelSession& s) {
        s.apply({tessal_reel::EditCommand{
                    tessal_reel::edit::command::Gain{tessal_reel::SpliceId::issued(1), gain}}},
                false);
    });
}

void BM_Save(benchmark::State& state) {
    auto& d = document();
    for (auto _ : state) {
        state.PauseTiming();
        edit(d);
        state.ResumeTiming();
        auto saved = project::run(d, project::op::Save{});
        if (!saved || project::encode(*saved).find("\"saved\"") == std::string::npos)
            return state.SkipWithError("the save was refused");
    }
}

void BM_Autosave(benchmark::State& state) {
    auto& d = document();
    for (auto _ : state) {
        state.PauseTiming();
        edit(d);
        state.ResumeTiming();
        d.autosave_now();
    }
    auto answer = project::run(d, project::op::State{});
    if (!answer || project::encode(*answer).find("\"autosaved\"") == std::string::npos)
        state.SkipWithError("the autosave was not written");
}

void BM_State(benchmark::State& state) {
    auto& d = document();
    for (auto _ : state) {
        auto answer = project::run(d, project::op::State{});
        benchmark::DoNotOptimize(answer);
    }
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Autosave)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_State)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
