// Reading and writing the reel domain's wire: a `reel.gesture` and a
// 300-position `reel.slice_preview` read (the frame's parse and the reel
// reader) against nlohmann's parse of the same bytes; a 128-row splice page
// and a 2,048-bin peaks answer written against nlohmann's dump of the same
// value. Each pair runs in the same process; bench/reel_wire.sh prints the
// ratios.
#include "host/protocol/reel/result.hpp"

#include <benchmark/benchmark.h>

#include <random>

using namespace tessal_host::protocol::reel;
namespace json = tessal_platform::json;

namespace {

// The same fixed bytes go to both readers, so the pair compares like with like.
const std::string gesture_line =
    R"({"op":"reel.gesture","at":{"session":1831,"reel":2,"revision":417},"gesture":{"gesture":"gain","splices":[12,13,14,15,16,17,18,19],"hundredths_db":-600}})";

// Seed 1 makes the line identical on every run: 300 positions, splice 1 to 300, span 0 to 2, frame
// 0 to 8,388,607.
std::string slice_line() {
    std::mt19937 rng(1);
    std::string s = R"({"op":"reel.slice_preview","at":{"session":1831,"reel":2,"revision":417},"request":{"method":"manual","positions":[)";
    for (int i = 0; i < 300; ++i) {
        // A comma goes before every position except the first.
        s += i ? "," : "";
        s += R"({"at":"source_frame","splice":)" + std::to_string(rng() % 300 + 1) + R"(,"span":)" +
             std::to_string(rng() % 3) + R"(,"frame":)" + std::to_string(rng() % 8388608) + "}";
    }
    return s + "]}}";
}

OperationResult splice_page() {
    result::Splices page{300, 0, {}};
    // 128 rows of 65,536 frames each, row i starting at frame i × 65,536 with label "kick i".
    for (std::uint32_t i = 0; i < 128; ++i)
        page.rows.push_back({i + 1, *tessal_host::text::Label::make("kick " + std::to_string(i)), i * 65536, 65536,
                             1 + i % 3, i % 7});
    return page;
}

OperationResult peaks_answer() {
    wire::Peaks p{0, 8388608, 2048, {}, {}};
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> d(-1.2, 1.2);
    for (int k = 0; k < 2048; ++k) {
        double a = d(rng), b = d(rng), c = d(rng), e = d(rng);
        // Each bin gets two channel extents, each ordered from two draws in [-1.2, 1.2), so some
        // extents pass ±1.
        wire::push_bin(p, wire::ChannelExtent{std::min(a, b), std::max(a, b)},
                       wire::ChannelExtent{std::min(c, e), std::max(c, e)});
    }
    return result::Peaks{wire::peaks_outcome::Read{std::move(p)}};
}

// Times both the generic parse and read_operation, so this side does more work than read_peer,
// which only parses.
void read_ours(benchmark::State& state, const std::string& line) {
    for (auto _ : state) {
        auto v = json::parse(line);
        auto op = read_operation(*v);
        benchmark::DoNotOptimize(op);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void read_peer(benchmark::State& state, const std::string& line) {
    for (auto _ : state) {
        auto v = nlohmann::json::parse(line);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void write_ours(benchmark::State& state, const OperationResult& r) {
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the buffer's capacity, so later iterations write without regrowing; after
        // the loop out holds one answer, whose size gives the bytes per iteration.
        out.clear();
        wire::Writer w(out);
        write(w, r);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void write_peer(benchmark::State& state, const OperationResult& r) {
    // Built once, untimed, from the project's own encoding; ordered_json keeps that key order, so
    // each dump emits the keys in the same order as write_ours.
    auto value = nlohmann::ordered_json::parse(encode(r));
    std::string out;
    for (auto _ : state) {
        out = value.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Defined before the registrations below, so within this file these values exist when the captures
// take them.
const std::string slice = slice_line();
const OperationResult page = splice_page();
const OperationResult peaks = peaks_answer();

}  // namespace

BENCHMARK_CAPTURE(read_ours, gesture, gesture_line);
BENCHMARK_CAPTURE(read_peer, gesture, gesture_line);
BENCHMARK_CAPTURE(read_ours, slice_preview_300, slice);
BENCHMARK_CAPTURE(read_peer, slice_preview_300, slice);
BENCHMARK_CAPTURE(write_ours, splice_page_128, page);
BENCHMARK_CAPTURE(write_peer, splice_page_128, page);
BENCHMARK_CAPTURE(write_ours, peaks_2048, peaks);
BENCHMARK_CAPTURE(write_peer, peaks_2048, peaks);

BENCHMARK_MAIN();
