#pragma once
// The card domain's one entry for a decoded operation.
#include "host/protocol/card/operation.hpp"
#include "host/protocol/card/result.hpp"
#include "host/protocol/frames.hpp"

#include <expected>

namespace tessal_host::protocol::card {

// Serves one operation: `card.volumes` lists the volumes folder; the reading
// of a card's reels runs as a job of the "card-contents" registry; a
// `card.open_copy` that passes its checks starts the reel domain's copy of
// that card reel.
std::expected<OperationResult, Refusal> serve(Operation operation);

}  // namespace tessal_host::protocol::card
