#pragma once
// What one step of the reel did: `GestureOutcome`, with the splices it
// created and the 30 refusal codes, and how the reel model's refusals become
// those codes.
#include "host/protocol/reel/wire.hpp"
#include "reel/error.hpp"
#include "reel/slicing/refusal.hpp"

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::wire {

// The codes in their published order.
enum class GestureCode : std::uint8_t {
    unknown_splice,
    index_out_of_range,
    no_following_splice,
    span_out_of_range,
    trim_mismatch,
    trim_outside_source,
    invalid_label,
    zero_length_run,
    fades_exceed_run,
    zero_length_splice,
    no_change,
    nothing_to_undo,
    nothing_to_redo,
    recovery_pending,
    too_long,
    ids_exhausted,
    history_diverged,
    position_outside_reel,
    already_a_boundary,
    cannot_place,
    too_many_splices,
    stale_preview,
    no_source_audio,
    gain_out_of_range,
    fade_too_short,
    peak_out_of_range,
    silent,
    source_unavailable,
    card_busy,
    other,
};

// A code and its numbers, in the order its members are written (for
// `span_out_of_range`: splice, span, len); numbers past a code's members are 0.
struct GestureRefusal {
    GestureCode code = GestureCode::other;
    std::array<std::uint32_t, 3> numbers{};
    bool operator==(const GestureRefusal&) const = default;
};
void write(Writer& w, const GestureRefusal& r);

// Identifiers of the splices one step created, in reel order, at most 300.
inline constexpr std::size_t max_created_ids = 300;
using CreatedIds = std::vector<std::uint32_t>;
// Each identifier capped to 32 bits; a step that created more than 300
// splices answers an empty list.
CreatedIds created_ids(const std::vector<std::uint64_t>& in_reel_order);

namespace gesture_outcome {
struct Applied {
    ReelSummary reel;
    CreatedIds created;
    bool operator==(const Applied&) const = default;
};
struct Refused {
    GestureRefusal reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace gesture_outcome
using GestureOutcome = std::variant<gesture_outcome::Applied, gesture_outcome::Refused>;
void write(Writer& w, const GestureOutcome& o);
Json gesture_outcome_schema(Generator& gen);
Json gesture_refusal_schema(Generator& gen);

// The code of an edit, undo or redo that the reel model refused.
GestureRefusal gesture_refusal(const tessal_reel::EditRefusal& refusal);
// The code of a split whose one position the slicing engine refused; `frame`
// is the split's output frame (an empty reel names it).
GestureRefusal split_refusal(const tessal_reel::SliceRefusal& refusal, std::uint32_t frame);
// The code of a held preview that the slicing engine refused to apply.
GestureRefusal slice_apply_refusal(const tessal_reel::SliceRefusal& refusal);

}  // namespace tessal_host::protocol::reel::wire
