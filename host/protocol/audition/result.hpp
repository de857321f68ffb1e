/*
 * Declares the reply values of the audition operations and how they are written out. Each
 * operation's result is one alternative of OperationResult. The three opens carry an OpenOutcome,
 * which is either a session number or a refusal reason. Status carries a SessionState: its Ready
 * holds the AuditionEntry that the session workers build, and its Failed holds one RenderFailure.
 * encode turns any result into compact JSON, and result_schema publishes the matching schema.
 */
#pragma once
// The `audition` domain's answers: open outcomes, session states with their
// verified entry or render failure, and the cache's usage; their writer and
// the schemas the contract publishes.
#include "host/protocol/audition/wire.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessal_host::protocol::audition {

// Why an open started nothing.
enum class OpenRefusal : std::uint8_t {
    unknown_revision,
    revision_mismatch,
    too_many_sessions,
    cache_unavailable,
    invalid_plan,
    unknown_splice,
    splice_too_long,
    splice_fades_too_long,
    splice_rounds_to_zero,
    unplayable_splice,
    return_audio_unavailable,
};

namespace open_outcome {
struct Opened {
    std::uint32_t session = 0;
    bool operator==(const Opened&) const = default;
};
struct Refused {
    OpenRefusal reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace open_outcome
using OpenOutcome = std::variant<open_outcome::Opened, open_outcome::Refused>;

// wire_entry maps the cache's own origin to rendered when the cache rendered the entry, and to
// cached for any other origin.
enum class Origin : std::uint8_t { rendered, cached };

struct EntrySplice {
    std::uint32_t id = 0;
    std::uint32_t start = 0;
    std::uint32_t frames = 0;
    bool operator==(const EntrySplice&) const = default;
};

// Only wire_entry builds this. It returns none unless all three digests pass the cache layout's
// key test and every count fits 32 bits. A returned-audio render carries reel 0 and revision 0.
struct AuditionEntry {
    std::uint32_t reel = 0;
    std::uint32_t revision = 0;
    text::Digest plan_digest;
    text::Digest audio_digest;
    text::Digest file_sha256;
    std::uint32_t file_bytes = 0;
    std::uint32_t frames = 0;
    bool converted = false;
    Origin origin = Origin::rendered;
    std::vector<EntrySplice> splices;
    bool operator==(const AuditionEntry&) const = default;
};

namespace failure {
struct SourceUnavailable {
    bool operator==(const SourceUnavailable&) const = default;
};
struct SourceChanged {
    bool operator==(const SourceChanged&) const = default;
};
// frame is the render error's frame passed through cap32.
struct SampleOverflow {
    std::uint32_t frame = 0;
    bool operator==(const SampleOverflow&) const = default;
};
// failure_of fills frame, channel (clamped to 255) and cause, and leaves splice and
// over_hundredths_db at 0. prepare_into then overwrites those two from over_advice for the failing
// frame.
struct NewOver {
    std::uint32_t frame = 0;
    std::uint8_t channel = 0;
    wire::OverCause cause = wire::OverCause::gain;
    std::uint32_t splice = 0;
    std::uint32_t over_hundredths_db = 0;
    bool operator==(const NewOver&) const = default;
};
struct TooLarge {
    bool operator==(const TooLarge&) const = default;
};
struct CacheUnavailable {
    bool operator==(const CacheUnavailable&) const = default;
};
struct InvalidPlan {
    bool operator==(const InvalidPlan&) const = default;
};
// Set when the card act for the revision's source paths reports Busy, before any source is read.
struct CardBusy {
    bool operator==(const CardBusy&) const = default;
};
}  // namespace failure
using RenderFailure = std::variant<failure::SourceUnavailable, failure::SourceChanged, failure::SampleOverflow,
                                   failure::NewOver, failure::TooLarge, failure::CacheUnavailable,
                                   failure::InvalidPlan, failure::CardBusy>;

namespace session_state {
struct Rendering {
    bool operator==(const Rendering&) const = default;
};
// Carries the entry only. The worker's ready state also holds a cache pin, which Job::report drops
// when it copies the entry here.
struct Ready {
    AuditionEntry entry;
    bool operator==(const Ready&) const = default;
};
struct Failed {
    RenderFailure failure;
    bool operator==(const Failed&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace session_state
using SessionState =
    std::variant<session_state::Rendering, session_state::Ready, session_state::Failed, session_state::Unknown>;

struct CacheUsage {
    std::uint32_t entries = 0;
    std::uint32_t mebibytes = 0;
    std::uint32_t pinned = 0;
    std::uint32_t sessions = 0;
    std::uint32_t max_entries = 0;
    std::uint32_t max_mebibytes = 0;
    bool operator==(const CacheUsage&) const = default;
};

namespace result {
struct Open {
    OpenOutcome outcome;
    bool operator==(const Open&) const = default;
};
struct OpenSplice {
    OpenOutcome outcome;
    bool operator==(const OpenSplice&) const = default;
};
struct OpenReturn {
    OpenOutcome outcome;
    bool operator==(const OpenReturn&) const = default;
};
struct Status {
    SessionState state;
    bool operator==(const Status&) const = default;
};
struct Close {
    bool closed = false;
    bool operator==(const Close&) const = default;
};
// A count, where Close carries only a yes or no.
struct Reset {
    std::uint32_t closed = 0;
    bool operator==(const Reset&) const = default;
};
struct Usage {
    CacheUsage usage;
    bool operator==(const Usage&) const = default;
};
}  // namespace result
using OperationResult = std::variant<result::Open, result::OpenSplice, result::OpenReturn, result::Status,
                                     result::Close, result::Reset, result::Usage>;

// Compact JSON, `op` first, members in their published order.
std::string encode(const OperationResult& r);

schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::audition
