// The routing of the `reel` operations: which lock each runs under, the
// `stale_revision` rule, and the handler that serves it.
#include "host/protocol/reel/jobs.hpp"

#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::jobs {

namespace {

using tessal_reel::Overload;
using Answer = std::expected<OperationResult, Refusal>;

std::unexpected<Refusal> unavailable() { return std::unexpected(Refusal{Unavailable{}}); }

wire::GestureOutcome recovery_pending() {
    return wire::gesture_outcome::Refused{{wire::GestureCode::recovery_pending, {}}};
}

}  // namespace

Answer ReelDomain::dispatch(Operation operation) {
    // The operations that only look at the import slot or the export
    // registry, and the starts of jobs, never take the session lock here.
    if (auto* o = std::get_if<op::Job>(&operation)) return result::Job{job_state(o->job)};
    if (auto* o = std::get_if<op::Cancel>(&operation)) return result::Cancel{cancel(o->job)};
    if (auto* o = std::get_if<op::Import>(&operation)) return result::Import{start(o->files, std::nullopt)};
    // Exports test `at` themselves, after the destination, and take the
    // session lock only for that; their registry is never locked under it.
    if (auto* o = std::get_if<op::Export>(&operation)) {
        auto started = export_::start(exports_, session_lock_, session_, *o);
        if (!started) return std::unexpected(started.error());
        return result::Export{std::move(*started)};
    }
    if (auto* o = std::get_if<op::ExportJob>(&operation)) return result::ExportJob{export_::state_of(exports_, o->job)};
    if (auto* o = std::get_if<op::ExportCancel>(&operation))
        return result::ExportCancel{export_::cancel(exports_, o->job)};
    if (std::holds_alternative<op::Sample>(operation)) {
        if (!sample_folder_) return unavailable();
        return result::Sample{start_sample()};
    }

    std::lock_guard lock(session_lock_);
    ReelSession& s = session_;
    if (std::holds_alternative<op::State>(operation)) return result::State{s.summary()};

    // Every other session operation names the revision it was made against;
    // anything but the current one is refused before anything else is done.
    const wire::RevisionRef at = std::visit(Overload{
                                                [](const auto& o) -> wire::RevisionRef {
                                                    if constexpr (requires { o.at; })
                                                        return o.at;
                                                    else
                                                        return {};
                                                },
                                            },
                                            operation);
    if (at != s.at()) return std::unexpected(Refusal{StaleRevision{}});

    return std::visit(
        Overload{
            [&](op::Splices& o) -> Answer {
                auto page = s.splices(o.start, o.count);
                if (!page) return std::unexpected(page.error());
                return *page;
            },
            [&](op::Spans& o) -> Answer {
                auto page = s.spans(o.splice, o.start, o.count);
                if (!page) return std::unexpected(page.error());
                return result::Spans{std::move(*page)};
            },
            [&](op::Sources& o) -> Answer {
                auto page = s.source_rows(o.start, o.count);
                if (!page) return std::unexpected(page.error());
                return *page;
            },
            [&](op::Gesture& o) -> Answer { return result::Gesture{s.unless_waiting(o.gesture)}; },
            [&](op::Undo&) -> Answer { return result::Undo{s.waiting ? recovery_pending() : s.step(true)}; },
            [&](op::Redo&) -> Answer { return result::Redo{s.waiting ? recovery_pending() : s.step(false)}; },
            [&](op::SlicePreview& o) -> Answer { return result::SlicePreview{s.slice_preview(o.at, o.request)}; },
            [&](op::SliceApply& o) -> Answer { return result::SliceApply{s.unless_waiting(o.at, o.preview)}; },
            [&](op::SuggestedCuts& o) -> Answer {
                return result::SuggestedCuts{s.suggested_cuts(o.splice, o.source, o.frames)};
            },
            [&](op::Peaks& o) -> Answer { return result::Peaks{s.reel_peaks(o.start, o.end, o.bins)}; },
            [&](op::SamplePeak& o) -> Answer {
                if (!o.cancel) return result::SamplePeak{s.sample_peak(o.splice)};
                s.sample_peaks.cancel(o.splice);
                return result::SamplePeak{wire::sample_peak::Unavailable{}};
            },
            [&](op::SourcePeaks& o) -> Answer {
                return result::SourcePeaks{s.source_peaks(o.source, o.start, o.end, o.bins)};
            },
            [&](auto&) -> Answer { return unavailable(); },  // routed above
        },
        operation);
}

}  // namespace tessal_host::protocol::reel::jobs
