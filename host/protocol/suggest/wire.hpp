#pragma once
// The wire form of the `suggest` domain: the operations a client may ask, the
// results the host answers and the types inside them, each with its strict
// reader or its writer and its JSON Schema.
#include "host/protocol/common/read.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::suggest::wire {

using tessal_platform::json::Writer;

inline constexpr std::size_t max_channels = 32;
inline constexpr std::size_t max_sources = 64;
inline constexpr std::size_t max_sounds = 256;

namespace op {
struct Sources {
    bool operator==(const Sources&) const = default;
};
struct Analyze {
    text::Digest source;
    std::int32_t threshold_db = 0;
    std::uint32_t gap_ms = 0;
    std::vector<std::uint16_t> channels;  // at most 32; empty: every channel
    bool operator==(const Analyze&) const = default;
};
}  // namespace op
using Operation = std::variant<op::Sources, op::Analyze>;
inline constexpr std::array<std::string_view, 2> operation_names = {"suggest.sources", "suggest.analyze"};

// An object tagged by `op` (anywhere among its members) with exactly the
// operation's members.
common::read::Read<Operation> read_operation(const common::read::Value& v);

struct SuggestSource {
    text::Digest sha256;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint32_t frames = 0;
    bool operator==(const SuggestSource&) const = default;
};

struct SuggestSound {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t cut = 0;
    bool operator==(const SuggestSound&) const = default;
};

namespace finding {
struct Sounds {
    std::int32_t loudest_tenths_db = 0;
    std::vector<SuggestSound> sounds;  // at most 256
    bool operator==(const Sounds&) const = default;
};
struct Continuous {
    std::int32_t loudest_tenths_db = 0;
    bool operator==(const Continuous&) const = default;
};
struct Silence {
    bool operator==(const Silence&) const = default;
};
}  // namespace finding
using SuggestFinding = std::variant<finding::Sounds, finding::Continuous, finding::Silence>;

enum class ReasonCode : std::uint8_t {
    unknown_source,
    invalid_parameters,
    invalid_channels,
    too_long,
    too_many_sounds,
    unreadable,
    source_changed,
    changed_while_reading,
    not_finite,
    card_busy,
};
// `limit` is `max_samples` for too_long and `max` for too_many_sounds.
struct SuggestReason {
    ReasonCode code = ReasonCode::unknown_source;
    std::uint32_t limit = 0;
    bool operator==(const SuggestReason&) const = default;
};

namespace outcome {
struct Analysed {
    SuggestSource source;
    std::int32_t threshold_db = 0;
    std::uint32_t gap_ms = 0;
    std::uint32_t gap_frames = 0;
    std::uint32_t resolution_frames = 0;
    std::uint32_t certain_gap_frames = 0;
    SuggestFinding finding;
    bool operator==(const Analysed&) const = default;
};
struct Refused {
    SuggestReason reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace outcome
using SuggestOutcome = std::variant<outcome::Analysed, outcome::Refused>;

namespace result {
struct Sources {
    std::vector<SuggestSource> sources;  // at most 64, oldest first
    bool operator==(const Sources&) const = default;
};
struct Analyze {
    SuggestOutcome outcome;
    bool operator==(const Analyze&) const = default;
};
}  // namespace result
using OperationResult = std::variant<result::Sources, result::Analyze>;

void write(Writer& w, const SuggestSource& s);
void write(Writer& w, const SuggestSound& s);
void write(Writer& w, const SuggestFinding& f);
void write(Writer& w, const SuggestReason& r);
void write(Writer& w, const SuggestOutcome& o);
void write(Writer& w, const OperationResult& r);
// The result's compact JSON.
std::string encode(const OperationResult& r);

schema::Json operation_schema(schema::Generator& gen);
schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::suggest::wire
