/*
 * Declares the values that `reel.export` and `reel.export_job` report. Each alternative is a plain
 * struct with defaulted equality, and the alternatives are grouped into `std::variant`s that the
 * writers dispatch on with `std::visit`. A start is either a job number with its frame total or a
 * one-word refusal. A job's state is progress, a published receipt, a failure, a cancel, or an
 * unknown job. Only the start and the state have public `write` and schema functions; the receipt
 * and the failure are written as parts of a state.
 */
#pragma once
// The wire types of `reel.export` and its job: `ExportStart` with its
// `ExportRefusal`, and `ExportState` with `ExportedReel` and `ExportFailure`.
#include "host/protocol/audition/wire.hpp"
#include "host/protocol/reel/wire.hpp"

#include <cstdint>
#include <variant>

namespace tessal_host::protocol::reel::export_wire {

using wire::Generator;
using wire::Json;
using wire::Writer;

// Why an export did not start, in published order; each is its tag alone.
enum class ExportRefusal : std::uint8_t { empty, over_limit, busy, card_busy, card, not_a_wav_name, unavailable };

namespace export_start {
// A started job: `job` is the number that `reel.export_job` is then asked about.
struct Started {
    std::uint32_t job = 0;
    std::uint32_t total = 0;  // source frames the render will read
    bool operator==(const Started&) const = default;
};
struct Refused {
    // Defaults to `unavailable`, the general "could not be started" reason.
    ExportRefusal reason = ExportRefusal::unavailable;
    bool operator==(const Refused&) const = default;
};
}  // namespace export_start
using ExportStart = std::variant<export_start::Started, export_start::Refused>;
void write(Writer& w, const ExportStart& s);
Json export_start_schema(Generator& gen);

// The published receipt. `name` differs from `asked` when a numbered name had to be used, and
// `already_exported` marks a file that was found and hashed again rather than rendered.
struct ExportedReel {
    text::Label asked;
    text::Label name;
    std::uint32_t bytes = 0;
    text::Digest sha256;
    text::Digest plan_digest;
    text::Digest audio_digest;
    wire::RevisionRef revision;
    bool already_exported = false;
    bool parent_synced = false;
    bool operator==(const ExportedReel&) const = default;
};

namespace export_failure {
struct SourceUnavailable {
    bool operator==(const SourceUnavailable&) const = default;
};
struct SourceChanged {
    bool operator==(const SourceChanged&) const = default;
};
struct SampleOverflow {
    std::uint32_t frame = 0;
    bool operator==(const SampleOverflow&) const = default;
};
// An over found while rendering, located by output frame and channel. `splice` and
// `over_hundredths_db` are 0 when they could not be measured.
struct NewOver {
    std::uint32_t frame = 0;
    std::uint8_t channel = 0;  // 0 left, 1 right
    audition::wire::OverCause cause = audition::wire::OverCause::gain;
    std::uint32_t splice = 0;
    std::uint32_t over_hundredths_db = 0;
    bool operator==(const NewOver&) const = default;
};
struct TooLarge {
    bool operator==(const TooLarge&) const = default;
};
struct InvalidPlan {
    bool operator==(const InvalidPlan&) const = default;
};
struct Card {
    bool operator==(const Card&) const = default;
};
struct NoFolder {
    bool operator==(const NoFolder&) const = default;
};
struct NameTaken {
    bool operator==(const NameTaken&) const = default;
};
// Keeps the published name, because the file is left where it is without a receipt.
struct NotVerified {
    text::Label name;
    bool operator==(const NotVerified&) const = default;
};
struct Disk {
    bool operator==(const Disk&) const = default;
};
}  // namespace export_failure
using ExportFailure =
    std::variant<export_failure::SourceUnavailable, export_failure::SourceChanged, export_failure::SampleOverflow,
                 export_failure::NewOver, export_failure::TooLarge, export_failure::InvalidPlan, export_failure::Card,
                 export_failure::NoFolder, export_failure::NameTaken, export_failure::NotVerified,
                 export_failure::Disk>;

namespace export_state {
struct Working {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const Working&) const = default;
};
struct Exported {
    ExportedReel file;
    bool operator==(const Exported&) const = default;
};
// A failure after the job started, unlike `export_start::Refused`, which holds a pre-start
// `ExportRefusal`.
struct Refused {
    ExportFailure reason;
    bool operator==(const Refused&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace export_state
// The state of `reel.export_job`, tagged by `state`.
using ExportState = std::variant<export_state::Working, export_state::Exported, export_state::Refused,
                                 export_state::Cancelled, export_state::Unknown>;
void write(Writer& w, const ExportState& s);
Json export_state_schema(Generator& gen);

}  // namespace tessal_host::protocol::reel::export_wire
