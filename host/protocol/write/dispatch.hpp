#pragma once
// Serves the eight `write` operations on the main thread: checks what can be
// checked at once, then starts a write job, or works on a held plan.
#include "host/protocol/frames.hpp"
#include "host/protocol/write/operation.hpp"
#include "host/protocol/write/result.hpp"

#include <expected>

namespace tessal_host::protocol::write {

// The operation's result, or the refusals `stale_revision` and
// `invalid_operation` (a `write.lines` count out of range).
std::expected<OperationResult, Refusal> dispatch(Operation operation);

}  // namespace tessal_host::protocol::write
