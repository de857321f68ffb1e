#pragma once
// The slicing wire: the request of `reel.slice_preview` (also the request that
// `reel.suggested_cuts` places), its positions, regions and exact fractions,
// and the preview's answer with its rows and its 18 refusal codes.
#include "host/protocol/reel/wire.hpp"
#include "reel/slicing/preview.hpp"
#include "reel/slicing/refusal.hpp"

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::wire_slice {

using wire::Generator;
using wire::Json;
using wire::Writer;

// `numerator` ÷ `denominator`, exactly as read: 0 ÷ 0 reads.
struct FractionWire {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    bool operator==(const FractionWire&) const = default;
};

namespace position_wire {
struct OutputFrame {
    std::uint32_t frame = 0;
    bool operator==(const OutputFrame&) const = default;
};
struct Seconds {
    FractionWire seconds;
    bool operator==(const Seconds&) const = default;
};
struct SourceFrame {
    std::uint32_t splice = 0;
    std::uint32_t span = 0;
    std::uint32_t frame = 0;
    bool operator==(const SourceFrame&) const = default;
};
}  // namespace position_wire
using PositionWire = std::variant<position_wire::OutputFrame, position_wire::Seconds, position_wire::SourceFrame>;

namespace region_wire {
struct Splices {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const Splices&) const = default;
};
struct Frames {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const Frames&) const = default;
};
}  // namespace region_wire
using RegionWire = std::variant<region_wire::Splices, region_wire::Frames>;

enum class Direction : std::uint8_t { after, before };
struct OffsetWire {
    Direction direction = Direction::after;
    FractionWire seconds;
    bool operator==(const OffsetWire&) const = default;
};

inline constexpr std::size_t max_positions = 300;
using Positions = std::vector<PositionWire>;

namespace slice_request {
struct Manual {
    Positions positions;
    bool operator==(const Manual&) const = default;
};
struct Equal {
    RegionWire region;
    std::uint32_t parts = 0;
    bool operator==(const Equal&) const = default;
};
struct FixedDuration {
    RegionWire region;
    FractionWire seconds;
    bool operator==(const FixedDuration&) const = default;
};
struct Tempo {
    RegionWire region;
    FractionWire bpm;
    FractionWire beats_per_slice;
    OffsetWire offset;
    bool operator==(const Tempo&) const = default;
};
}  // namespace slice_request
using SliceRequestWire =
    std::variant<slice_request::Manual, slice_request::Equal, slice_request::FixedDuration, slice_request::Tempo>;

// Readers: the JSON shape and the 300 positions, nothing else.
read::Read<SliceRequestWire> read_slice_request(const read::Value& v);
read::Read<Positions> read_positions(const read::Value& v);
read::Read<PositionWire> read_position(const read::Value& v);
read::Read<RegionWire> read_region(const read::Value& v);
read::Read<FractionWire> read_fraction(const read::Value& v);
read::Read<OffsetWire> read_offset(const read::Value& v);

void write(Writer& w, const FractionWire& f);
void write(Writer& w, const PositionWire& p);
void write(Writer& w, const RegionWire& r);
void write(Writer& w, const OffsetWire& o);
void write(Writer& w, const SliceRequestWire& r);

Json slice_request_schema(Generator& gen);

// ---- the preview's answer ----

namespace source_frame_row {
struct None {
    bool operator==(const None&) const = default;
};
struct Source {
    std::uint32_t version = 0;
    std::uint32_t frame = 0;
    bool operator==(const Source&) const = default;
};
}  // namespace source_frame_row
using SourceFrameRow = std::variant<source_frame_row::None, source_frame_row::Source>;

struct BoundaryRow {
    std::uint32_t requested = 0;
    std::uint32_t placed = 0;
    std::int32_t moved_by = 0;
    bool is_new = false;  // the member `new`
    SourceFrameRow source;
    bool operator==(const BoundaryRow&) const = default;
};
inline constexpr std::size_t max_boundary_rows = 512;
using BoundaryRows = std::vector<BoundaryRow>;

struct CapacityRow {
    std::uint32_t splices_before = 0;
    std::uint32_t splices_after = 0;
    std::uint32_t max_splices = 0;
    std::uint32_t frames = 0;
    std::uint32_t max_frames = 0;
    bool over_frame_limit = false;
    bool operator==(const CapacityRow&) const = default;
};

enum class SliceCode : std::uint8_t {
    empty_reel,
    unknown_splice,
    region_order,
    region_outside_reel,
    no_positions,
    position_outside_reel,
    bad_source_position,
    too_few_parts,
    region_too_short,
    invalid_number,
    step_shorter_than_a_frame,
    boundaries_collide,
    cannot_place,
    nothing_new,
    too_many_splices,
    too_precise,
    too_many_to_list,
    other,
};
// A code and its numbers in written order; numbers past its members are 0.
struct SliceRefusalWire {
    SliceCode code = SliceCode::other;
    std::array<std::uint32_t, 3> numbers{};
    bool operator==(const SliceRefusalWire&) const = default;
};
void write(Writer& w, const SliceRefusalWire& r);
Json slice_refusal_schema(Generator& gen);

namespace preview_outcome {
struct Previewed {
    std::uint32_t preview = 0;
    BoundaryRows boundaries;
    CapacityRow capacity;
    bool operator==(const Previewed&) const = default;
};
struct Refused {
    SliceRefusalWire reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace preview_outcome
using PreviewOutcome = std::variant<preview_outcome::Previewed, preview_outcome::Refused>;
void write(Writer& w, const PreviewOutcome& o);
Json preview_outcome_schema(Generator& gen);

// `placed` − `requested` as a signed number; a difference past the signed
// 32-bit range is limited to that range on its own side.
std::int32_t moved_by(std::uint64_t requested, std::uint64_t placed);
// The row of one boundary of the model's preview, numbers capped to 32 bits.
BoundaryRow boundary_row(const tessal_reel::SliceBoundary& b);
// The counts of a preview once applied; over the frame limit is judged before capping.
CapacityRow capacity_row(const tessal_reel::SlicePreview& p);
// The wire code of the model's refusal of the same name; the model's own
// faults, a stale preview and carried refusals are `other`.
SliceRefusalWire slice_refusal(const tessal_reel::SliceRefusal& r);

}  // namespace tessal_host::protocol::reel::wire_slice
