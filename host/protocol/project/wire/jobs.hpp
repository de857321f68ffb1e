#pragma once
// How the project domain reports its background jobs: the answer to a start
// (`JobStart`), where a job stands (`JobState`) and what a finished job came
// to (`JobOutcome`), with the records its outcomes carry. The host only
// writes these.
#include "host/protocol/project/wire/document.hpp"

#include <variant>

namespace tessal_host::protocol::project::wire {

// What opening found in the autosave when it offered no recovery.
enum class AutosaveFound : std::uint8_t { none, superseded, unreadable, other_project };
// Which bound stopped a search early.
enum class SearchBound : std::uint8_t { none, depth, files, bytes, other_volume };

struct Opened {
    text::Label name;
    std::uint32_t revision = 0;
    std::uint32_t saved = 0;
    bool recovered = false;
    Previous previous = Previous::closed;
    sources::SourceCounts sources;
    std::uint32_t removed_partials = 0;
    AutosaveFound autosave = AutosaveFound::none;
    bool untitled = false;
    bool operator==(const Opened&) const = default;
};

struct Offered {
    text::Label name;
    std::uint32_t saved = 0;
    std::uint32_t autosaved = 0;
    Previous previous = Previous::closed;
    bool operator==(const Offered&) const = default;
};

namespace outcome {
struct Opened {
    wire::Opened opened;
    bool operator==(const Opened&) const = default;
};
struct Discarded {
    bool operator==(const Discarded&) const = default;
};
struct RecoveryOffered {
    Offered offer;
    bool operator==(const RecoveryOffered&) const = default;
};
struct Collected {
    text::Label name;
    std::uint32_t files = 0;
    bool parent_synced = false;
    bool operator==(const Collected&) const = default;
};
struct Found {
    std::uint32_t sources = 0;
    std::uint32_t candidates = 0;
    std::uint32_t files_seen = 0;
    SearchBound bound = SearchBound::none;
    bool operator==(const Found&) const = default;
};
struct Relinked {
    std::uint32_t source = 0;
    bool operator==(const Relinked&) const = default;
};
struct Accepted {
    std::uint32_t source = 0;
    bool already_known = false;
    bool operator==(const Accepted&) const = default;
};
struct Refused {
    Reason reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace outcome
using JobOutcome = std::variant<outcome::Opened, outcome::Discarded, outcome::RecoveryOffered, outcome::Collected,
                                outcome::Found, outcome::Relinked, outcome::Accepted, outcome::Refused>;

namespace start {
struct Started {
    std::uint32_t job = 0;
    bool operator==(const Started&) const = default;
};
struct Refused {
    Reason reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace start
using JobStart = std::variant<start::Started, start::Refused>;

namespace state {
struct Running {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const Running&) const = default;
};
struct Finished {
    JobOutcome outcome;
    bool operator==(const Finished&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace state
using JobState = std::variant<state::Running, state::Finished, state::Cancelled, state::Unknown>;

void write(Writer& w, const Opened& o);
void write(Writer& w, const Offered& o);
void write(Writer& w, const JobOutcome& o);
void write(Writer& w, const JobStart& s);
void write(Writer& w, const JobState& s);

Json autosave_found_schema(Generator& gen);
Json search_bound_schema(Generator& gen);
Json opened_schema(Generator& gen);
Json offered_schema(Generator& gen);
Json job_outcome_schema(Generator& gen);
Json job_start_schema(Generator& gen);
Json job_state_schema(Generator& gen);

}  // namespace tessal_host::protocol::project::wire
