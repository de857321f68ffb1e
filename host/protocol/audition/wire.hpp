#pragma once
// Wire types of the `audition` domain that other domains' answers carry too:
// `OverCause`, what created a sample above full scale.
#include "host/schema.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>

namespace tessal_host::protocol::audition::wire {

enum class OverCause : std::uint8_t { gain, conversion };

// Writes the member `cause` of the enclosing object.
void write_cause(tessal_platform::json::Writer& w, OverCause cause);
schema::Json over_cause_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::audition::wire
