/*
 * Plain data types that one inspection fills: facts of the RIFF header, one Chunk per chunk
 * walked, the read fmt, fact, data and cue chunks, labels from LIST entries, and markers derived
 * from cue points and data frames. An optional member stays empty when its chunk is absent or
 * could not be read, and findings record what was met along the way. Markers cut the data frames
 * into splices at their boundaries, and a Splice's label is an index into Inspection::labels.
 * InspectionLimits bounds the counts and the read sizes.
 */
#pragma once
// The report of one inspected RIFF/WAVE file: its chunks, format, data, cue
// points, labels, markers and splices, and what was found along the way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morphagene/inspect/findings.hpp"
#include "morphagene/inspect/fourcc.hpp"

namespace tessal_morphagene::inspect::report {

// The same bounds for every inspection.
struct InspectionLimits {
    std::uint32_t max_chunks = 1024;
    // Bodies declared larger than this are not read; a cue chunk declared at 2,000,000 bytes gives
    // ChunkTooLarge and no cue.
    std::uint32_t max_interpreted_size = 1'048'576;
    // Counted over the whole file, as are max_list_entries and max_labels.
    std::uint32_t max_cue_points = 4096;
    std::uint32_t max_list_entries = 4096;
    std::uint32_t max_labels = 4096;
    // Label text is cut at this many bytes, with no partial character kept after valid UTF-8.
    std::uint32_t max_label_bytes = 1024;
    // Findings past this count are dropped and summarised by a single FindingsDropped entry at the
    // end.
    std::uint32_t max_findings = 1024;
    // Chunks that are not read are previewed by at most this many bytes.
    std::uint32_t preview_bytes = 16;
    bool operator==(const InspectionLimits&) const = default;
};

struct RiffExtent {
    enum class Kind { Exact, Longer, Shorter };
    Kind kind = Kind::Exact;
    std::uint64_t amount = 0;  // Longer: extra bytes; Shorter: missing bytes
    bool operator==(const RiffExtent&) const = default;
};

struct TrailingChunks {
    std::uint64_t offset = 0;
    std::vector<FourCc> ids;
    bool operator==(const TrailingChunks&) const = default;
};

struct RiffHeader {
    FourCc form;
    std::uint32_t riff_size = 0;
    std::uint64_t declared_end = 0;
    std::uint64_t file_length = 0;
    RiffExtent extent;
    std::optional<TrailingChunks> trailing;
};

enum class PadByte { NotNeeded, Present, Missing };
enum class ChunkKind { Format, Fact, Data, Cue, List, Duplicate, Other };

struct ListEntry {
    std::uint64_t offset = 0;
    FourCc id;
    std::uint32_t size = 0;
    bool operator==(const ListEntry&) const = default;
};

struct ListChunk {
    FourCc list_type;
    std::vector<ListEntry> entries;
};

struct Chunk {
    // Equals the chunk's position in Inspection::chunks.
    std::uint32_t index = 0;
    FourCc id;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    // Bytes of the body actually in the file; never more than size.
    std::uint64_t present = 0;
    bool after_end = false;
    PadByte pad = PadByte::NotNeeded;
    ChunkKind kind = ChunkKind::Other;
    // Set only for a LIST whose body holds at least its list type.
    std::optional<ListChunk> list;
    std::optional<std::string> preview;
};

enum class FormatLayout { Plain16, Plain18, Extensible, OtherSize };
enum class SampleKind { Integer, Float, Other };

struct FormatExtension {
    std::uint16_t valid_bits = 0;
    std::uint32_t channel_mask = 0;
    std::string subformat;
    // Set only when the GUID carries the fixed tail after its leading code.
    std::optional<std::uint16_t> subformat_code;
};

struct WaveFormat {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    FormatLayout layout = FormatLayout::OtherSize;
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    // Empty for the 16-byte layout, and 0 for an 18-byte body with a zero size field.
    std::optional<std::uint16_t> extra_size;
    std::optional<FormatExtension> extension;
    SampleKind sample_kind = SampleKind::Other;
};

struct FactChunk {
    std::uint64_t offset = 0;
    // Empty when the body is shorter than its four-byte count.
    std::optional<std::uint32_t> frames;
};

struct CuePoint {
    std::uint32_t id = 0;
    std::uint32_t position = 0;
    FourCc chunk;
    std::uint32_t chunk_start = 0;
    std::uint32_t block_start = 0;
    std::uint32_t sample_offset = 0;
    bool operator==(const CuePoint&) const = default;
};

struct CueChunk {
    std::uint64_t offset = 0;
    // The count the chunk claims, which can exceed the points read.
    std::uint32_t declared = 0;
    std::vector<CuePoint> points;
    // False when fewer points were read than declared, or when the point limit was reached.
    bool complete = false;
};

enum class LabelEncoding { Ascii, Utf8, Latin1 };

struct Label {
    std::string text;  // UTF-8
    std::uint64_t offset = 0;
    // The list entry's identifier, such as "labl" or "note".
    FourCc chunk;
    std::uint32_t cue_id = 0;
    bool truncated = false;
    LabelEncoding encoding = LabelEncoding::Ascii;
};

struct DataChunk {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint64_t present = 0;
    // Empty without a usable format or when block_align is zero. For example, 10 bytes with
    // block_align 4 give 2 frames and 2 bytes left over.
    std::optional<std::uint64_t> frames;
    std::optional<std::uint64_t> remainder;
};

enum class MarkerConvention { FromZeroWithEnd, FromOne, Irregular, NoMarkers };

struct Splice {
    // Cue ids starting this splice; the splice from frame 0 has none.
    std::vector<std::uint32_t> ids;
    // An index into Inspection::labels, taken from the first id in ids that has a labl entry.
    std::optional<std::uint32_t> label;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Splice&) const = default;
};

struct Markers {
    std::uint64_t frames = 0;
    std::vector<std::uint32_t> at_zero;
    std::vector<std::uint32_t> at_end;
    std::vector<std::uint32_t> past_end;
    // Strictly increasing frames inside (0, frames); a point at frame 0, at the end or beyond the
    // end adds no boundary.
    std::vector<std::uint64_t> boundaries;
    std::vector<Splice> splices;
    // Equals splices.size().
    std::uint64_t splice_count = 0;
    std::optional<std::uint32_t> first_id;
    bool consecutive = true;
    bool complete = false;
    MarkerConvention convention = MarkerConvention::NoMarkers;
};

struct Inspection {
    RiffHeader riff;
    std::optional<WaveFormat> fmt;
    std::optional<FactChunk> fact;
    std::optional<DataChunk> data;
    std::optional<CueChunk> cue;
    std::vector<Label> labels;
    std::optional<Markers> markers;
    std::vector<Chunk> chunks;
    std::vector<findings::Finding> findings;
    InspectionLimits limits;
    bool complete = true;
};

}  // namespace tessal_morphagene::inspect::report
