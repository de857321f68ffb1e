#include "reel/compile.hpp"

#include "reel/geometry.hpp"

namespace tessal_reel::compile {
namespace {

using geometry::u128;

// Where a splice starts: a run and an offset from the run's beginning (source
// frames for a source run, frames for silence).
struct SpliceStart {
    std::size_t run;
    u128 offset;
};

// What gathering keeps beside each run: silence frames may pass 64 bits
// (they saturate at the largest 128-bit value and then fail the frame
// limit), and the splice the run opened in names it in refusals.
struct RunNotes {
    u128 silence_frames;
    SpliceId opened_in;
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

    // Gather runs, merging contiguous spans that play alike.
    std::vector<PlannedRun> runs;
    std::vector<RunNotes> notes;
    std::vector<SpliceStart> starts;
    runs.reserve(splices.size());
    notes.reserve(splices.size());
    starts.reserve(splices.size());
    for (const auto& splice : splices) {
        bool first = true;
        for (const auto& span : splice.spans) {
            PlannedRun* last = runs.empty() ? nullptr : &runs.back();
            if (const auto* silence = span.silent()) {
                if (last && std::holds_alternative<plan::SilenceRun>(last->kind)) {
                    auto& frames = notes.back().silence_frames;
                    if (first) starts.push_back({runs.size() - 1, frames});
                    frames = geometry::saturating_add(frames, silence->frames());
                } else {
                    if (first) starts.push_back({runs.size(), 0});
                    runs.push_back(PlannedRun{0, 0, plan::SilenceRun{0}});
                    notes.push_back(RunNotes{silence->frames(), splice.id});
                }
            } else {
                const auto& s = *span.source();
                auto* open = last ? std::get_if<plan::SourceRun>(&last->kind) : nullptr;
                if (open && merges(*open, s)) {
                    if (first) starts.push_back({runs.size() - 1, s.start() - open->start});
                    open->end = s.end();
                    open->fade_out = s.fade_out();
                } else {
                    std::uint64_t g = geometry::gcd(target.rate, s.version().rate);
                    if (g == 0) g = 1;
                    if (first) starts.push_back({runs.size(), 0});
                    runs.push_back(PlannedRun{0, 0,
                                              plan::SourceRun{s.version(), s.start(), s.end(), s.mapping(), s.gain(),
                                                              s.fade_in(), s.fade_out(),
                                                              static_cast<std::uint32_t>(target.rate / g),
                                                              static_cast<std::uint32_t>(s.version().rate / g)}});
                    notes.push_back(RunNotes{0, splice.id});
                }
            }
            first = false;
        }
    }

    // Measure and place each run. Positions are kept in 128 bits until the
    // frame limit has been checked.
    std::vector<u128> positions(runs.size());
    u128 position = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto* src = std::get_if<plan::SourceRun>(&runs[i].kind);
        const u128 frames = src ? geometry::scale(src->end - src->start, src->up, src->down) : notes[i].silence_frames;
        if (frames == 0) return std::unexpected(CompileRefusal::ZeroLengthRun{i, notes[i].opened_in});
        if (src) {
            const u128 fades = u128{src->fade_in ? src->fade_in->frames() : 0} +
                               u128{src->fade_out ? src->fade_out->frames() : 0};
            const std::uint64_t fade_frames = geometry::clamp64(fades);
            if (frames < fade_frames)
                return std::unexpected(CompileRefusal::FadesExceedRun{i, fade_frames, geometry::clamp64(frames)});
        } else {
            std::get<plan::SilenceRun>(runs[i].kind).frames = geometry::clamp64(frames);
        }
        positions[i] = position;
        runs[i].start = geometry::clamp64(position);
        runs[i].frames = geometry::clamp64(frames);
        position = geometry::saturating_add(position, frames);
    }
    const u128 total = position;
    if (total > target.max_frames)
        return std::unexpected(CompileRefusal::ExceedsFrameLimit{geometry::clamp64(total), target.max_frames});

    // Splice starts in output frames, each offset scaled by its run's own
    // rounding. The last splice ends at the total, so a last splice whose
    // start rounds onto the total is refused like any other splice of no
    // frames.
    std::vector<std::uint64_t> start_frames(starts.size() + 1);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const auto& st = starts[k];
        u128 offset = st.offset;
        if (const auto* s = std::get_if<plan::SourceRun>(&runs[st.run].kind))
            offset = geometry::scale(static_cast<std::uint64_t>(st.offset), s->up, s->down);
        start_frames[k] = geometry::clamp64(geometry::saturating_add(positions[st.run], offset));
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

    return plan::RenderPlan::seal(revision.reel(), revision.revision(), target, std::move(runs), std::move(placed),
                                  geometry::clamp64(total));
}

}  // namespace tessal_reel::compile
