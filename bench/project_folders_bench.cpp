// The project folder's main roads at full size: `save` and `open_judged` of a
// 12 MB project (64 reels of 300 splices of 3 spans, 2,000 sources), and
// `collect` of a project whose sources hold 1 GB. bench/project_folders.sh
// runs the peer tools on the same bytes in the same run and prints the ratios.
// PROJECT_BENCH_DIR names the work folder (on the data volume); the project
// folder, its project.json and the source files are made there.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/sha256.hpp"
#include "store/projects/collect.hpp"
#include "store/projects/open.hpp"
#include "store/projects/session.hpp"
#include "store/projects/testing/generate.hpp"
#include "store/projects/testing/projects.hpp"

namespace {

namespace fs = std::filesystem;
namespace projects = tessal_store::projects;
using projects::Unobserved;

// The one observer handed to every store call in this file.
Unobserved quiet;

fs::path work() {
    const char* dir = std::getenv("PROJECT_BENCH_DIR");
    return dir ? fs::path(dir) : fs::path("/tmp/tessal-project-bench");
}

fs::path large_folder() { return work() / "Large.tessal"; }

// The generated 12 MB project, with the identity of the folder's session.
const projects::Project& large_project() {
    // The project is built once and never freed. The fixed generator seed makes it the same on
    // every run.
    static const projects::Project* project = [] {
        projects::testing::Shape shape;
        shape.sources = 2'000;
        shape.versions = 1;
        shape.reels = 64;
        shape.splices = 300;
        shape.spans = 3;
        shape.card_sets = 8;
        shape.exact = true;
        return new projects::Project(projects::testing::Generator(2024).project(shape, large_folder()));
    }();
    return *project;
}

// The folder holding the large project, made once and closed.
void make_large_folder() {
    // The folder is made once and shared by both benchmarks that call this. Any folder left by an
    // earlier run is removed first.
    static bool made = false;
    if (made) return;
    fs::remove_all(large_folder());
    fs::create_directories(work());
    auto created = projects::ProjectSession::create_by(large_folder(), large_project(), quiet);
    // Without a usable folder no benchmark here can run, so the process aborts.
    if (!created || !std::move(created->session).close(false, quiet)) std::abort();
    made = true;
}

void BM_Save(benchmark::State& state) {
    make_large_folder();
    // The session is opened once, outside the loop, and only saves are timed. std::get throws if
    // the open was judged anything but Ready.
    auto opened = projects::ProjectSession::open_judged(large_folder(), quiet);
    if (!opened) return state.SkipWithError(opened.error().debug().c_str());
    auto& session = std::get<projects::Ready>((*opened)->value).project.session;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Each pass saves the same unchanged project into the same open session.
        auto saved = session.save(large_project(), quiet);
        if (!saved) return state.SkipWithError(saved.error().debug().c_str());
        bytes = saved->bytes;
    }
    // Bytes come from the last save and are assumed equal for every pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    (void)std::move(session).close(false, quiet);
}

void BM_OpenJudged(benchmark::State& state) {
    make_large_folder();
    for (auto _ : state) {
        auto opened = projects::ProjectSession::open_judged(large_folder(), quiet);
        if (!opened) return state.SkipWithError(opened.error().debug().c_str());
        auto& ready = std::get<projects::Ready>((*opened)->value);
        benchmark::DoNotOptimize(ready.project.saved.revision);
        // Closing and dropping the opened project happen with timing paused, so only open_judged
        // is measured, and the session is closed before the next open.
        state.PauseTiming();
        (void)std::move(ready.project.session).close(false, quiet);
        opened->reset();
        state.ResumeTiming();
    }
}

// 1 GB of sources in eight files, written once with their digests.
const projects::Project& collected_project() {
    static const projects::Project* project = [] {
        const fs::path music = work() / "music";
        fs::create_directories(music);
        tessal_store::sources::RegistryRecords records;
        // The fixed seed makes the source bytes the same on every run.
        std::mt19937_64 random(7);
        std::string block(1 << 20, '\0');
        for (std::uint64_t n = 1; n <= 8; ++n) {
            const fs::path path = music / ("source-" + std::to_string(n) + ".wav");
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            tessal_platform::Sha256Hasher hasher;
            // 125,000,000 / 1,048,576 is 119, plus one gives 120 blocks, so each file is 120 MiB
            // and the eight files together hold just over 1 GB.
            const std::uint64_t blocks = 125'000'000 / block.size() + 1;
            for (std::uint64_t b = 0; b < blocks; ++b) {
                for (std::size_t i = 0; i < block.size(); i += 8) {
                    // The 1 MiB block divides evenly into 8-byte words, so each block is refilled
                    // with fresh random bytes.
                    const std::uint64_t v = random();
                    std::memcpy(block.data() + i, &v, 8);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                // The bytes are hashed as they are written, so the digest matches the file without
                // reading it back.
                hasher.update(block);
            }
            const auto sha = hasher.finish();
            auto version = *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(n),
                                                             tessal_reel::ContentHash{sha}, 48'000, 2, 1000);
            records.sources.push_back({path.native(),
                                       {{version, tessal_store::sources::FileSha256{sha},
                                         tessal_store::sources::DecodedAudioSha256{sha}, blocks * block.size()}},
                                       tessal_store::sources::SourceId::issued(n), version.id});
        }
        // Sources and versions were issued as 1 to 8, so the next ids start at 9.
        records.next_source = records.next_version = 9;
        return new projects::Project(
            projects::testing::project_of(*tessal_store::sources::SourceRegistry::restore(records)));
    }();
    return *project;
}

void BM_Collect(benchmark::State& state) {
    const auto& project = collected_project();
    const fs::path destination = work() / "Collected.tessal";
    // A copy left by an earlier run is cleared before the first collect. Later copies are cleared
    // with timing paused.
    fs::remove_all(destination);
    for (auto _ : state) {
        auto receipt = projects::collect::collect(project, destination, quiet);
        if (!receipt) return state.SkipWithError(receipt.error().debug().c_str());
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
    }
    // 8 files of 120 blocks of 1 MiB, matching the sizes written in collected_project.
    state.SetBytesProcessed(static_cast<std::int64_t>(8 * 120 * (1 << 20)) * state.iterations());
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenJudged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Collect)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
