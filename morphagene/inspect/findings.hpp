/*
 * Declares what the inspector reports. A Refusal holds one of five reasons that stop an inspection
 * before it starts; a Finding holds one of 35 kinds of observation after which inspection goes on.
 * Each kind is a plain struct with defaulted equality, so whole values can be compared directly.
 * Findings go through a Collector, which keeps them in the order pushed up to its limit and only
 * counts the rest.
 */
#pragma once
// What the inspector notices: refusals that stop an inspection before it
// starts, findings that it records and goes on, and the bounded collector
// through which every finding passes.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morphagene/inspect/fourcc.hpp"

namespace tessal_morphagene::inspect::findings {

using report::FourCc;

// ---- Refusal: the file was not inspected at all -------------------------

namespace refusal {
struct TooShort {
    std::uint64_t length;
    bool operator==(const TooShort&) const = default;
};
struct NotRiff {
    FourCc id;
    bool operator==(const NotRiff&) const = default;
};
struct UnsupportedContainer {
    FourCc id;
    bool operator==(const UnsupportedContainer&) const = default;
};
struct NotWave {
    FourCc form;
    bool operator==(const NotWave&) const = default;
};
struct Io {
    std::uint64_t offset;
    std::string message;
    bool operator==(const Io&) const = default;
};
}  // namespace refusal

// Equality holds only when both hold the same alternative with equal fields.
struct Refusal {
    std::variant<refusal::TooShort, refusal::NotRiff, refusal::UnsupportedContainer,
                 refusal::NotWave, refusal::Io>
        value;
    bool operator==(const Refusal&) const = default;
    // The debug form: `NotWave { form: FourCc([65, 86, 73, 32]) }`.
    std::string debug() const;
};

// ---- Finding: one non-fatal observation ---------------------------------

namespace finding {
// Each use expands to a struct with the given fields in order plus a defaulted ==; an empty second
// argument gives a kind with no fields, such as NoFormat. The #undef after the list keeps the
// macro out of files that include this header.
#define TESSAL_FINDING(Name, ...)                       \
    struct Name {                                      \
        __VA_ARGS__                                    \
        bool operator==(const Name&) const = default;  \
    };
TESSAL_FINDING(BeyondRiffEnd, std::uint64_t declared_end; std::uint64_t file_length;)
TESSAL_FINDING(RiffSizeBeyondFile, std::uint64_t declared_end; std::uint64_t file_length;)
TESSAL_FINDING(ChunkCrossesRiffEnd, FourCc id; std::uint64_t offset;)
TESSAL_FINDING(ChunkCut, FourCc id; std::uint32_t size; std::uint64_t offset; std::uint64_t present;)
TESSAL_FINDING(PadByteMissing, FourCc id; std::uint64_t offset;)
TESSAL_FINDING(TrailingBytes, std::uint64_t offset; std::uint64_t remaining;)
TESSAL_FINDING(UnreadableChunkId, FourCc id; std::uint64_t offset; std::uint64_t remaining;)
TESSAL_FINDING(TooManyChunks, std::uint32_t limit; std::uint64_t offset;)
TESSAL_FINDING(ChunkTooLarge, FourCc id; std::uint32_t size; std::uint32_t limit; std::uint64_t offset;)
TESSAL_FINDING(DuplicateChunk, FourCc id; std::uint64_t offset; std::uint64_t first_offset;)
TESSAL_FINDING(NoFormat, )
TESSAL_FINDING(FormatTooShort, std::uint32_t length;)
TESSAL_FINDING(FormatMismatch, std::string field; std::uint64_t expected; std::uint64_t actual;)
TESSAL_FINDING(ExtensibleTooShort, std::uint32_t length;)
TESSAL_FINDING(NoData, )
TESSAL_FINDING(ZeroBlockAlign, )
TESSAL_FINDING(PartialFrame, std::uint64_t remainder;)
TESSAL_FINDING(FactTooShort, std::uint32_t length;)
TESSAL_FINDING(FactMismatch, std::uint32_t fact_frames; std::uint64_t frames;)
TESSAL_FINDING(CueTooShort, std::uint32_t length;)
TESSAL_FINDING(CueSizeUneven, std::uint32_t size; std::uint32_t remainder;)
TESSAL_FINDING(CueCountMismatch, std::uint32_t declared; std::uint64_t fits;)
TESSAL_FINDING(TooManyCuePoints, std::uint32_t declared; std::uint32_t limit;)
TESSAL_FINDING(CuePositionMismatch, std::uint32_t id; std::uint32_t position; std::uint32_t sample_offset;)
TESSAL_FINDING(CueNotInData, std::uint32_t id;)
TESSAL_FINDING(DuplicateCueId, std::uint32_t id;)
TESSAL_FINDING(SharedMarkerFrame, std::uint64_t frame; std::vector<std::uint32_t> ids;)
TESSAL_FINDING(MarkersOutOfOrder, )
TESSAL_FINDING(MarkerPastEnd, std::uint32_t id; std::uint64_t frame; std::uint64_t frames;)
TESSAL_FINDING(LabelWithoutCue, std::uint32_t cue_id;)
TESSAL_FINDING(ListEntryCut, std::uint64_t offset; std::uint64_t position;)
TESSAL_FINDING(TooManyListEntries, std::uint32_t limit; std::uint64_t offset;)
TESSAL_FINDING(TooManyLabels, std::uint32_t limit;)
TESSAL_FINDING(LabelTruncated, std::uint32_t cue_id; std::uint32_t limit; std::uint64_t offset; std::uint64_t length;)
TESSAL_FINDING(FindingsDropped, std::uint32_t limit; std::uint64_t dropped;)
#undef TESSAL_FINDING
}  // namespace finding

// The kind's position in this list is its number, 0 to 34.
using Finding = std::variant<
    finding::BeyondRiffEnd, finding::RiffSizeBeyondFile, finding::ChunkCrossesRiffEnd,
    finding::ChunkCut, finding::PadByteMissing, finding::TrailingBytes,
    finding::UnreadableChunkId, finding::TooManyChunks, finding::ChunkTooLarge,
    finding::DuplicateChunk, finding::NoFormat, finding::FormatTooShort, finding::FormatMismatch,
    finding::ExtensibleTooShort, finding::NoData, finding::ZeroBlockAlign, finding::PartialFrame,
    finding::FactTooShort, finding::FactMismatch, finding::CueTooShort, finding::CueSizeUneven,
    finding::CueCountMismatch, finding::TooManyCuePoints, finding::CuePositionMismatch,
    finding::CueNotInData, finding::DuplicateCueId, finding::SharedMarkerFrame,
    finding::MarkersOutOfOrder, finding::MarkerPastEnd, finding::LabelWithoutCue,
    finding::ListEntryCut, finding::TooManyListEntries, finding::TooManyLabels,
    finding::LabelTruncated, finding::FindingsDropped>;

// The debug form: the kind's name, then its fields in braces, such as
// `ChunkCut { id: FourCc([100, 97, 116, 97]), size: 8, offset: 36, present: 4 }`;
// a kind without fields is its name alone.
std::string debug(const Finding& finding);

// Findings in the order raised, up to a limit; the rest are only counted.
class Collector {
public:
    // This limit is used when the constructor is given no argument.
    static constexpr std::uint32_t default_limit = 1024;

    // explicit keeps a bare integer from silently converting into a Collector.
    explicit Collector(std::uint32_t limit = default_limit) : limit_(limit) {}

    void push(Finding finding);

    const std::vector<Finding>& findings() const { return findings_; }
    // This moves the stored vector out, so it suits a single call after the last push; dropped()
    // is not reset by it.
    std::vector<Finding> take_findings() { return std::move(findings_); }
    // Counts pushes refused once the limit was reached, and stops at the largest uint64 value.
    std::uint64_t dropped() const { return dropped_; }
    std::uint32_t limit() const { return limit_; }

private:
    // push never lets this grow beyond limit_.
    std::vector<Finding> findings_;
    std::uint64_t dropped_ = 0;
    std::uint32_t limit_;
};

}  // namespace tessal_morphagene::inspect::findings
