#pragma once
// The `settings` domain's five operations and where a chord conversion starts
// from: the decoded values, their strict readers and the schemas.
#include "host/protocol/settings/profile.hpp"
#include "host/protocol/settings/wire.hpp"
#include "host/text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::settings {

// What a chord conversion starts from, named by the chord editor's field the
// musician changed (tag `entry`).
namespace chord_from {
struct Ratio {
    wire::ValueText text;  // as typed; the handler reads it as a number
    bool operator==(const Ratio&) const = default;
};
struct Semitones {
    std::int32_t semitones = 0;  // any 32-bit count; the handler judges -48 to 48
    wire::Direction direction = wire::Direction::forward;
    bool operator==(const Semitones&) const = default;
};
struct Direction {
    wire::Ratio ratio;
    wire::Direction direction = wire::Direction::forward;
    bool operator==(const Direction&) const = default;
};
}  // namespace chord_from
using ChordFrom = std::variant<chord_from::Ratio, chord_from::Semitones, chord_from::Direction>;

namespace op {
struct Catalog {
    bool operator==(const Catalog&) const = default;
};
struct Chord {
    ChordFrom from;
    bool operator==(const Chord&) const = default;
};
struct Open {
    std::optional<text::Digest> volume;
    bool operator==(const Open&) const = default;
};
struct Preview {
    text::Digest sha256;
    Profile profile;
    std::optional<text::Digest> volume;
    bool operator==(const Preview&) const = default;
};
struct ReadCard {
    text::Digest volume;
    bool operator==(const ReadCard&) const = default;
};
}  // namespace op

using Operation = std::variant<op::Catalog, op::Chord, op::Open, op::Preview, op::ReadCard>;
inline constexpr std::array<std::string_view, 5> operation_names = {
    "settings.catalog", "settings.chord", "settings.open", "settings.preview", "settings.read_card",
};

// An object tagged by `op` (anywhere among its members) with exactly the
// named operation's members; only `volume` of open and preview may be left out.
wire::Read<Operation> read_operation(const wire::Value& v);
wire::Read<ChordFrom> read_chord_from(const wire::Value& v);

wire::Json chord_from_schema(wire::Generator& gen);
// The domain's union of the five operations; the contract takes its branches.
wire::Json operation_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::settings
