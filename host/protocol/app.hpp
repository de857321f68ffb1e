#pragma once
// The `app` domain: what the running host is.
#include "host/protocol/frames.hpp"
#include "host/schema.hpp"
#include "platform/json.hpp"

#include <expected>
#include <optional>

namespace tessal_host::protocol::app {

struct Version {};
using Operation = Version;  // the domain's one operation, "app.version"

// Accepts exactly {"op":"app.version"}.
std::optional<Operation> read(const tessal_platform::json::Value& v);

// The answer to "app.version", or `unavailable` when the stamped commit is not
// a commit.
std::expected<Ordered, Refusal> version();

schema::Json operation_schema(schema::Generator& gen);
schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::app
