#pragma once
// `OperationResult`, the `settings` domain's answer: one variant per
// operation, written `op` first and then its members, and the five branches
// the contract's result schema takes.
#include "host/protocol/settings/wire_catalog.hpp"
#include "host/protocol/settings/wire_chord.hpp"
#include "host/protocol/settings/wire_open.hpp"
#include "host/protocol/settings/wire_preview.hpp"

#include <string>
#include <variant>
#include <vector>

namespace tessal_host::protocol::settings {

namespace result {
struct Catalog {
    text::Token firmware;
    std::vector<wire::GroupId> groups;       // at most 8
    std::vector<wire::KeyInfo> keys;         // at most 16
    std::vector<wire::BuiltinInfo> profiles; // at most 4
    bool operator==(const Catalog&) const = default;
};
struct Chord {
    ChordOutcome outcome;
    bool operator==(const Chord&) const = default;
};
struct Open {
    wire::OpenFile file;
    bool operator==(const Open&) const = default;
};
struct Preview {
    wire::Previewed preview;
    bool operator==(const Preview&) const = default;
};
struct ReadCard {
    wire::CardRead outcome;
    bool operator==(const ReadCard&) const = default;
};
}  // namespace result

// In the order of the operations, whose names the results carry as `op`.
using OperationResult = std::variant<result::Catalog, result::Chord, result::Open, result::Preview, result::ReadCard>;

void write(wire::Writer& w, const OperationResult& r);
// The result's compact JSON.
std::string encode(const OperationResult& r);

wire::Json result_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::settings
