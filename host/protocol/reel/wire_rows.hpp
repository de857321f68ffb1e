#pragma once
// The rows of the reel domain's three paged reads (splices, spans, sources)
// and `SpliceIds`, the bounded list of splices that four gestures carry.
#include "host/protocol/reel/wire.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::wire {

// The page limit that the paged reads' descriptions name.
inline constexpr std::uint32_t max_page = 128;

struct SpliceRow {
    std::uint32_t id = 0;
    text::Label label;
    std::uint32_t start = 0;
    std::uint32_t frames = 0;
    std::uint32_t spans = 0;
    std::uint32_t source = 0;  // 0 when its first span is silence
    bool operator==(const SpliceRow&) const = default;
};
using SpliceRows = std::vector<SpliceRow>;
void write(Writer& w, const SpliceRow& r);
void write(Writer& w, const SpliceRows& rows);
Json splice_rows_schema(Generator& gen);

namespace mapping_row {
struct MonoDuplicate {
    bool operator==(const MonoDuplicate&) const = default;
};
struct Stereo {
    bool operator==(const Stereo&) const = default;
};
struct ChannelPair {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    bool operator==(const ChannelPair&) const = default;
};
}  // namespace mapping_row
using MappingRow = std::variant<mapping_row::MonoDuplicate, mapping_row::Stereo, mapping_row::ChannelPair>;
void write(Writer& w, const MappingRow& m);

namespace span_row {
struct Source {
    std::uint32_t source = 0;
    std::uint32_t version = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t source_frames = 0;
    std::uint32_t rate = 0;
    MappingRow mapping = mapping_row::Stereo{};
    std::int32_t gain_hundredths_db = 0;
    std::uint32_t fade_in = 0;
    std::uint32_t fade_out = 0;
    bool operator==(const Source&) const = default;
};
struct Silence {
    std::uint32_t frames = 0;
    bool operator==(const Silence&) const = default;
};
}  // namespace span_row
using SpanRow = std::variant<span_row::Source, span_row::Silence>;
using SpanRows = std::vector<SpanRow>;
void write(Writer& w, const SpanRow& r);

namespace spans_outcome {
struct Listed {
    std::uint32_t total = 0;
    std::uint32_t start = 0;
    SpanRows rows;
    bool operator==(const Listed&) const = default;
};
struct UnknownSplice {
    bool operator==(const UnknownSplice&) const = default;
};
}  // namespace spans_outcome
using SpansOutcome = std::variant<spans_outcome::Listed, spans_outcome::UnknownSplice>;
void write(Writer& w, const SpansOutcome& o);
Json spans_outcome_schema(Generator& gen);

enum class SourceShape : std::uint8_t { hardware_compatible, editable, not_assessed };

struct SourceRow {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    text::Digest sha256;
    text::Label name;
    bool managed_audio = false;  // written only when true
    std::uint32_t frames = 0;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    SourceShape shape = SourceShape::not_assessed;
    bool out_of_range = false;
    std::int32_t dc_offset_ppm = 0;
    bool operator==(const SourceRow&) const = default;
};
using SourceRows = std::vector<SourceRow>;
void write(Writer& w, const SourceRow& r);
void write(Writer& w, const SourceRows& rows);
Json source_rows_schema(Generator& gen);

// A DC offset measured as a fraction of full scale, in millionths: rounded to
// the nearest integer with halves away from zero, limited to the signed
// 32-bit range; a value that is not a number gives 0.
std::int32_t dc_offset_ppm(double fraction);

// Splice identifiers as a gesture names them: at most 300, in the order sent;
// empty lists and repeats read (the reel domain judges them).
inline constexpr std::size_t max_splice_ids = 300;
using SpliceIds = std::vector<std::uint32_t>;
read::Read<SpliceIds> read_splice_ids(const read::Value& v);
Json splice_ids_schema(Generator& gen);

// A list of unsigned 32-bit numbers as a JSON array.
void write_numbers(Writer& w, const std::vector<std::uint32_t>& numbers);

}  // namespace tessal_host::protocol::reel::wire
