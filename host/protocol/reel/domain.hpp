#pragma once
// The reel domain's one entry for a decoded operation.
#include "host/protocol/frames.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/reel/result.hpp"

#include <expected>

namespace tessal_host::protocol::reel {

// Serves one operation: its result, or a refusal of the frame's. Until the
// reel session is built every operation answers `unavailable`.
std::expected<OperationResult, Refusal> serve(Operation operation);

}  // namespace tessal_host::protocol::reel
