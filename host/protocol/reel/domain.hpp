#pragma once
// The process's one reel domain, and the one entry the frame's dispatch
// hands a decoded `reel` operation to.
#include "host/protocol/frames.hpp"
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/reel/result.hpp"

#include <expected>
#include <memory>

namespace tessal_host::protocol::reel {

// The reel domain of the process, made on first use and kept to its end.
const std::shared_ptr<ReelDomain>& REEL();

// Serves one operation: its result, or a refusal of the frame's.
std::expected<OperationResult, Refusal> serve(Operation operation);

}  // namespace tessal_host::protocol::reel
