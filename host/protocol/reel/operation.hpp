/*
 * Each struct in `op` holds the decoded members of one operation. `Operation` gathers them in one
 * variant whose alternative index matches the name at the same position in `operation_names`. Most
 * operations carry a `RevisionRef at` naming the revision they address. `State`, `Import`,
 * `Sample` and the four job operations carry none. `read_operation` maps a parsed value onto that
 * variant, and `operation_schema` produces the schema for the same object shapes.
 */
#pragma once
// The `reel` domain's twenty operations: the decoded `Operation`, its strict
// reader and the domain's operation schema.
#include "host/protocol/reel/gesture.hpp"
#include "host/protocol/reel/import.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/reel/wire_slice.hpp"
#include "host/protocol/reel/wire_suggest.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::reel {

namespace op {
using wire::RevisionRef;
// `reel.state` has nothing beyond its tag, so the struct is empty and any two values compare
// equal.
struct State {
    bool operator==(const State&) const = default;
};
struct Splices {
    // Read from the JSON member `at`; `start` and `count` come from members of the same names,
    // each a full unsigned 32-bit value.
    RevisionRef at;
    std::uint32_t start = 0, count = 0;
    bool operator==(const Splices&) const = default;
};
struct Spans {
    RevisionRef at;
    // Like `Splices`, plus a `splice` number read from its own member.
    std::uint32_t splice = 0, start = 0, count = 0;
    bool operator==(const Spans&) const = default;
};
struct Sources {
    RevisionRef at;
    std::uint32_t start = 0, count = 0;
    bool operator==(const Sources&) const = default;
};
struct Peaks {
    RevisionRef at;
    // Unlike `Splices`, the range is given as `start` and `end` rather than a count, with `bins`
    // read alongside.
    std::uint32_t start = 0, end = 0, bins = 0;
    bool operator==(const Peaks&) const = default;
};
struct SamplePeak {
    RevisionRef at;
    std::uint32_t splice = 0;
    // False when the member is absent, as the decoding test checks against `{at, 9, false}`.
    bool cancel = false;
    bool operator==(const SamplePeak&) const = default;
};
struct SourcePeaks {
    RevisionRef at;
    std::uint32_t source = 0, start = 0, end = 0, bins = 0;
    bool operator==(const SourcePeaks&) const = default;
};
struct Gesture {
    RevisionRef at;
    // The object form and the positional array form of a gesture decode to this same value.
    reel::Gesture gesture;
    bool operator==(const Gesture&) const = default;
};
struct Undo {
    RevisionRef at;
    bool operator==(const Undo&) const = default;
};
struct Redo {
    RevisionRef at;
    bool operator==(const Redo&) const = default;
};
struct SlicePreview {
    RevisionRef at;
    wire_slice::SliceRequestWire request;
    bool operator==(const SlicePreview&) const = default;
};
struct SliceApply {
    RevisionRef at;
    std::uint32_t preview = 0;
    bool operator==(const SliceApply&) const = default;
};
struct SuggestedCuts {
    RevisionRef at;
    std::uint32_t splice = 0;
    // Read from a string of 64 hex digits.
    text::Digest source;
    // At most 512 values, kept in the order written, duplicates included.
    wire_suggest::SuggestedFrames frames;
    bool operator==(const SuggestedCuts&) const = default;
};
// Carries no revision; `files` holds at most 64 host paths, each of which must begin with '/'.
struct Import {
    import::ImportPaths files;
    bool operator==(const Import&) const = default;
};
struct Sample {
    bool operator==(const Sample&) const = default;
};
struct Job {
    // The only member of `reel.job`; `Cancel`, `ExportJob` and `ExportCancel` have the same single
    // member.
    std::uint32_t job = 0;
    bool operator==(const Job&) const = default;
};
struct Cancel {
    std::uint32_t job = 0;
    bool operator==(const Cancel&) const = default;
};
struct Export {
    RevisionRef at;
    // Must match the HostPath pattern of 1 to 1024 bytes beginning with '/'.
    text::HostPath destination;
    // False when absent; when the member is repeated, the parse keeps the last value.
    bool allow_float_headroom = false;
    bool operator==(const Export&) const = default;
};
struct ExportJob {
    std::uint32_t job = 0;
    bool operator==(const ExportJob&) const = default;
};
struct ExportCancel {
    std::uint32_t job = 0;
    bool operator==(const ExportCancel&) const = default;
};
}  // namespace op

// The twenty operations in published order; an operation's index is its
// position here and in `operation_names`.
using Operation = std::variant<op::State, op::Splices, op::Spans, op::Sources, op::Peaks, op::SamplePeak,
                               op::SourcePeaks, op::Gesture, op::Undo, op::Redo, op::SlicePreview, op::SliceApply,
                               op::SuggestedCuts, op::Import, op::Sample, op::Job, op::Cancel, op::Export,
                               op::ExportJob, op::ExportCancel>;
// The size 20 must equal the number of alternatives in `Operation`, because a name's position is
// the variant index that the reader and the test generator both depend on.
inline constexpr std::array<std::string_view, 20> operation_names = {
    "reel.state",       "reel.splices",     "reel.spans",       "reel.sources",         "reel.peaks",
    "reel.sample_peak", "reel.source_peaks", "reel.gesture",    "reel.undo",            "reel.redo",
    "reel.slice_preview", "reel.slice_apply", "reel.suggested_cuts", "reel.import",     "reel.sample",
    "reel.job",         "reel.cancel",      "reel.export",      "reel.export_job",      "reel.export_cancel",
};

// An object whose text tag `op` names one of the twenty operations and whose
// other members are exactly that operation's; `cancel` and
// `allow_float_headroom` read as false when absent.
read::Read<Operation> read_operation(const read::Value& v);

// Builds the schema through `gen`; every value the reader accepts is expected to validate against
// it.
schema::Json operation_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::reel
