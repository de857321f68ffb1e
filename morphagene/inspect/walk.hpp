#pragma once
// The inspection in progress: the walk over a RIFF/WAVE file's chunks, the
// interpretation of the small chunks it understands, and the finishing step
// that turns both into the report.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "morphagene/inspect/findings.hpp"
#include "morphagene/inspect/report.hpp"
#include "morphagene/inspect/source.hpp"

namespace tessal_morphagene::inspect::walk {

struct DataSeen {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint64_t present = 0;
};

// A fmt, fact or cue chunk: absent (no offset), met but unread (an offset and
// no record), or read (both). The offset is the first such chunk's.
template <typename Record>
struct Seen {
    std::optional<std::uint64_t> offset;
    std::optional<Record> record;
    bool met() const { return offset.has_value(); }
};

struct Walk {
    report::InspectionLimits limits;
    std::uint64_t file_length = 0;
    std::uint64_t declared_end = 0;
    findings::Collector collector;
    std::vector<report::Chunk> chunks;
    std::optional<report::TrailingChunks> trailing;
    bool complete = true;
    std::optional<DataSeen> data;
    Seen<report::WaveFormat> fmt;
    Seen<report::FactChunk> fact;
    Seen<report::CueChunk> cue;
    std::vector<report::Label> labels;
    std::uint32_t list_entries = 0;
    bool too_many_labels = false;

    // A walk set up for a file of this header: no chunks, nothing seen.
    static Walk start(const report::RiffHeader& header);
    void raise(findings::Finding finding) { collector.push(std::move(finding)); }
};

// Inspects the whole source: a report, or why the file was not inspected.
std::expected<report::Inspection, findings::Refusal> run(source::Source& source);

// Walks every chunk from offset 12, recording each and interpreting the
// bodies of the first fmt, fact and cue chunks and of every LIST chunk.
std::expected<void, findings::Refusal> chunks(Walk& walk, source::Source& source);

// Reads one body that the walk handed over; a LIST chunk of at least four
// bytes gives back its entries.
std::optional<report::ListChunk> interpret(Walk& walk, report::ChunkKind kind, std::uint64_t offset,
                                           std::uint32_t size, std::span<const std::uint8_t> body);

// Turns the finished walk into the report.
report::Inspection finish(Walk&& walk, report::RiffHeader header);

}  // namespace tessal_morphagene::inspect::walk
