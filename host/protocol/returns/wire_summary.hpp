/*
 * Declares the value types that the capture and snapshot writers serialise, along with those
 * writers and the schema builders. Each variant alternative is a small struct with defaulted
 * equality, so whole answers can be compared in tests. The writers and schema functions come in
 * pairs, one per type, and each pair must agree on tags and member order.
 */
#pragma once
// The capture and snapshot answers of the `return` domain: what starting a
// capture answered, how a capture job is going, one stored snapshot as the
// window sees it, and whether the host's write records were consulted.
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <variant>

namespace tessal_host::protocol::returns::wire {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;

// Defaulted equality compares all seven members, including the display-only timestamp.
struct SnapshotSummary {
    text::Digest id;
    text::Digest card;
    text::Digest content_group;
    text::Detail label = text::Detail::lossy("");
    // Whole seconds since the Unix epoch, held in 32 bits; the schema says it is for display only.
    std::uint32_t taken_at_unix_s = 0;
    bool complete = false;
    std::uint32_t files = 0;
    bool operator==(const SnapshotSummary&) const = default;
};

namespace capture_start {
struct Started {
    // The job number that return.status and return.capture_cancel take; the reader accepts values
    // up to 4294967295.
    std::uint32_t job = 0;
    bool operator==(const Started&) const = default;
};
struct NoSuchCard {
    bool operator==(const NoSuchCard&) const = default;
};
struct Busy {
    bool operator==(const Busy&) const = default;
};
}  // namespace capture_start
using CaptureStart = std::variant<capture_start::Started, capture_start::NoSuchCard, capture_start::Busy>;

namespace capture_state {
struct Working {
    bool operator==(const Working&) const = default;
};
struct Captured {
    SnapshotSummary snapshot;
    bool operator==(const Captured&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Refused {
    // Text meant for the musician; it is written as the "explanation" member of a "refused"
    // status.
    text::Detail explanation = text::Detail::lossy("");
    bool operator==(const Refused&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace capture_state
using CaptureState = std::variant<capture_state::Working, capture_state::Captured, capture_state::Cancelled,
                                  capture_state::Refused, capture_state::Unknown>;

// The writer maps these values by name, not by position. Any value other than the first two is
// written as "partial".
enum class TessalRecord : std::uint8_t { unavailable, consulted, partial };

void write(Writer& w, const SnapshotSummary& s);
void write(Writer& w, const CaptureStart& s);
void write(Writer& w, const CaptureState& s);
// Taken by value and written as a bare string with no key.
void write(Writer& w, TessalRecord r);

// Each builder registers or refers to a named definition through the generator, so nested schemas
// can reuse it.
Json snapshot_summary_schema(Generator& gen);
Json capture_start_schema(Generator& gen);
Json capture_state_schema(Generator& gen);
Json tessal_record_schema(Generator& gen);

}  // namespace tessal_host::protocol::returns::wire
