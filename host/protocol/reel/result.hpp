/*
 * Each answer struct wraps the one outcome, state, flag or page its operation returns. Defaulted
 * equality lets tests compare whole results. Splices and Sources are the paged answers, carrying a
 * total, a start and rows. Several alternatives share a payload type (Gesture, Undo, Redo and
 * SliceApply; Import and Sample; Peaks and SourcePeaks), so only the variant index, and through it
 * `op`, tells them apart.
 */
#pragma once
// `OperationResult`, the `reel` domain's answer: one variant per operation,
// written `op` first and then its members, and the twenty branches the
// contract's result schema takes.
#include "host/protocol/reel/export_wire.hpp"
#include "host/protocol/reel/import.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/reel/wire_gesture.hpp"
#include "host/protocol/reel/wire_peaks.hpp"
#include "host/protocol/reel/wire_rows.hpp"
#include "host/protocol/reel/wire_slice.hpp"
#include "host/protocol/reel/wire_suggest.hpp"

#include <string>
#include <variant>

namespace tessal_host::protocol::reel {

namespace result {
struct State {
    wire::ReelSummary reel;
    bool operator==(const State&) const = default;
};
struct Splices {
    // `total` counts the whole list, and `start` is the first position asked for, whether or not
    // any rows follow.
    std::uint32_t total = 0, start = 0;
    wire::SpliceRows rows;
    bool operator==(const Splices&) const = default;
};
struct Spans {
    wire::SpansOutcome outcome;
    bool operator==(const Spans&) const = default;
};
struct Sources {
    std::uint32_t total = 0, start = 0;
    wire::SourceRows rows;
    bool operator==(const Sources&) const = default;
};
struct Peaks {
    wire::PeaksOutcome outcome;
    bool operator==(const Peaks&) const = default;
};
struct SamplePeak {
    wire::SamplePeakOutcome outcome;
    bool operator==(const SamplePeak&) const = default;
};
struct SourcePeaks {
    wire::PeaksOutcome outcome;
    bool operator==(const SourcePeaks&) const = default;
};
struct Gesture {
    wire::GestureOutcome outcome;
    bool operator==(const Gesture&) const = default;
};
struct Undo {
    wire::GestureOutcome outcome;
    bool operator==(const Undo&) const = default;
};
struct Redo {
    wire::GestureOutcome outcome;
    bool operator==(const Redo&) const = default;
};
struct SlicePreview {
    wire_slice::PreviewOutcome outcome;
    bool operator==(const SlicePreview&) const = default;
};
struct SliceApply {
    wire::GestureOutcome outcome;
    bool operator==(const SliceApply&) const = default;
};
struct SuggestedCuts {
    wire_suggest::SuggestedCutsOutcome outcome;
    bool operator==(const SuggestedCuts&) const = default;
};
struct Import {
    import::ImportStart outcome;
    bool operator==(const Import&) const = default;
};
struct Sample {
    import::ImportStart outcome;
    bool operator==(const Sample&) const = default;
};
struct Job {
    import::JobState state;
    bool operator==(const Job&) const = default;
};
struct Cancel {
    // Whether a running job was asked to stop. It defaults to not cancelled.
    bool cancelled = false;
    bool operator==(const Cancel&) const = default;
};
struct Export {
    export_wire::ExportStart outcome;
    bool operator==(const Export&) const = default;
};
struct ExportJob {
    export_wire::ExportState state;
    bool operator==(const ExportJob&) const = default;
};
struct ExportCancel {
    bool cancelled = false;
    bool operator==(const ExportCancel&) const = default;
};
}  // namespace result

// In the order of the operations: a result's `op` is `operation_names[index]`.
using OperationResult =
    std::variant<result::State, result::Splices, result::Spans, result::Sources, result::Peaks, result::SamplePeak,
                 result::SourcePeaks, result::Gesture, result::Undo, result::Redo, result::SlicePreview,
                 result::SliceApply, result::SuggestedCuts, result::Import, result::Sample, result::Job,
                 result::Cancel, result::Export, result::ExportJob, result::ExportCancel>;

// Writes the answer's `op` and then its members, choosing the branch by the variant's alternative.
void write(wire::Writer& w, const OperationResult& r);
// The result's compact JSON.
std::string encode(const OperationResult& r);

// One schema branch per alternative, each tagged with its operation's name.
schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::reel
