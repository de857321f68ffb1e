#pragma once
// The wire types of the reel domain's import-like jobs (files, the sample
// reel, the copy of a card reel): the paths of `reel.import`, the answer to a
// start (`ImportStart`), the job's state (`JobState`) and a row per file.
#include "host/protocol/reel/wire.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::import {

using wire::Generator;
using wire::Json;
using wire::Writer;

namespace import_start {
struct Started {
    std::uint32_t job = 0;
    std::uint32_t files = 0;
    bool operator==(const Started&) const = default;
};
struct Busy {
    std::uint32_t job = 0;  // the running job
    bool operator==(const Busy&) const = default;
};
struct CardBusy {
    bool operator==(const CardBusy&) const = default;
};
struct RecoveryPending {
    bool operator==(const RecoveryPending&) const = default;
};
}  // namespace import_start
// The answer of `reel.import`, `reel.sample` and `card.open_copy`, tagged by `outcome`.
using ImportStart = std::variant<import_start::Started, import_start::Busy, import_start::CardBusy,
                                 import_start::RecoveryPending>;
void write(Writer& w, const ImportStart& s);
Json import_start_schema(Generator& gen);

// The files of `reel.import`: at most 64 host paths, in the client's order.
inline constexpr std::size_t max_import_paths = 64;
using ImportPaths = std::vector<text::HostPath>;
read::Read<ImportPaths> read_import_paths(const read::Value& v);
Json import_paths_schema(Generator& gen);

// Why a file was not added, in published order.
enum class ImportProblem : std::uint8_t {
    unavailable,
    changed,
    corrupt,
    compressed,
    unsupported,
    no_audio,
    needs_channel_pair,
    locator_changed,
    too_long,
    not_made,
    made_differently,
    other_bytes,
    editor_changed,
    copy_storage,
    other,
};

namespace import_outcome {
struct Added {
    std::uint32_t source = 0;
    std::uint32_t splices = 0;
    bool already_known = false;
    bool operator==(const Added&) const = default;
};
struct NewReel {
    std::uint32_t source = 0;
    std::uint32_t splices = 0;
    bool already_known = false;
    std::uint32_t reel = 0;
    bool operator==(const NewReel&) const = default;
};
struct Refused {
    ImportProblem reason = ImportProblem::other;
    bool operator==(const Refused&) const = default;
};
}  // namespace import_outcome
using ImportOutcome = std::variant<import_outcome::Added, import_outcome::NewReel, import_outcome::Refused>;

// What became of one file.
struct ImportRow {
    bool copied_from_card = false;  // written only when true
    text::Label name;
    ImportOutcome outcome;
    bool operator==(const ImportRow&) const = default;
};
void write(Writer& w, const ImportRow& r);
inline constexpr std::size_t max_import_rows = 64;
using ImportRows = std::vector<ImportRow>;

namespace job_state {
struct Running {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const Running&) const = default;
};
struct Finished {
    wire::ReelSummary reel;
    ImportRows files;
    bool operator==(const Finished&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace job_state
// The state of `reel.job`, tagged by `state`.
using JobState = std::variant<job_state::Running, job_state::Finished, job_state::Cancelled, job_state::Unknown>;
void write(Writer& w, const JobState& s);
Json job_state_schema(Generator& gen);

}  // namespace tessal_host::protocol::reel::import
