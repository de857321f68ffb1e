// Speed of the reel model: compiling a full-size revision into a render plan,
// and editing, undoing and redoing on top of histories of different lengths
// (the cost should follow the splices touched, not the history).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "reel/arrange.hpp"
#include "reel/compile.hpp"

namespace {

using namespace tessal_reel;

TargetProfile mg204() { return *TargetProfile::make("mg204-reel-w1", "tessal-render-v1", 8'388'608, 48'000, 300); }

SourceVersion version(std::uint64_t id, std::uint32_t rate) {
    ContentHash hash;
    hash.bytes.fill(static_cast<std::uint8_t>(id));
    return *SourceVersion::make(*SourceVersionId::make(id), hash, rate, 2, 10'000'000);
}

// 300 splices over three sources at 44.1, 48 and 96 kHz, each of one or two
// spans, with gains and fades, so that runs do not merge away.
ReelRevision full_reel() {
    const SourceVersion sources[] = {version(1, 44'100), version(2, 48'000), version(3, 96'000)};
    std::vector<Splice> splices;
    for (std::uint64_t i = 0; i < 300; ++i) {
        const auto& v = sources[i % 3];
        std::vector<Span> spans;
        auto fade = *Fade::make(64, FadeCurve::QuarterSine);
        spans.push_back(*SourceSpan::make(v, i * 20'000, i * 20'000 + 12'000, StereoMapping::stereo(),
                                          SpanTreatment{fade, std::nullopt, static_cast<std::int32_t>(i % 7) * -100}));
        if (i % 2 == 0) spans.push_back(*Span::silence(480));
        splices.push_back(*Splice::make(*SpliceId::make(i + 1), *SpliceLabel::make("splice " + std::to_string(i)),
                                        std::move(spans)));
    }
    return *ReelRevision::make(*ReelId::make(1), *RevisionId::make(1), std::move(splices));
}

void CompileFullReel(benchmark::State& state) {
    const ReelRevision reel = full_reel();
    const TargetProfile target = mg204();
    for (auto _ : state) {
        auto plan = compile::compile(reel, target);
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(CompileFullReel)->Unit(benchmark::kMicrosecond);

// An arrangement of the full reel with `history` steps behind it.
Arrangement with_history(std::int64_t history) {
    auto a = *Arrangement::make(full_reel(), mg204());
    for (std::int64_t i = 0; i < history; ++i)
        (void)a.apply(EditCommand::Rename{*SpliceId::make(1 + static_cast<std::uint64_t>(i) % 300),
                                          *SpliceLabel::make("take " + std::to_string(i))});
    return a;
}

// One rename applied and undone: the history keeps its length.
void RenameAndUndo(benchmark::State& state) {
    auto a = with_history(state.range(0));
    const auto label = *SpliceLabel::make("benchmark");
    for (auto _ : state) {
        auto r = a.apply(EditCommand::Rename{*SpliceId::make(150), label});
        benchmark::DoNotOptimize(r);
        auto u = a.undo();
        benchmark::DoNotOptimize(u);
    }
    state.counters["undo_steps"] = static_cast<double>(a.undo_count());
}
BENCHMARK(RenameAndUndo)->Arg(0)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Undo then redo of the newest step.
void UndoRedo(benchmark::State& state) {
    auto a = with_history(state.range(0));
    for (auto _ : state) {
        auto u = a.undo();
        benchmark::DoNotOptimize(u);
        auto r = a.redo();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(UndoRedo)->Arg(1)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A move from the front to the back, stored as a rotation, and its undo.
void MoveAndUndo(benchmark::State& state) {
    auto a = with_history(state.range(0));
    for (auto _ : state) {
        auto r = a.apply(EditCommand::Move{*SpliceId::make(1), 299});
        benchmark::DoNotOptimize(r);
        auto u = a.undo();
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(MoveAndUndo)->Arg(0)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
