#pragma once
// Suggested cuts: the frames `reel.suggested_cuts` carries, and its answer,
// a manual slicing request with the frames set aside and why.
#include "host/protocol/reel/wire_slice.hpp"
#include "reel/suggestions.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::wire_suggest {

using wire::Generator;
using wire::Json;
using wire::Writer;

// Source frames to cut at: at most 512, repeats and an empty list read.
inline constexpr std::size_t max_suggested_frames = 512;
using SuggestedFrames = std::vector<std::uint32_t>;
read::Read<SuggestedFrames> read_suggested_frames(const read::Value& v);
Json suggested_frames_schema(Generator& gen);

// In the order of the reel model's `SkipReason`.
enum class SetAsideReason : std::uint8_t {
    not_in_splice,
    at_splice_start,
    in_several_spans,
    renders_on_splice_edge,
    same_output_frame,
    first_sound,
};
SetAsideReason set_aside_reason(tessal_reel::SkipReason reason);

struct SetAsideRow {
    std::uint32_t frame = 0;
    SetAsideReason reason = SetAsideReason::not_in_splice;
    bool operator==(const SetAsideRow&) const = default;
};
inline constexpr std::size_t max_set_aside_rows = 512;
using SetAsideRows = std::vector<SetAsideRow>;

namespace suggested_cuts_refusal {
struct UnknownSource {
    bool operator==(const UnknownSource&) const = default;
};
struct Slicing {
    wire_slice::SliceRefusalWire reason;
    bool operator==(const Slicing&) const = default;
};
}  // namespace suggested_cuts_refusal
using SuggestedCutsRefusal = std::variant<suggested_cuts_refusal::UnknownSource, suggested_cuts_refusal::Slicing>;

namespace suggested_cuts_outcome {
struct Placed {
    wire_slice::SliceRequestWire request;
    SetAsideRows skipped;
    bool operator==(const Placed&) const = default;
};
struct NothingToCut {
    SetAsideRows skipped;
    bool operator==(const NothingToCut&) const = default;
};
struct Refused {
    SuggestedCutsRefusal reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace suggested_cuts_outcome
using SuggestedCutsOutcome = std::variant<suggested_cuts_outcome::Placed, suggested_cuts_outcome::NothingToCut,
                                          suggested_cuts_outcome::Refused>;
void write(Writer& w, const SuggestedCutsOutcome& o);
Json suggested_cuts_outcome_schema(Generator& gen);

}  // namespace tessal_host::protocol::reel::wire_suggest
