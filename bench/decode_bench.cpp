// Speed of source decoding: FLAC of 16, 24 and 32 bits through the stream
// decoder, 24-bit WAVE through our PCM path, the stepwise source digest, and
// seeking in a long FLAC file. The files come from bench/decode.sh, which
// runs the peer tools on the same files and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "media/decoding/stream_decoder.hpp"

namespace {

using tessal_media::decoding::StreamDecoder;

// An unset variable gives an empty path, which the callers treat as not given.
std::string input(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// Each iteration opens a new decoder and pulls blocks until none remain. next_block returns an
// error on failure and an empty block at the end of the stream.
void decode_whole(benchmark::State& state, const char* variable) {
    const std::string path = input(variable);
    if (path.empty()) {
        state.SkipWithError("input file not set");
        return;
    }
    std::uint64_t pcm_bytes = 0;
    for (auto _ : state) {
        auto d = StreamDecoder::open(path);
        if (!d) {
            state.SkipWithError("open failed");
            return;
        }
        std::uint64_t samples = 0;
        while (true) {
            auto block = d->next_block();
            if (!block) {
                state.SkipWithError("decode failed");
                return;
            }
            if (!*block) break;
            samples += (*block)->samples.size();
            benchmark::DoNotOptimize((*block)->samples.data());
        }
        // PCM bytes count whole bytes per sample: 24 bits gives (24 + 7) / 8 = 3, so 1,000,000
        // samples make 3,000,000 bytes. Each iteration overwrites the count, and the last one is
        // used.
        pcm_bytes = samples * ((d->properties().bits_per_sample + 7) / 8);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(pcm_bytes * state.iterations()));
}

void BM_DecodeFlac16(benchmark::State& state) { decode_whole(state, "TESSAL_DECODE_FLAC16"); }
void BM_DecodeFlac24(benchmark::State& state) { decode_whole(state, "TESSAL_DECODE_FLAC24"); }
void BM_DecodeFlac32(benchmark::State& state) { decode_whole(state, "TESSAL_DECODE_FLAC32"); }
void BM_DecodeWav24(benchmark::State& state) { decode_whole(state, "TESSAL_DECODE_WAV24"); }

void BM_SourceDigest(benchmark::State& state) {
    const std::string path = input("TESSAL_DECODE_WAV24");
    if (path.empty()) {
        state.SkipWithError("input file not set");
        return;
    }
    for (auto _ : state) {
        auto d = StreamDecoder::open(path);
        // An open failure is carried into the digest's error, so one check covers both.
        auto digest = d ? d->source_digest() : std::unexpected(d.error());
        if (!digest) {
            state.SkipWithError("digest failed");
            return;
        }
        // The digest is advanced step by step until a step reports that it is done.
        while (true) {
            auto step = digest->advance();
            if (!step) {
                state.SkipWithError("digest failed");
                return;
            }
            if (*step) break;
        }
    }
    // Throughput here counts the file's size on disk, not decoded PCM.
    state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path) * state.iterations()));
}

// One seek to a random frame of a long FLAC file and one block from there.
void BM_SeekLongFlac(benchmark::State& state) {
    const std::string path = input("TESSAL_DECODE_LONG_FLAC");
    // One decoder serves every seek, and the time to open it is not measured.
    auto d = StreamDecoder::open(path);
    if (!d) {
        state.SkipWithError("open failed");
        return;
    }
    // The frame count is dereferenced, so the file must report it.
    const std::uint64_t frames = *d->properties().frames;
    // The fixed seed gives the same seek positions on every run; the remainder keeps each target
    // within [0, frames).
    std::mt19937_64 random(7);
    for (auto _ : state) {
        // A failed seek or a failed block read ends the benchmark; an empty block at the end of
        // the stream still counts as success.
        if (!d->seek(random() % frames) || !d->next_block()) {
            state.SkipWithError("seek failed");
            return;
        }
    }
}

BENCHMARK(BM_DecodeFlac16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFlac24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFlac32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeWav24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SourceDigest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekLongFlac)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
