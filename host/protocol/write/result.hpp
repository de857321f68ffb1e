#pragma once
// `OperationResult`, the `write` domain's answer: one variant per operation,
// written `op` first and then its one member, and the eight branches the
// contract's result schema takes.
#include "host/protocol/write/wire.hpp"
#include "host/protocol/write/wire_jobs.hpp"
#include "host/protocol/write/wire_review.hpp"

#include <string>
#include <variant>

namespace tessal_host::protocol::write {

namespace result {
struct Prepare {
    wire::WriteStarted outcome;
    bool operator==(const Prepare&) const = default;
};
struct Job {
    wire_jobs::WriteState state;
    bool operator==(const Job&) const = default;
};
struct Lines {
    wire::LinesPage page;
    bool operator==(const Lines&) const = default;
};
struct Agree {
    wire::Agreed outcome;
    bool operator==(const Agree&) const = default;
};
struct Publish {
    wire::WriteStarted outcome;
    bool operator==(const Publish&) const = default;
};
struct Eject {
    wire::WriteStarted outcome;
    bool operator==(const Eject&) const = default;
};
struct Pending {
    wire_jobs::PendingStart outcome;
    bool operator==(const Pending&) const = default;
};
struct Resume {
    wire::WriteStarted outcome;
    bool operator==(const Resume&) const = default;
};
}  // namespace result

// In the order of the operations, whose names the results carry as `op`.
using OperationResult = std::variant<result::Prepare, result::Job, result::Lines, result::Agree, result::Publish,
                                     result::Eject, result::Pending, result::Resume>;

void write_result(wire::JsonWriter& w, const OperationResult& r);
// The result's compact JSON.
std::string encode(const OperationResult& r);

wire::Json result_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::write
