#pragma once
// The `return` domain's one entry: each of its ten operations routed, with
// the checks that come before its work.
#include "host/protocol/frames.hpp"
#include "host/protocol/returns/wire.hpp"

#include <expected>

namespace tessal_host::protocol::returns {

std::expected<wire::OperationResult, Refusal> dispatch(wire::Operation operation);

}  // namespace tessal_host::protocol::returns
