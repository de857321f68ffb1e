#pragma once
// Which revision of the one open reel a request or an answer is about, and
// what that revision is: `RevisionRef`, `ReelSummary`, `AuditionState`.
// The rows, peaks and gesture outcomes of the reel domain's answers live in
// the wire_* headers beside this one, in the same namespace.
#include "host/protocol/common/numbers.hpp"
#include "host/protocol/common/read.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

namespace tessal_host::protocol::reel {
// The reel's readers name the shared strict readers `read`.
namespace read = common::read;
}  // namespace tessal_host::protocol::reel

namespace tessal_host::protocol::reel::wire {

using tessal_platform::json::Writer;
using schema::Generator;
using schema::Json;

using common::cap32;

// The reel session, and the reel and revision identifiers of its current
// revision, each capped to 32 bits. Equal when all three are equal.
struct RevisionRef {
    std::uint32_t session = 0;
    std::uint32_t reel = 0;
    std::uint32_t revision = 0;
    bool operator==(const RevisionRef&) const = default;
};
// An object of exactly `session`, `reel` and `revision`, each an unsigned
// 32-bit integer, in any order.
read::Read<RevisionRef> read_revision_ref(const read::Value& v);
void write(Writer& w, const RevisionRef& r);
Json revision_ref_schema(Generator& gen);

namespace audition_state {
struct Staged {
    text::Digest plan_digest;
    text::Digest audio_digest;
    bool operator==(const Staged&) const = default;
};
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct OverLimit {
    bool operator==(const OverLimit&) const = default;
};
}  // namespace audition_state
using AuditionState = std::variant<audition_state::Staged, audition_state::Empty, audition_state::OverLimit>;
void write(Writer& w, const AuditionState& s);
Json audition_state_schema(Generator& gen);

struct ReelSummary {
    RevisionRef at;
    std::uint32_t splices = 0;
    std::uint32_t frames = 0;
    AuditionState audition = audition_state::Empty{};
    std::uint32_t undo = 0;
    std::uint32_t redo = 0;
    std::uint32_t max_splices = 0;
    std::uint32_t max_frames = 0;
    std::uint32_t sources = 0;
    bool operator==(const ReelSummary&) const = default;
};
void write(Writer& w, const ReelSummary& s);
Json reel_summary_schema(Generator& gen);

}  // namespace tessal_host::protocol::reel::wire
