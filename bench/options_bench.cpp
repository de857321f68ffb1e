// Reading and patching options.txt at the largest size the host accepts:
// tokenizing, patching three values, previewing a profile and the file view.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morphagene/options/patch.hpp"
#include "morphagene/options/tokenizer.hpp"
#include "morphagene/settings/catalog.hpp"
#include "morphagene/settings/diff.hpp"
#include "morphagene/settings/view.hpp"

namespace {

using namespace tessal_morphagene;

// A header, the twelve keys, then comments and unknown keys up to 64 KiB.
std::string large_file() {
    // The header line comes first, then each catalog entry at its default text, all with CRLF line
    // endings.
    std::string file = "1 45875 0\r\n";
    for (const auto& e : settings::catalog::MG204.entries) {
        file += std::string(e.key) + "\t" + std::string(e.default_text) + "   // default\r\n";
    }
    // Each added line is shorter than 64 bytes (the comment line is 31), so stopping 64 bytes
    // short of kFileLimit leaves the file just under the limit. Odd i adds a comment and even i
    // adds an unknown zz key.
    for (int i = 0; file.size() < options::patch::kFileLimit - 64; ++i) {
        file += i % 2 ? "// a comment about the module\r\n" : "zz" + std::to_string(i) + " 1\r\n";
    }
    return file;
}

void BM_Tokenize(benchmark::State& state) {
    std::string file = large_file();
    for (auto _ : state) {
        auto doc = options::tokenizer::Document::parse(file);
        benchmark::DoNotOptimize(doc.lines.data());
    }
    // The whole file counts as processed on each pass, so the rate is comparable across the four
    // benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Tokenize);

void BM_Patch(benchmark::State& state) {
    std::string file = large_file();
    // The pin is the digest of the file as built, and the file never changes inside the loop, so
    // every apply is checked against the same pin.
    auto pin = options::digest::Sha256Digest::of(file);
    std::vector<options::patch::Change> changes = {{"vsop", "2"}, {"mcr1", "-1.33484"}, {"cvop", "1"}};
    for (auto _ : state) {
        auto out = options::patch::apply(file, pin, changes, settings::catalog::MG204);
        benchmark::DoNotOptimize(out->bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Patch);

void BM_Preview(benchmark::State& state) {
    std::string file = large_file();
    auto pin = options::digest::Sha256Digest::of(file);
    std::vector<settings::profile::ProfileEntry> entries;
    // The first builtin profile's entries are copied into owned strings once, so the copying stays
    // out of the timed loop.
    for (const auto& e : settings::catalog::MG204.builtins[0].entries) {
        entries.push_back({std::string(e.key), std::string(e.value)});
    }
    for (auto _ : state) {
        auto diff = settings::diff::preview(file, pin, entries, settings::catalog::MG204);
        benchmark::DoNotOptimize(diff->rows.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Preview);

void BM_View(benchmark::State& state) {
    std::string file = large_file();
    for (auto _ : state) {
        auto view = settings::view::open(file, settings::catalog::MG204);
        benchmark::DoNotOptimize(view->settings.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_View);

}  // namespace
BENCHMARK_MAIN();
