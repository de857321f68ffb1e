/*
 * Defines the `return` domain's wire types, where position is the link between names, requests and
 * answers. Each request is a small struct in `op`, and the alternatives of Operation are in the
 * same order as `operation_names`, so the index of a name read from `op` is also the index of its
 * struct. Each request is answered by the result struct at the same index of OperationResult.
 * Capture and import run as jobs: their start outcome carries a job number, which the status,
 * cancel and import-status requests then send back.
 */
#pragma once
// The `return` domain on the wire: its ten requests with their strict reader,
// the comparison, row and extraction outcomes, the return import's states,
// and the result union that answers every request, `op` first.
#include "host/protocol/common/read.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/reel/wire_gesture.hpp"
#include "host/protocol/returns/reference.hpp"
#include "host/protocol/returns/rows.hpp"
#include "host/protocol/returns/wire_summary.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::returns::wire {

// Every reader in this domain gives the shared common Read result, so readers can be handed to the
// field helpers.
template <class T>
using Read = common::read::Read<T>;
using Value = common::read::Value;

// --- Requests ---

enum class ReturnImportHow : std::uint8_t { revision, source };

namespace op {
// `volume` is the volume key of the mounted card to snapshot.
struct Capture {
    text::Digest volume;
    bool operator==(const Capture&) const = default;
};
// `job` is the number a capture start answered with.
struct CaptureStatus {
    std::uint32_t job = 0;
    bool operator==(const CaptureStatus&) const = default;
};
// Names the capture job to stop, as numbered by its start.
struct CaptureCancel {
    std::uint32_t job = 0;
    bool operator==(const CaptureCancel&) const = default;
};
struct Snapshots {
    bool operator==(const Snapshots&) const = default;
};
// `first` is the index of the first row of the page to return; a page holds at most 256 rows.
struct Compare {
    text::Digest before, after;
    std::uint32_t first = 0;
    bool operator==(const Compare&) const = default;
};
// `index` picks one row from the same comparison of `before` and `after` that Compare pages
// through.
struct Row {
    text::Digest before, after;
    std::uint32_t index = 0;
    bool operator==(const Row&) const = default;
};
// `slot` is read as any unsigned 8-bit value; the published schema narrows it to 1–32.
struct Extract {
    text::Digest before, after;
    std::uint8_t slot = 0;
    bool operator==(const Extract&) const = default;
};
// `at` is the reel session revision the window shows, and `how` chooses between replacing the reel
// and adding the return as a new source.
struct Import {
    text::Digest before, after;
    std::uint8_t slot = 0;
    reel::wire::RevisionRef at;
    ReturnImportHow how = ReturnImportHow::revision;
    bool operator==(const Import&) const = default;
};
struct ImportStatus {
    std::uint32_t job = 0;
    bool operator==(const ImportStatus&) const = default;
};
struct Reference {
    text::Digest snapshot;
    bool operator==(const Reference&) const = default;
};
}  // namespace op

using Operation = std::variant<op::Capture, op::CaptureStatus, op::CaptureCancel, op::Snapshots, op::Compare, op::Row,
                               op::Extract, op::Import, op::ImportStatus, op::Reference>;
// The order here must match the Operation alternatives and `members_of` in the reader, since the
// reader turns a name's index straight into a switch case.
inline constexpr std::array<std::string_view, 10> operation_names = {
    "return.capture", "return.status", "return.capture_cancel", "return.snapshots", "return.compare",
    "return.row",     "return.extract", "return.import",        "return.import_status", "return.reference",
};

// An object tagged by a text `op` (anywhere among its members) with exactly
// the operation's members. The failure texts stay inside the host.
Read<Operation> read_operation(const Value& v);
// "revision" or "source"; an object of one member naming it with a null or
// empty-object value; or the number 0 or 1.
Read<ReturnImportHow> read_how(const Value& v);

Json operation_schema(Generator& gen);

// --- Comparison, row and extraction outcomes ---

struct Comparison {
    // Holds a single page of rows, starting at the `first` index the Compare request asked for.
    std::vector<rows::ChangeRow> rows;  // at most 256
    std::uint32_t row_count = 0;
    std::uint32_t change_count = 0;
    std::uint32_t bookkeeping = 0;
    bool before_partial = false;
    bool after_partial = false;
    TessalRecord tessal_record = TessalRecord::unavailable;
    bool other_cards_partial = false;
    bool operator==(const Comparison&) const = default;
};

namespace compare_outcome {
// Carries a comparison page when the two snapshots could be compared.
struct Compared {
    Comparison comparison;
    bool operator==(const Compared&) const = default;
};
struct UnknownSnapshot {
    bool operator==(const UnknownSnapshot&) const = default;
};
struct DifferentCards {
    bool operator==(const DifferentCards&) const = default;
};
}  // namespace compare_outcome
using CompareOutcome =
    std::variant<compare_outcome::Compared, compare_outcome::UnknownSnapshot, compare_outcome::DifferentCards>;

namespace row_outcome {
struct Found {
    rows::RowDetail detail;
    bool operator==(const Found&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
}  // namespace row_outcome
using RowOutcome = std::variant<row_outcome::Found, row_outcome::NotFound>;

// One written WAV file, with its frame count and the SHA-256 digest of its content.
struct ExtractedFile {
    text::Detail name = text::Detail::lossy("");
    std::uint32_t frames = 0;
    text::Digest sha256;
    bool operator==(const ExtractedFile&) const = default;
};

namespace extract_outcome {
// `folder` is where the extracted files were written, listed in `files`.
struct Extracted {
    text::Detail folder = text::Detail::lossy("");
    std::vector<ExtractedFile> files;  // at most 300
    bool operator==(const Extracted&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
struct NotExtractable {
    text::Detail explanation = text::Detail::lossy("");
    bool operator==(const NotExtractable&) const = default;
};
struct Failed {
    text::Detail explanation = text::Detail::lossy("");
    std::uint32_t published = 0;
    bool operator==(const Failed&) const = default;
};
}  // namespace extract_outcome
using ExtractOutcome = std::variant<extract_outcome::Extracted, extract_outcome::NotFound,
                                    extract_outcome::NotExtractable, extract_outcome::Failed>;

// --- Return import ---

namespace import_start {
// `job` is what a later `return.import_status` request sends to follow this import.
struct Started {
    std::uint32_t job = 0;
    bool operator==(const Started&) const = default;
};
// The import was not started; the request gives no job.
struct Busy {
    bool operator==(const Busy&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
}  // namespace import_start
using ReturnImportStart = std::variant<import_start::Started, import_start::Busy, import_start::NotFound>;

// How a finished import joined the reel session.
enum class ReturnImported : std::uint8_t { revision, added, already_current };

namespace import_problem {
struct Damaged { bool operator==(const Damaged&) const = default; };
struct Empty { bool operator==(const Empty&) const = default; };
struct NotAReel { bool operator==(const NotAReel&) const = default; };
struct Unreadable { bool operator==(const Unreadable&) const = default; };
struct ReelChanged { bool operator==(const ReelChanged&) const = default; };
// Carries the reel gesture refusal that stopped the import.
struct Gesture {
    reel::wire::GestureRefusal refusal;
    bool operator==(const Gesture&) const = default;
};
struct Cancelled { bool operator==(const Cancelled&) const = default; };
struct Failed { bool operator==(const Failed&) const = default; };
}  // namespace import_problem
using ReturnImportProblem =
    std::variant<import_problem::Damaged, import_problem::Empty, import_problem::NotAReel, import_problem::Unreadable,
                 import_problem::ReelChanged, import_problem::Gesture, import_problem::Cancelled,
                 import_problem::Failed>;

namespace import_state {
struct Working {
    bool operator==(const Working&) const = default;
};
// The reel summary after the import, with counts of splices and named splices.
struct Imported {
    reel::wire::ReelSummary reel;
    ReturnImported outcome = ReturnImported::revision;
    std::uint32_t splices = 0;
    std::uint32_t named = 0;
    bool operator==(const Imported&) const = default;
};
struct Refused {
    ReturnImportProblem reason;
    bool operator==(const Refused&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace import_state
using ReturnImportState =
    std::variant<import_state::Working, import_state::Imported, import_state::Refused, import_state::Unknown>;

// --- Results ---

namespace result {
// Result structs, one per operation, at the same variant index as the request they answer.
struct Capture { CaptureStart outcome; };
struct CaptureStatus { CaptureState state; };
struct CaptureCancel { bool cancelled = false; };
// At most 256 summaries, alongside the counts `older`, `newer` and `unreadable`.
struct Snapshots {
    std::vector<SnapshotSummary> snapshots;  // at most 256
    std::uint32_t older = 0, newer = 0, unreadable = 0;
};
struct Compare { CompareOutcome outcome; };
struct Row { RowOutcome outcome; };
struct Extract { ExtractOutcome outcome; };
struct Import { ReturnImportStart outcome; };
struct ImportStatus { ReturnImportState state; };
struct Reference { reference::ReferenceOutcome outcome; };
}  // namespace result

// In the order of the operations, whose names the results carry as `op`.
using OperationResult = std::variant<result::Capture, result::CaptureStatus, result::CaptureCancel, result::Snapshots,
                                     result::Compare, result::Row, result::Extract, result::Import,
                                     result::ImportStatus, result::Reference>;

// Each outcome variant has its own writer, which the OperationResult writer can call for the
// nested outcomes.
void write(Writer& w, const CompareOutcome& o);
void write(Writer& w, const RowOutcome& o);
void write(Writer& w, const ExtractOutcome& o);
void write(Writer& w, const ReturnImportStart& s);
void write(Writer& w, const ReturnImportState& s);
// Writes the result as an object, with the operation's name as `op` first.
void write(Writer& w, const OperationResult& r);
// Gives the whole result as text, through the same writer.
std::string encode(const OperationResult& r);

// The published shape of every result, next to the request shape from `operation_schema`.
Json result_schema(Generator& gen);

}  // namespace tessal_host::protocol::returns::wire
