#pragma once
// The published contract: limits, protocol number and the JSON Schemas of every
// frame and operation. The client refuses a host whose digest differs.
#include "host/text.hpp"
#include "platform/json.hpp"

#include <string_view>

namespace tessal_host::contract {

tessal_platform::json::Value bundle();
// SHA-256 of the bundle's canonical text (compact, members sorted by bytes).
text::Digest digest_of(const tessal_platform::json::Value& bundle);

// The canonical text of `bundle()` and its digest (64 hex digits), made at build
// time by running the same code (tessal-contract-gen). They are defined in the
// generated source that the host program is linked with, not in this library:
// the process serves these bytes instead of building the schemas at each start.
std::string_view built_in_text();
std::string_view built_in_digest();

}  // namespace tessal_host::contract
