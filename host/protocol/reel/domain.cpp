#include "host/protocol/reel/domain.hpp"

namespace tessal_host::protocol::reel {

std::expected<OperationResult, Refusal> serve(Operation) { return std::unexpected(Refusal{Unavailable{}}); }

}  // namespace tessal_host::protocol::reel
