#pragma once
// The `audition` domain's seven operations: the decoded values, their strict
// reader and the schema the contract publishes.
#include "host/protocol/common/read.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::audition {

// Which stored version of a returned reel to play.
enum class ReturnSide : std::uint8_t { before = 0, after = 1 };

namespace op {
struct Open {
    std::uint32_t reel = 0;
    std::uint32_t revision = 0;
    text::Digest plan_digest;
    bool operator==(const Open&) const = default;
};
struct OpenSplice {
    reel::wire::RevisionRef at;
    std::uint32_t splice = 0;
    bool operator==(const OpenSplice&) const = default;
};
struct OpenReturn {
    text::Digest before;
    text::Digest after;
    std::uint32_t index = 0;
    ReturnSide side = ReturnSide::before;
    bool operator==(const OpenReturn&) const = default;
};
struct Status {
    std::uint32_t session = 0;
    bool operator==(const Status&) const = default;
};
struct Close {
    std::uint32_t session = 0;
    bool operator==(const Close&) const = default;
};
struct Reset {
    bool operator==(const Reset&) const = default;
};
struct Usage {
    bool operator==(const Usage&) const = default;
};
}  // namespace op

using Operation = std::variant<op::Open, op::OpenSplice, op::OpenReturn, op::Status, op::Close, op::Reset, op::Usage>;
inline constexpr std::array<std::string_view, 7> operation_names = {
    "audition.open",  "audition.open_splice", "audition.open_return", "audition.status",
    "audition.close", "audition.reset",       "audition.usage",
};

// An object tagged by `op` (anywhere among its members) with exactly the
// named operation's members.
common::read::Read<Operation> read_operation(const common::read::Value& v);

schema::Json return_side_schema(schema::Generator& gen);
// The domain's union of the seven operations; the contract takes its branches.
schema::Json operation_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::audition
