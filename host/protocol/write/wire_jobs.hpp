#pragma once
// How a write job stands (`WriteState`, the answer of `write.job`) and all it
// carries: the record of a write that was read back (`Written`, `WrittenFile`,
// `Remount`, `Snapshot`), and a card's pending writes as reconciliation finds
// them (`PendingWrite`, `TargetNow`, `TargetState`, `ReconcileOutcome`); and
// `PendingStart`, the answer of `write.pending`. With the functions that make
// the pending writes from reconciliations.
#include "card/reconcile/outcome.hpp"
#include "host/protocol/write/wire.hpp"
#include "host/protocol/write/wire_review.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessal_host::protocol::write::wire_jobs {

using wire::Generator;
using wire::Json;
using wire::JsonWriter;
using tessal_store::snapshots::Sha256;
namespace reconcile = tessal_card::reconcile::outcome;

// Every list bounded by the plan's files holds at most one entry per planned
// file: 32 slots and options.txt.
inline constexpr std::size_t most_files = 33;

struct WrittenFile {
    text::Token file;
    text::Digest sha256;  // of the bytes read back
    bool operator==(const WrittenFile&) const = default;
};

namespace remount {
struct Verified {
    bool operator==(const Verified&) const = default;
};
struct Mismatch {
    std::vector<text::Token> files;
    bool operator==(const Mismatch&) const = default;
};
struct NotDone {
    text::Detail why;
    bool operator==(const NotDone&) const = default;
};
}  // namespace remount
using Remount = std::variant<remount::Verified, remount::Mismatch, remount::NotDone>;

namespace snapshot {
struct Taken {
    text::Digest id;
    bool complete = false;
    bool operator==(const Taken&) const = default;
};
struct NotTaken {
    text::Detail why;
    bool operator==(const NotTaken&) const = default;
};
}  // namespace snapshot
using Snapshot = std::variant<snapshot::Taken, snapshot::NotTaken>;

struct Written {
    text::Digest plan;
    text::Detail card;
    std::uint32_t run = 0;
    std::vector<WrittenFile> files;
    std::uint32_t sidecars_removed = 0;
    std::vector<text::Label> sidecars_found;
    Remount remount;
    Snapshot snapshot;
    bool operator==(const Written&) const = default;
};

// What a planned file holds now, and the one outcome, worst first.
enum class TargetState : std::uint8_t { old, new_bytes, recoverable, cross_linked, emptied, changed };
enum class ReconcileOutcome : std::uint8_t {
    attention_needed,
    changed_destination,
    partial,
    safe_to_continue,
    verified,
};
std::string_view name(TargetState state);
std::string_view name(ReconcileOutcome outcome);
TargetState target_state_of(const reconcile::State& state);
ReconcileOutcome outcome_of(reconcile::Outcome outcome);
// True for partial, safe_to_continue and verified.
bool can_continue(ReconcileOutcome outcome);

struct TargetNow {
    text::Token file;
    TargetState state = TargetState::old;
    bool operator==(const TargetNow&) const = default;
};

struct PendingWrite {
    static constexpr std::size_t most_findings = 8;
    text::Digest plan;
    bool unchecked = false;
    ReconcileOutcome outcome = ReconcileOutcome::attention_needed;
    bool can_continue = false;
    std::vector<TargetNow> targets;
    std::uint32_t temps = 0;
    std::uint32_t foreign_lookalikes = 0;
    std::vector<text::Detail> findings;
    bool operator==(const PendingWrite&) const = default;
};

// A reconciliation of plan `plan` on the wire, `unchecked` false. `findings`
// are the write domain's sentences for it, in order: the first eight are
// kept, each made a `Detail`.
PendingWrite pending_write(const Sha256& plan, const reconcile::Reconciliation& reconciliation,
                           std::span<const std::string> findings);

namespace write_state {
struct Working {
    wire::WriteStep step = wire::WriteStep::reading_card;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const Working&) const = default;
};
struct Planned {
    wire::PlanReview review;
    bool operator==(const Planned&) const = default;
};
struct Refused {
    wire::WriteRefusal reason;
    bool operator==(const Refused&) const = default;
};
struct Written {
    wire_jobs::Written written;
    bool operator==(const Written&) const = default;
};
struct Stopped {
    text::Digest plan;
    text::Detail why;
    bool operator==(const Stopped&) const = default;
};
struct Ejected {
    text::Detail card;
    bool operator==(const Ejected&) const = default;
};
struct EjectedUnconfirmed {
    text::Detail why;
    bool operator==(const EjectedUnconfirmed&) const = default;
};
struct EjectRefused {
    text::Detail why;
    bool operator==(const EjectRefused&) const = default;
};
struct Reconciled {
    static constexpr std::size_t most_writes = 8;
    std::vector<PendingWrite> writes;
    std::uint32_t more = 0;
    std::uint32_t unreadable = 0;
    bool operator==(const Reconciled&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace write_state
using WriteState = std::variant<write_state::Working, write_state::Planned, write_state::Refused,
                                write_state::Written, write_state::Stopped, write_state::Ejected,
                                write_state::EjectedUnconfirmed, write_state::EjectRefused,
                                write_state::Reconciled, write_state::Unknown>;

// A card's pending writes, as the write domain found them in its journals:
// the unfinished ones and the unchecked ones, each list already in its order.
// Eight are reconciled, unfinished ones first; `more` counts only the
// unfinished writes beyond the eighth.
struct PendingSelection {
    std::vector<Sha256> plans;  // at most 8, in the order they are reconciled
    std::vector<bool> unchecked;  // beside each of `plans`
    std::uint32_t more = 0;
    std::uint32_t unreadable = 0;
};
PendingSelection select_pending(std::span<const Sha256> unfinished, std::span<const Sha256> unchecked,
                                std::uint64_t unreadable);
// The state `reconciled`: each selected write reconciled by `reconcile` in
// turn, with its `unchecked` set from the selection. An unchecked write whose
// outcome is changed_destination (the card no longer holds it as written) is
// left out.
write_state::Reconciled reconciled(const PendingSelection& selection,
                                   const std::function<PendingWrite(const Sha256& plan, bool unchecked)>& reconcile);

namespace pending_start {
struct None {
    std::uint32_t unreadable = 0;
    bool operator==(const None&) const = default;
};
struct Started {
    std::uint32_t job = 0;
    bool operator==(const Started&) const = default;
};
struct Refused {
    wire::WriteRefusal reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace pending_start
using PendingStart = std::variant<pending_start::None, pending_start::Started, pending_start::Refused>;

void write(JsonWriter& w, const WriteState& state);
void write(JsonWriter& w, const PendingWrite& pending);
void write(JsonWriter& w, const PendingStart& start);

Json write_state_schema(Generator& gen);
Json pending_start_schema(Generator& gen);

}  // namespace tessal_host::protocol::write::wire_jobs
