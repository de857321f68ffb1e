#pragma once
// What the write domain remembers between requests: the one process-wide
// `WriteDomain` with its registry of write jobs and the step the running one
// is at, the plans held for review (the 8 most recently kept), and the
// compile inputs of those plans, whose render files must stay while a plan
// may still publish them.
#include "card/plan/compile.hpp"
#include "card/plan/types.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/jobs.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/write/binding.hpp"
#include "host/protocol/write/wire.hpp"
#include "host/protocol/write/wire_jobs.hpp"
#include "host/protocol/write/wire_review.hpp"
#include "host/protocol/write/world.hpp"
#include "platform/move_only_function.hpp"
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::write::held {

using binding::OneSlot;
using tessal_card::plan::types::WritePlan;
using tessal_morphagene::slot::Slot;
using tessal_store::snapshots::Sha256;
using wire::WriteStep;
using wire_jobs::WriteState;

// The compile inputs of one prepare: made once, then shared unchanged by
// every plan compiled from them.
struct Inputs {
    // The snapshot just taken, and the card's identity at capture.
    tessal_store::snapshots::Manifest manifest;
    Sha256 snapshot;
    std::string uuid;
    std::uint64_t media_bytes = 0;
    Sha256 content_digest;
    // The card's options.txt as the snapshot holds it.
    std::optional<std::string> settings_file;
    std::uint64_t cluster_bytes = 0;
    std::uint64_t free_bytes = 0;
    // Which slot files this host wrote, and the records it could not read.
    tessal_card::plan::compile::Written writers;
    std::uint32_t unread_records = 0;
    // The render and where it goes.
    std::filesystem::path render;
    std::uint64_t render_bytes = 0;
    Sha256 render_sha256;
    Slot slot = *Slot::from_number(1);
    tessal_card::plan::types::ReelRevision reel_revision;
    // The card as the client names it, and the revision rendered.
    text::Detail card = text::Detail::lossy("");
    text::Digest volume_key = *text::Digest::make(std::string(64, '0'));
    reel::wire::RevisionRef revision;

    // The plan for `one_slot` with consent to exactly `agreed`, and its
    // identifier; or the refusal.
    std::expected<std::pair<WritePlan, Sha256>, wire::WriteRefusal> compile(const OneSlot& one_slot,
                                                                            const std::set<Slot>& agreed) const;
};

// One plan held for review; never changed once made.
struct Held {
    WritePlan plan;
    OneSlot one_slot;
    std::shared_ptr<const Inputs> inputs;
    Sha256 id;

    wire::PlanReview review() const;
};

// The work of one write job, run on its thread; it answers the final state.
using Work = tessal_platform::MoveOnlyFunction<WriteState(jobs::Counter& counter)>;

class WriteDomain {
public:
    WriteDomain();
    WriteDomain(const WriteDomain&) = delete;
    WriteDomain& operator=(const WriteDomain&) = delete;

    // The held plan of that identifier (64 lowercase hexadecimal digits).
    std::shared_ptr<const Held> find(std::string_view plan) const;
    // Holds the plan as the newest, in place of one of the same identifier;
    // the oldest beyond 8 are let go.
    std::shared_ptr<const Held> keep(Held plan);
    // The plan as its journal holds it, whether or not it is still held.
    std::optional<WritePlan> plan_of(std::string_view plan, const world::Folders& folders) const;
    // Removes the renders that no live input, no pending write and not
    // `just_made` needs.
    void free_renders(const world::Folders& folders, const std::optional<std::filesystem::path>& just_made);

    // Takes the card act of kind write, sets the step and starts the job.
    wire::WriteStarted start(Work work, WriteStep first, std::uint32_t total);
    // How job `number` stands, as `write.job` answers.
    WriteState state_of(std::uint32_t number) const;

    void set_step(WriteStep step);
    WriteStep step() const;

    const tessal_store::card_sets::CardSetId& one_slot_set() const { return one_slot_set_; }

private:
    jobs::Jobs<WriteState> jobs_;
    std::shared_ptr<card::act::CardActs> acts_;
    mutable std::mutex step_lock_;
    WriteStep step_ = WriteStep::reading_card;
    mutable std::mutex held_lock_;
    std::vector<std::shared_ptr<const Held>> held_;  // oldest first
    mutable std::mutex inputs_lock_;
    std::vector<std::weak_ptr<const Inputs>> inputs_;
    tessal_store::card_sets::CardSetId one_slot_set_;
};

// The state of a job whose work ended abnormally: `unknown`.
WriteState panicked();

// The domain of the process, made by the first write request and never dropped.
WriteDomain& DOMAIN();

}  // namespace tessal_host::protocol::write::held
