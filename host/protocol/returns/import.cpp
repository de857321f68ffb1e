/*
 * Starts the import of a returned reel as a gesture job and keeps each job's outcome for status
 * queries. `serve` finds the requested slot's row in the comparison of two snapshots, resolves the
 * earlier copy of that reel (following a move when the row has one), and hands two lambdas to the
 * reel domain's gesture start. The read lambda compiles the open revision, digests each splice
 * with `splice_digests` and prepares the gesture's commands. The finish lambda writes the final
 * outcome into a `State` that it shares with the `ImportJobs` table. The state is entered in the
 * table only after the start returns the job's number, and it reads as Working until the finish
 * lambda runs.
 */
#include "host/protocol/returns/import.hpp"

#include "host/protocol/common/numbers.hpp"
#include "host/protocol/reel/domain.hpp"
#include "host/protocol/returns/last.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "reel/overload.hpp"
#include "render/profile.hpp"
#include "render/stream.hpp"
#include "store/returns/import.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace tessal_host::protocol::returns::import {

namespace fs = std::filesystem;
namespace change = tessal_store::returns::change;
namespace analysis = tessal_store::returns::import;
namespace gesture_job = reel::jobs::gesture_job;
using common::cap32;
using tessal_reel::Overload;
using tessal_store::snapshots::Sha256;

// The map is ordered by job number, so erasing `begin()` drops the smallest numbers first; with
// jobs 1 to 16 entered, inserting 17 drops 1. Assigning to an existing number replaces that job's
// state.
void ImportJobs::insert(std::uint32_t job, std::shared_ptr<State> state) {
    std::lock_guard lock(mutex_);
    jobs_[job] = std::move(state);
    while (jobs_.size() > kept_jobs) jobs_.erase(jobs_.begin());
}

// Takes the table lock and then the job's own lock, and returns a copy of the value, so the caller
// never holds either lock afterwards.
wire::ReturnImportState ImportJobs::status(std::uint32_t job) {
    std::lock_guard lock(mutex_);
    auto found = jobs_.find(job);
    if (found == jobs_.end()) return wire::import_state::Unknown{};
    std::lock_guard one(found->second->mutex);
    return found->second->value;
}

// The table is allocated once and never deleted, so no destructor runs for it at exit.
ImportJobs& process::JOBS() {
    static auto* table = new ImportJobs();
    return *table;
}

wire::ReturnImportState status(std::uint32_t job) { return process::JOBS().status(job); }

// Tracks the absolute frame at which each streamed block starts and feeds each splice's hasher
// only the part of the block inside that splice. Samples are interleaved stereo, so one frame is
// two values. Any failure of the profile check or of the stream gives no digests at all.
std::optional<std::vector<Sha256>> splice_digests(const tessal_reel::RenderPlan& plan,
                                                  tessal_render::sources::SourceProvider& provider) {
    if (!tessal_render::profile::check_plan(plan)) return std::nullopt;
    tessal_render::stream::RenderStream stream{.plan = &plan, .provider = &provider, .block_frames = 4'096};
    const auto& splices = plan.splices();
    std::vector<tessal_platform::Sha256Hasher> hashers(splices.size());
    std::vector<std::uint8_t> bytes;
    std::uint64_t frame = 0;
    for (;;) {
        // An error from the stream fails the whole call, and an empty block marks the end of the
        // stream.
        auto block = stream.next_block();
        if (!block) return std::nullopt;
        if (!*block) break;
        const auto samples = **block;
        const std::uint64_t frames = samples.size() / 2;
        for (std::size_t i = 0; i < splices.size(); ++i) {
            const std::uint64_t start = splices[i].start;
            // Saturates instead of wrapping: with start = max - 10 and frames = 100, the end is
            // max rather than 89.
            const std::uint64_t end = splices[i].frames > std::numeric_limits<std::uint64_t>::max() - start
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : start + splices[i].frames;
            // This is the overlap of the block with the splice. For a block covering frames 4096
            // to 8191 and a splice at 5000 with 10000 frames, from = 5000 and to = 8192, so 3192
            // frames are hashed.
            const std::uint64_t from = std::max(start, frame);
            const std::uint64_t to = std::min(end, frame + frames);
            if (from >= to) continue;
            bytes.resize((to - from) * 2 * sizeof(float));
            for (std::uint64_t k = 0; k < (to - from) * 2; ++k) {
                // The float's bits are written low byte first, so the digest is little-endian
                // whatever the host's byte order.
                const auto word = std::bit_cast<std::uint32_t>(samples[(from - frame) * 2 + k]);
                for (int b = 0; b < 4; ++b) bytes[k * 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
            }
            // A frame that lies in overlapping splices is fed to each of their hashers.
            hashers[i].update(std::span<const std::uint8_t>(bytes));
        }
        frame += frames;
    }
    std::vector<Sha256> out;
    // One digest per splice, in the plan's order. A splice that the stream never reached gets the
    // digest of empty input.
    for (auto& h : hashers) out.push_back(Sha256{h.finish()});
    return out;
}

namespace {

// What the commit brings back to the finish step.
struct Value {
    // The fields are filled from the prepared gesture, with the counts clamped by `cap32`.
    analysis::ImportKind kind = analysis::ImportKind::revision;
    std::uint32_t splices = 0;
    std::uint32_t named = 0;
    std::uint32_t source = 0;
};

// A Label error has no problem of its own and reports as Failed; each other error maps to the
// problem of the same name.
wire::ReturnImportProblem problem_of(const analysis::ReturnImportError& error) {
    return std::visit(Overload{
                          [](const analysis::error::Damaged&) -> wire::ReturnImportProblem {
                              return wire::import_problem::Damaged{};
                          },
                          [](const analysis::error::Empty&) -> wire::ReturnImportProblem {
                              return wire::import_problem::Empty{};
                          },
                          [](const analysis::error::NotAReel&) -> wire::ReturnImportProblem {
                              return wire::import_problem::NotAReel{};
                          },
                          [](const analysis::error::Unreadable&) -> wire::ReturnImportProblem {
                              return wire::import_problem::Unreadable{};
                          },
                          [](const analysis::error::Label&) -> wire::ReturnImportProblem {
                              return wire::import_problem::Failed{};
                          },
                      },
                      error.value);
}

// `revision`, and any value that has no case here, returns `revision` after the switch.
wire::ReturnImported imported_of(analysis::ImportKind kind) {
    switch (kind) {
    case analysis::ImportKind::added: return wire::ReturnImported::added;
    case analysis::ImportKind::already_current: return wire::ReturnImported::already_current;
    case analysis::ImportKind::revision: break;
    }
    return wire::ReturnImported::revision;
}

// Rejects names longer than 255 bytes, C0 control bytes, DEL, and C1 controls in their UTF-8 form;
// other bytes are not checked.
bool plain_name(std::string_view path) {
    if (path.size() > 255) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // The code points U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F.
        if (c == 0xc2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(path[i + 1]) <= 0x9f)
            return false;
    }
    return true;
}

}  // namespace

std::expected<wire::ReturnImportStart, Refusal> serve(const tessal_store::snapshots::SnapshotStore& store,
                                                      const wire::op::Import& request) {
    namespace card_file = tessal_store::returns::card_file;
    // Either failure of the comparison, an unknown snapshot or different cards, is answered as
    // NotFound.
    auto made = compared(store, request.before.str(), request.after.str());
    if (!made) return wire::import_start::NotFound{};
    const change::Row* found = nullptr;
    // Takes the first row for the requested slot that has an after digest and is unchanged,
    // changed or added. Rows with any other status are skipped.
    for (const auto& row : made->rows) {
        const auto* s = std::get_if<card_file::Slot>(&row.kind.kind);
        if (s && s->number() == request.slot && row.after &&
            (row.status == change::RowStatus::unchanged || row.status == change::RowStatus::changed ||
             row.status == change::RowStatus::added)) {
            found = &row;
            break;
        }
    }
    if (!found) return wire::import_start::NotFound{};

    std::optional<Sha256> known;
    // For a moved row, the earlier copy is the before digest of the row at the old path, and stays
    // empty when no row has that path. Otherwise it is the row's own before digest, which can be
    // empty.
    if (found->explanation.moved_from) {
        for (const auto& row : made->rows)
            if (row.path == *found->explanation.moved_from) {
                known = row.before;
                break;
            }
    } else {
        known = found->before;
    }
    std::optional<fs::path> known_path;
    if (known) known_path = store.blobs.path_under(*known);
    const fs::path returned = store.blobs.path_under(*found->after);
    // The row's path becomes the gesture's label only if it passes `plain_name`; otherwise, or if
    // the label is rejected, "reel" is used.
    auto name = text::Label::make(plain_name(found->path) ? found->path : "reel");
    if (!name) name = text::Label::make("reel");
    const auto how = request.how == wire::ReturnImportHow::source ? analysis::How::source : analysis::How::revision;

    auto state = std::make_shared<State>();
    // The lambda captures the paths by value because it runs on the job's thread after `serve` has
    // returned.
    auto read = [returned, known_path, how](gesture_job::Against against)
        -> std::expected<gesture_job::GestureRead<Value>, analysis::ReturnImportError> {
        std::optional<std::vector<Sha256>> digests;
        // The digests stay empty when compiling fails, when there is no factory or provider, or
        // when rendering fails. `prepare_gesture` then receives none.
        if (auto plan = tessal_reel::compile::compile(against.revision, against.profile); plan && against.factory) {
            auto provider = against.factory->provider();
            if (provider) digests = splice_digests(**plan, *provider);
        }
        auto prepared = analysis::prepare_gesture(against.registry, against.revision, digests, returned, known_path, how,
                                                  against.profile);
        if (!prepared) return std::unexpected(std::move(prepared).error());
        Value value{prepared->kind, cap32(prepared->reattached.size()), cap32(prepared->named),
                    cap32(prepared->source.get())};
        return gesture_job::GestureRead<Value>{std::move(prepared->commands), std::move(against.registry), value};
    };
    // Maps every committed outcome to a final state. A Moved outcome reports ReelChanged, and an
    // Aborted one reports Failed.
    auto finish = [state](gesture_job::Committed<Value, analysis::ReturnImportError> committed) {
        namespace c = gesture_job::committed;
        wire::ReturnImportState next = std::visit(
            Overload{
                [](c::Applied<Value>& a) -> wire::ReturnImportState {
                    return wire::import_state::Imported{std::move(a.summary), imported_of(a.value.kind), a.value.splices,
                                                        a.value.named};
                },
                [](c::Refused& r) -> wire::ReturnImportState {
                    return wire::import_state::Refused{wire::import_problem::Gesture{std::move(r.refusal)}};
                },
                [](c::Moved&) -> wire::ReturnImportState {
                    return wire::import_state::Refused{wire::import_problem::ReelChanged{}};
                },
                [](c::Failed<analysis::ReturnImportError>& f) -> wire::ReturnImportState {
                    return wire::import_state::Refused{problem_of(f.error)};
                },
                [](c::Cancelled&) -> wire::ReturnImportState {
                    return wire::import_state::Refused{wire::import_problem::Cancelled{}};
                },
                [](c::Aborted&) -> wire::ReturnImportState {
                    return wire::import_state::Refused{wire::import_problem::Failed{}};
                },
            },
            committed);
        // This takes the same mutex that `ImportJobs::status` takes before it copies the value.
        std::lock_guard lock(state->mutex);
        state->value = std::move(next);
    };

    // A StaleRevision refusal goes back to the caller as a refusal; any other start refusal is
    // answered as Busy.
    auto started = reel::REEL()->start_gesture<Value, analysis::ReturnImportError>(request.at, std::move(*name),
                                                                                   std::move(read), std::move(finish));
    if (!started) {
        if (std::holds_alternative<gesture_job::start_refusal::StaleRevision>(started.error()))
            return std::unexpected(Refusal{StaleRevision{}});
        return wire::import_start::Busy{};
    }
    // The job can be entered only now, because its number comes from the start.
    process::JOBS().insert(*started, state);
    return wire::import_start::Started{*started};
}

}  // namespace tessal_host::protocol::returns::import
