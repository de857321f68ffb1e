#pragma once
// The `card` domain's six operations: the decoded `Operation`, its strict
// reader and the domain's operation schema.
#include "host/protocol/card/contents.hpp"
#include "host/protocol/reel/wire.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::card {

namespace op {
struct Contents {
    text::Digest volume;
    bool operator==(const Contents&) const = default;
};
struct Organize {
    text::Digest volume;
    contents::CardReel reel;
    bool operator==(const Organize&) const = default;
};
struct ContentsCancel {
    std::uint32_t job = 0;
    bool operator==(const ContentsCancel&) const = default;
};
struct ContentsStatus {
    std::uint32_t job = 0;
    bool operator==(const ContentsStatus&) const = default;
};
struct OpenCopy {
    text::Digest volume;
    std::uint8_t slot = 0;  // any u8: the route checks 1 to 32
    text::Label name;
    text::Digest version;
    reel::wire::RevisionRef at;
    bool operator==(const OpenCopy&) const = default;
};
struct Volumes {
    bool operator==(const Volumes&) const = default;
};
}  // namespace op

// In declaration order, which is the order of the schema's branches.
using Operation = std::variant<op::Contents, op::Organize, op::ContentsCancel, op::ContentsStatus, op::OpenCopy,
                               op::Volumes>;
inline constexpr std::array<std::string_view, 6> operation_names = {
    "card.contents", "card.organize", "card.contents_cancel", "card.contents_status", "card.open_copy", "card.volumes",
};

// An object tagged by `op` (anywhere among its members) with exactly the
// named operation's members.
common::read::Read<Operation> read_operation(const common::read::Value& v);

schema::Json operation_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::card
