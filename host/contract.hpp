#pragma once
// The published contract: limits, protocol number and the JSON Schemas of every
// frame and operation. The client refuses a host whose digest differs.
#include "host/text.hpp"
#include "platform/json.hpp"

namespace tessal_host::contract {

tessal_platform::json::Value bundle();
// SHA-256 of the bundle's canonical text (compact, members sorted by bytes).
text::Digest digest_of(const tessal_platform::json::Value& bundle);

}  // namespace tessal_host::contract
