// Writing a full-size reel (8,388,608 frames, 300 splices) with both digests,
// and verifying it by reading it back. bench/reel_file.sh compares the writer
// with cp plus sha256sum of the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "morphagene/inspect/source.hpp"
#include "morphagene/write/verify.hpp"
#include "morphagene/write/writer.hpp"

namespace mg = tessal_morphagene;

namespace {

constexpr std::uint64_t full_frames = 8'388'608;
// Two floats per frame, so each append carries 8,192 samples; 8,388,608 / 4,096 = 2,048 appends
// fill the reel exactly, with no short final block.
constexpr std::size_t block_frames = 4096;

// An unset or empty REEL_BENCH_DIR falls back to the system temporary directory.
std::filesystem::path bench_dir() {
    const char* dir = std::getenv("REEL_BENCH_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::filesystem::path reel_path() { return bench_dir() / "reel_file_bench.wav"; }

mg::write::markers::ReelMarkers full_markers() {
    std::vector<std::uint64_t> boundaries;
    // 299 boundaries at multiples of 8,388,608 / 300 = 27,962 (integer division) make 300 splices;
    // the last one takes the 8 leftover frames, 27,970 in all.
    for (std::uint64_t k = 1; k < 300; ++k) boundaries.push_back(k * (full_frames / 300));
    return *mg::write::markers::ReelMarkers::create(full_frames, std::move(boundaries));
}

// Blocks of rendered-looking samples, reused around the reel.
const std::vector<float>& samples() {
    // Built once on first call with a fixed seed, so every run writes the same bytes: 64 blocks of
    // 8,192 floats in [-1, 1).
    static const std::vector<float> s = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> v(2 * 64 * block_frames);
        for (auto& x : v) x = d(rng);
        return v;
    }();
    return s;
}

mg::write::writer::WrittenReel write_full_reel() {
    // Each write starts with the previous file removed, so every iteration creates the file
    // afresh.
    std::filesystem::remove(reel_path());
    auto sink = mg::write::sink::FileSink::create_new(reel_path(), mg::write::sink::FileSink::render_buffer);
    if (!sink) std::abort();
    auto writer = mg::write::writer::ReelWriter::begin(std::move(*sink), full_markers());
    if (!writer) std::abort();
    const auto& s = samples();
    // 524,288 floats / 8,192 per block = 64 distinct blocks.
    const std::size_t blocks_in_buffer = s.size() / (2 * block_frames);
    for (std::uint64_t frame = 0, b = 0; frame < full_frames; frame += block_frames, ++b) {
        // Block b reuses buffer block b % 64, so the 2,048 appends cycle through the buffer 32
        // times.
        const std::size_t offset = (b % blocks_in_buffer) * 2 * block_frames;
        if (!writer->append(std::span(s).subspan(offset, 2 * block_frames))) std::abort();
    }
    auto done = mg::write::writer::ReelWriter::finish(std::move(*writer));
    if (!done) std::abort();
    return done->reel;
}

// Counts the bytes that verification reads.
class CountingSource final : public mg::inspect::source::Source {
public:
    explicit CountingSource(mg::inspect::source::Source& inner) : inner_(inner) {}
    std::expected<void, mg::inspect::source::IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        bytes_read += buffer.size();
        return inner_.read_at(offset, buffer);
    }
    std::uint64_t length() const override { return inner_.length(); }
    std::uint64_t bytes_read = 0;

private:
    mg::inspect::source::Source& inner_;
};

void BM_WriteFullReel(benchmark::State& state) {
    // Builds the sample buffer before the loop, so its generation is never timed.
    samples();
    std::uint64_t bytes = 0;
    for (auto _ : state) bytes = write_full_reel().bytes;
    // Every write produces the same size, so the last iteration's byte count times the iteration
    // count gives the total written.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_VerifyFullReel(benchmark::State& state) {
    // The reel is written once, untimed; each iteration only reopens and verifies that file
    // against the same markers and write record.
    const auto written = write_full_reel();
    const auto markers = full_markers();
    double read_per_file_byte = 0;
    for (auto _ : state) {
        auto file = mg::inspect::source::ReaderSource::open(reel_path());
        if (!file) std::abort();
        CountingSource counting(*file);
        auto verified = mg::write::verify::verify_written(counting, markers, written);
        if (!verified) state.SkipWithError(verified.error().debug().c_str());
        // The bytes verification read per byte of the file: 1.0 means every byte was read once,
        // 2.0 twice.
        read_per_file_byte = static_cast<double>(counting.bytes_read) / static_cast<double>(written.bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written.bytes * state.iterations()));
    state.counters["read_per_file_byte"] = read_per_file_byte;
}

}  // namespace

// Iterations repeat until at least two seconds have been measured.
BENCHMARK(BM_WriteFullReel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VerifyFullReel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
