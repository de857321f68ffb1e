#pragma once
// `Gesture`, the one edit a `reel.gesture` request asks for, and `Edge`, the
// edge of a span a trim moves or of splices a fade is on: their readers and
// schemas. The readers check the shape only; the reel domain judges values.
#include "host/protocol/reel/wire_rows.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::reel {

enum class Edge : std::uint8_t { start, end };

namespace gesture {
struct Split {
    std::uint32_t at = 0;
    bool operator==(const Split&) const = default;
};
struct RemoveBoundary {
    std::uint32_t first = 0;
    bool operator==(const RemoveBoundary&) const = default;
};
struct MoveBoundary {
    std::uint32_t first = 0;
    std::uint32_t to = 0;
    bool operator==(const MoveBoundary&) const = default;
};
struct RemoveAudio {
    wire::SpliceIds splices;
    bool operator==(const RemoveAudio&) const = default;
};
struct Duplicate {
    std::uint32_t splice = 0;
    bool operator==(const Duplicate&) const = default;
};
struct Move {
    std::uint32_t splice = 0;
    std::uint32_t to = 0;
    bool operator==(const Move&) const = default;
};
struct Rename {
    std::uint32_t splice = 0;
    text::Label label;
    bool operator==(const Rename&) const = default;
};
struct Trim {
    std::uint32_t splice = 0;
    std::uint32_t span = 0;
    Edge edge = Edge::start;
    std::uint32_t to = 0;
    bool operator==(const Trim&) const = default;
};
struct InsertSilence {
    std::uint32_t index = 0;
    std::uint32_t frames = 0;
    bool operator==(const InsertSilence&) const = default;
};
struct Gain {
    wire::SpliceIds splices;
    std::int32_t hundredths_db = 0;
    bool operator==(const Gain&) const = default;
};
struct Normalise {
    wire::SpliceIds splices;
    std::int32_t peak_hundredths_db = 0;
    bool operator==(const Normalise&) const = default;
};
struct Fade {
    wire::SpliceIds splices;
    Edge edge = Edge::start;
    std::uint32_t frames = 0;
    bool operator==(const Fade&) const = default;
};
}  // namespace gesture

// The twelve kinds in published order: a kind's index is its position here.
using Gesture = std::variant<gesture::Split, gesture::RemoveBoundary, gesture::MoveBoundary, gesture::RemoveAudio,
                             gesture::Duplicate, gesture::Move, gesture::Rename, gesture::Trim,
                             gesture::InsertSilence, gesture::Gain, gesture::Normalise, gesture::Fade>;
inline constexpr std::array<std::string_view, 12> gesture_names = {
    "split", "remove_boundary", "move_boundary", "remove_audio", "duplicate", "move",
    "rename", "trim", "insert_silence", "gain", "normalise", "fade",
};

// An object tagged by `gesture` (the kind's name, or its index 0 to 11) with
// exactly the kind's members, or an array of the tag and the members' values
// in order.
read::Read<Gesture> read_gesture(const read::Value& v);
// "start" or "end", or an object of one member so named whose value is null
// or an empty object.
read::Read<Edge> read_edge(const read::Value& v);

schema::Json gesture_schema(schema::Generator& gen);
schema::Json edge_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::reel
