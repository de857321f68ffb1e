#pragma once
// The `cardset` domain's seven requests: list the project's reels and sets,
// make and change a set, plan a set's revision on a card, and start, follow
// and cancel an export. Their strict reader and the schema the contract
// publishes.
#include "host/protocol/cardset/wire.hpp"

#include <array>
#include <optional>
#include <variant>

namespace tessal_host::protocol::cardset {

namespace op {
struct Open { bool operator==(const Open&) const = default; };
struct Create {
    wire::SetName name;
    bool fill = false;
    bool operator==(const Create&) const = default;
};
struct Edit {
    wire::SetId set;
    std::uint32_t revision = 0;
    wire::SetEdit edit;
    bool operator==(const Edit&) const = default;
};
struct Plan {
    wire::SetId set;
    std::uint32_t revision = 0;
    wire::CardChoice card;
    bool operator==(const Plan&) const = default;
};
struct Export {
    wire::SetId set;
    std::uint32_t revision = 0;
    std::optional<text::HostPath> destination;
    wire::CardChoice card;
    bool operator==(const Export&) const = default;
};
struct ExportStatus { std::uint32_t job = 0; bool operator==(const ExportStatus&) const = default; };
struct ExportCancel { std::uint32_t job = 0; bool operator==(const ExportCancel&) const = default; };
}  // namespace op

using Operation = std::variant<op::Open, op::Create, op::Edit, op::Plan, op::Export, op::ExportStatus, op::ExportCancel>;
inline constexpr std::array<std::string_view, 7> operation_names = {
    "cardset.open",   "cardset.create",   "cardset.edit",   "cardset.plan",
    "cardset.export", "cardset.progress", "cardset.cancel",
};

// Refuses with the first fault it meets; the words stay in the host (the
// frame answers every refused request with its one text).
wire::Read<Operation> read_operation(const wire::Value& v);

// The seven branches; the contract takes them into its root union.
wire::Json operation_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::cardset
