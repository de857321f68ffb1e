#pragma once
// The gesture job: edits that need long reading first (a return import reads
// returned files out of the snapshot store and registers them). The caller's
// read step runs on the job's thread against a copy of the session taken at
// the start, without the session lock; then, under the lock, the job applies
// the read's edits as one undo step only when the reel is still exactly where
// it was, or applies nothing. The caller learns the result through its finish
// step, called once. The job takes the reel domain's import slot.
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/reel/wire_gesture.hpp"
#include "reel/edit.hpp"
#include "reel/profile.hpp"
#include "reel/revision.hpp"
#include "store/sources/registry.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::jobs::gesture_job {

using tessal_store::sources::SourceRegistry;

// What the read step runs against, taken under the session lock at the start.
struct Against {
    tessal_reel::ReelRevision revision;
    tessal_reel::TargetProfile profile;
    std::shared_ptr<const audition::stage::SourceFactory> factory;
    SourceRegistry registry;  // a clone, for the read to register into
};

// The caller's own value must carry the two numbers the job's row shows.
template <class V>
concept RowValue = requires(const V& v) {
    { v.source } -> std::convertible_to<std::uint32_t>;
    { v.splices } -> std::convertible_to<std::uint32_t>;
};

// What a successful read gives: edits to apply as one step (maybe none), the
// updated registry, and the caller's value.
template <RowValue V>
struct GestureRead {
    std::vector<tessal_reel::EditCommand> edits;
    SourceRegistry registry;
    V value;
};

namespace committed {
template <class V>
struct Applied {
    wire::ReelSummary summary;
    V value;
};
struct Refused {
    wire::GestureRefusal refusal;
};
struct Moved {};
template <class E>
struct Failed {
    E error;
};
struct Cancelled {};
struct Aborted {};
}  // namespace committed

// What the finish step receives.
template <class V, class E>
using Committed = std::variant<committed::Applied<V>, committed::Refused, committed::Moved, committed::Failed<E>,
                               committed::Cancelled, committed::Aborted>;

// Why a start started nothing.
namespace start_refusal {
struct Busy {
    std::uint32_t job = 0;
    bool operator==(const Busy&) const = default;
};
struct StaleRevision {
    bool operator==(const StaleRevision&) const = default;
};
struct RecoveryPending {
    bool operator==(const RecoveryPending&) const = default;
};
}  // namespace start_refusal
using StartRefusal = std::variant<start_refusal::Busy, start_refusal::StaleRevision, start_refusal::RecoveryPending>;

// The caller's two steps as the job runs them, whatever their types.
class Work {
public:
    virtual ~Work() = default;

    struct Read {
        std::vector<tessal_reel::EditCommand> edits;
        SourceRegistry registry;
        std::uint32_t source = 0;
        std::uint32_t splices = 0;
    };
    // Runs the read step once: its edits, registry and row numbers, or none
    // when it gave the caller's error (kept for the finish). A fault inside
    // the step escapes as an exception.
    virtual std::optional<Read> read(Against against) = 0;

    enum class Outcome { applied, refused, moved, failed, cancelled, aborted };
    // Calls the finish step once; `summary` with applied, `refusal` with refused.
    virtual void finish(Outcome outcome, std::optional<wire::ReelSummary> summary,
                        std::optional<wire::GestureRefusal> refusal) = 0;
};

template <RowValue V, class E, class ReadStep, class FinishStep>
class Typed final : public Work {
public:
    Typed(ReadStep read, FinishStep finish) : read_(std::move(read)), finish_(std::move(finish)) {}

    std::optional<Read> read(Against against) override {
        std::expected<GestureRead<V>, E> got = std::move(read_)(std::move(against));
        if (!got) {
            error_.emplace(std::move(got).error());
            return std::nullopt;
        }
        Read out{std::move(got->edits), std::move(got->registry), static_cast<std::uint32_t>(got->value.source),
                 static_cast<std::uint32_t>(got->value.splices)};
        value_.emplace(std::move(got->value));
        return out;
    }

    void finish(Outcome outcome, std::optional<wire::ReelSummary> summary,
                std::optional<wire::GestureRefusal> refusal) override {
        std::move(finish_)(committed_of(outcome, std::move(summary), std::move(refusal)));
    }

private:
    Committed<V, E> committed_of(Outcome outcome, std::optional<wire::ReelSummary> summary,
                                 std::optional<wire::GestureRefusal> refusal) {
        switch (outcome) {
        case Outcome::applied: return committed::Applied<V>{std::move(*summary), std::move(*value_)};
        case Outcome::refused: return committed::Refused{std::move(*refusal)};
        case Outcome::moved: return committed::Moved{};
        case Outcome::failed: return committed::Failed<E>{std::move(*error_)};
        case Outcome::cancelled: return committed::Cancelled{};
        case Outcome::aborted: break;
        }
        return committed::Aborted{};
    }

    ReadStep read_;
    FinishStep finish_;
    std::optional<V> value_;
    std::optional<E> error_;
};

}  // namespace tessal_host::protocol::reel::jobs::gesture_job
