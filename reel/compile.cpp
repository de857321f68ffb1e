#include "reel/compile.hpp"

#include <optional>

#include "reel/geometry.hpp"

namespace tessal_reel::compile {
namespace {

using geometry::u128;

// A run while runs are gathered: silence frames may pass 64 bits (they
// saturate at the largest 128-bit value and then fail the frame limit).
struct OpenRun {
    bool silence;
    u128 silence_frames;
    std::optional<plan::SourceRun> source;  // present when !silence
    SpliceId opened_in;
};

// Where a splice starts: a run and an offset from the run's beginning (source
// frames for a source run, frames for silence).
struct SpliceStart {
    std::size_t run;
    u128 offset;
};

bool merges(const plan::SourceRun& run, const SourceSpan& span) {
    return run.version == span.version() && run.end == span.start() && run.mapping == span.mapping() &&
           run.gain == span.gain() && !run.fade_out && !span.fade_in();
}

}  // namespace

std::expected<plan::SharedPlan, CompileRefusal> compile(const ReelRevision& revision, const TargetProfile& target) {
    const auto& splices = revision.splices();
    if (splices.empty()) return std::unexpected(CompileRefusal::EmptyReel{});
    if (splices.size() > target.max_splices)
        return std::unexpected(CompileRefusal::TooManySplices{splices.size(), target.max_splices});

    std::vector<OpenRun> runs;
    std::vector<SpliceStart> starts;
    runs.reserve(splices.size());
    starts.reserve(splices.size());
    for (const auto& splice : splices) {
        bool first = true;
        for (const auto& span : splice.spans) {
            OpenRun* last = runs.empty() ? nullptr : &runs.back();
            if (const auto* silence = span.silent()) {
                if (last && last->silence) {
                    if (first) starts.push_back({runs.size() - 1, last->silence_frames});
                    last->silence_frames = geometry::saturating_add(last->silence_frames, silence->frames());
                } else {
                    if (first) starts.push_back({runs.size(), 0});
                    runs.push_back(OpenRun{true, silence->frames(), std::nullopt, splice.id});
                }
            } else {
                const auto& s = *span.source();
                if (last && !last->silence && merges(*last->source, s)) {
                    if (first) starts.push_back({runs.size() - 1, s.start() - last->source->start});
                    last->source->end = s.end();
                    last->source->fade_out = s.fade_out();
                } else {
                    std::uint64_t g = geometry::gcd(target.rate, s.version().rate);
                    if (g == 0) g = 1;
                    plan::SourceRun run{s.version(),
                                        s.start(),
                                        s.end(),
                                        s.mapping(),
                                        s.gain(),
                                        s.fade_in(),
                                        s.fade_out(),
                                        static_cast<std::uint32_t>(target.rate / g),
                                        static_cast<std::uint32_t>(s.version().rate / g)};
                    if (first) starts.push_back({runs.size(), 0});
                    runs.push_back(OpenRun{false, 0, std::move(run), splice.id});
                }
            }
            first = false;
        }
    }

    // Measure and place each run; convert the splice starts as we go.
    std::vector<u128> run_frames(runs.size());
    std::vector<u128> run_position(runs.size());
    u128 position = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const OpenRun& run = runs[i];
        const plan::SourceRun* src = run.source ? &*run.source : nullptr;
        u128 frames = src ? geometry::scale(src->end - src->start, src->up, src->down) : run.silence_frames;
        if (frames == 0) return std::unexpected(CompileRefusal::ZeroLengthRun{i, run.opened_in});
        if (src) {
            u128 fades = u128{src->fade_in ? src->fade_in->frames() : 0} +
                         u128{src->fade_out ? src->fade_out->frames() : 0};
            std::uint64_t fade_frames = geometry::clamp64(fades);
            if (frames < fade_frames)
                return std::unexpected(CompileRefusal::FadesExceedRun{i, fade_frames, geometry::clamp64(frames)});
        }
        run_frames[i] = frames;
        run_position[i] = position;
        position = geometry::saturating_add(position, frames);
    }
    const u128 total = position;
    if (total > target.max_frames)
        return std::unexpected(CompileRefusal::ExceedsFrameLimit{geometry::clamp64(total), target.max_frames});

    std::vector<PlannedRun> planned;
    planned.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        RunKind kind = runs[i].silence ? RunKind{plan::SilenceRun{geometry::clamp64(run_frames[i])}}
                                       : RunKind{std::move(*runs[i].source)};
        planned.push_back(PlannedRun{geometry::clamp64(run_position[i]), geometry::clamp64(run_frames[i]),
                                     std::move(kind)});
    }

    // Splice starts in output frames. The last splice ends at the total, so a
    // last splice whose start rounds onto the total is refused like any other
    // splice of no frames.
    std::vector<std::uint64_t> start_frames(starts.size() + 1);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const auto& st = starts[k];
        const auto& run = planned[st.run];
        u128 offset = st.offset;
        if (const auto* s = std::get_if<plan::SourceRun>(&run.kind))
            offset = geometry::scale(static_cast<std::uint64_t>(st.offset), s->up, s->down);
        start_frames[k] = geometry::clamp64(geometry::saturating_add(run_position[st.run], offset));
    }
    start_frames[starts.size()] = geometry::clamp64(total);

    std::vector<PlannedSplice> placed;
    placed.reserve(splices.size());
    for (std::size_t k = 0; k < splices.size(); ++k) {
        if (start_frames[k + 1] <= start_frames[k])
            return std::unexpected(CompileRefusal::ZeroLengthSplice{splices[k].id});
        placed.push_back(
            PlannedSplice{splices[k].label, splices[k].id, start_frames[k], start_frames[k + 1] - start_frames[k]});
    }

    return plan::RenderPlan::seal(revision.reel(), revision.revision(), target, std::move(planned),
                                  std::move(placed), geometry::clamp64(total));
}

}  // namespace tessal_reel::compile
