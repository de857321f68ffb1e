#pragma once
// The `write` domain's eight requests: prepare a plan, follow a job, page the
// plan's review lines, agree to replacements, publish, eject, and list and
// continue the writes that did not end written. Their strict reader and the
// schema the contract publishes.
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/settings/profile.hpp"
#include "host/protocol/write/wire.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::write {

namespace op {
struct Prepare {
    text::Digest volume;
    reel::wire::RevisionRef reel;
    std::uint8_t slot = 0;  // the write domain judges 1 to 32
    settings::Profile settings;
    bool operator==(const Prepare&) const = default;
};
struct Job {
    std::uint32_t job = 0;
    bool operator==(const Job&) const = default;
};
struct Lines {
    text::Digest plan;
    std::uint32_t start = 0;
    std::uint32_t count = 0;  // the write domain judges 1 to 128
    bool operator==(const Lines&) const = default;
};
struct Agree {
    text::Digest plan;
    wire::Slots slots;
    bool operator==(const Agree&) const = default;
};
struct Publish {
    text::Digest plan;
    reel::wire::RevisionRef reel;
    std::uint8_t slot = 0;
    settings::Profile settings;
    bool operator==(const Publish&) const = default;
};
struct Eject {
    text::Digest plan;
    bool operator==(const Eject&) const = default;
};
struct Pending {
    text::Digest volume;
    bool operator==(const Pending&) const = default;
};
struct Resume {
    text::Digest plan;
    bool operator==(const Resume&) const = default;
};
}  // namespace op

using Operation = std::variant<op::Prepare, op::Job, op::Lines, op::Agree, op::Publish, op::Eject, op::Pending,
                               op::Resume>;
inline constexpr std::array<std::string_view, 8> operation_names = {
    "write.prepare", "write.job",   "write.lines",   "write.agree",
    "write.publish", "write.eject", "write.pending", "write.resume",
};

// An object with `op` anywhere among its members and exactly the named
// operation's members, each read as soon as its name is met; an unknown
// member, a bad value or (after the last member) a missing one refuses it
// with the reader's words. Those words stay in the host: the frame answers
// every refused request with its one text.
wire::Read<Operation> read_operation(const wire::Value& v);

// The domain's eight requests; the contract takes its branches.
wire::Json operation_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::write
