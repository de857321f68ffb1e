/*
 * Keeps process-wide write state in one `WriteDomain` reached through `DOMAIN`. It holds up to
 * eight recently compiled plans, weak references to their shared `Inputs`, a card-act gate, a job
 * runner and the current write step. `Inputs::compile` turns bound settings, a card view and a
 * reel render into a plan and its SHA-256 id; `keep` stores the result so `find` can return it by
 * hex id, while `plan_of` reads a plan from its journal file instead. `start` takes the card write
 * lease, records the first step and hands the work to the runner; `state_of` reports progress
 * using that step.
 */
#include "host/protocol/write/held.hpp"

#include "card/journal/store.hpp"
#include "host/protocol/write/renders.hpp"
#include "reel/overload.hpp"

#include <algorithm>

namespace tessal_host::protocol::write::held {

namespace refusal = wire::write_refusal;
namespace jobs = protocol::jobs;
using tessal_reel::Overload;

// Binds the settings again on every call. It builds an intent with exactly one reel write to the
// inputs' slot plus the agreed slots, and copies the settings entries when settings are present.
// Binding, plan and id failures each map to their own refusal.
std::expected<std::pair<WritePlan, Sha256>, wire::WriteRefusal> Inputs::compile(
    const OneSlot& one_slot, const std::set<Slot>& agreed) const {
    auto bound = binding::bind(one_slot);
    if (!bound) return std::unexpected(refusal::Settings{text::Detail::lossy(bound.error())});

    namespace compile = tessal_card::plan::compile;
    const compile::CardView card{manifest,      snapshot,   uuid,       media_bytes,
                                 content_digest, settings_file, free_bytes, cluster_bytes};
    compile::Intent intent{bound->record, {}, {}, agreed};
    intent.reels.push_back(compile::ReelWrite{reel_revision, render.string(), render_bytes, render_sha256, slot});
    if (one_slot.settings)
        for (const auto& entry : one_slot.settings->entries) intent.settings.push_back({entry.key, entry.value});

    auto plan = compile::compile(card, intent, writers);
    if (!plan) {
        auto words = [](std::string_view text) { return world::words(text, "", "").str(); };
        return std::unexpected(refusal::Plan{wire::plan_problem_of(plan.error(), words)});
    }
    // The plan's id is computed from the compiled plan; if that fails, the compile refuses with
    // `Failed`.
    auto id = plan->id();
    if (!id) return std::unexpected(refusal::Failed{world::words(id.error().text(), "", "")});
    return std::pair{std::move(*plan), *id};
}

wire::PlanReview Held::review() const {
    return wire::review(plan, id,
                        wire::Prepared{inputs->card, inputs->volume_key, inputs->revision, inputs->slot,
                                       inputs->unread_records});
}

// Passed to the job runner with each job's body; it is the `Unknown` write state.
WriteState panicked() { return wire_jobs::write_state::Unknown{}; }

WriteDomain::WriteDomain()
    : jobs_("tessal-card-write"),
      acts_(card::act::process::ACTS()),
      one_slot_set_(tessal_store::card_sets::CardSetId::generate()) {}

// Scans linearly, comparing each held id's hex form exactly with the argument; at most eight
// entries are held.
std::shared_ptr<const Held> WriteDomain::find(std::string_view plan) const {
    std::lock_guard lock(held_lock_);
    for (const auto& held : held_)
        if (held->id.to_hex() == plan) return held;
    return nullptr;
}

// Takes `held_lock_` and then `inputs_lock_`, in that order. It prunes expired input references
// and registers the inputs once by pointer identity. It then replaces any plan with the same id
// and appends the new one at the end. The oldest plans are trimmed to eight: with eight held and a
// new id, the size becomes 9 and the first entry is erased.
std::shared_ptr<const Held> WriteDomain::keep(Held plan) {
    auto shared = std::make_shared<const Held>(std::move(plan));
    std::lock_guard lock(held_lock_);
    {
        std::lock_guard inputs_lock(inputs_lock_);
        std::erase_if(inputs_, [](const std::weak_ptr<const Inputs>& w) { return w.expired(); });
        const bool known = std::any_of(inputs_.begin(), inputs_.end(), [&](const std::weak_ptr<const Inputs>& w) {
            return w.lock() == shared->inputs;
        });
        if (!known) inputs_.push_back(shared->inputs);
    }
    std::erase_if(held_, [&](const std::shared_ptr<const Held>& h) { return h->id == shared->id; });
    held_.push_back(shared);
    constexpr std::size_t most = 8;
    if (held_.size() > most) held_.erase(held_.begin(), held_.begin() + static_cast<long>(held_.size() - most));
    return shared;
}

// Accepts exactly 64 lowercase hex characters; uppercase or any other character yields nullopt. An
// even index sets a byte's high nibble and the odd index after it ORs in the low nibble, so "a3"
// gives 0xa0 and then 0xa3.
std::optional<WritePlan> WriteDomain::plan_of(std::string_view plan, const world::Folders& folders) const {
    if (plan.size() != 64) return std::nullopt;
    Sha256 id;
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = plan[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        id.bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : id.bytes[i / 2] | v);
    }
    auto read = tessal_card::journal::store::read_file(folders.journals.path_of(id), id);
    if (!read) return std::nullopt;
    return std::move(read->plan);
}

// Render paths of still-live inputs are copied under the lock, and the freeing runs after the lock
// is released. `just_made` is added so a render that no kept plan references yet is still counted
// as needed.
void WriteDomain::free_renders(const world::Folders& folders, const std::optional<std::filesystem::path>& just_made) {
    std::vector<std::filesystem::path> paths;
    {
        std::lock_guard lock(inputs_lock_);
        for (const auto& weak : inputs_)
            if (auto inputs = weak.lock()) paths.push_back(inputs->render);
    }
    if (just_made) paths.push_back(*just_made);
    const auto names = renders::needed_within(paths);
    renders::free(folders.renders, std::set<std::string>(names.begin(), names.end()), folders.journals);
}

// The write lease is taken first, and no lease means `Busy`. The step is set before the job
// starts, so `state_of` shows `first` as soon as the job runs, and the previous step is restored
// if the start fails. The lease is moved into the body, so it lives as long as the body.
wire::WriteStarted WriteDomain::start(Work work, WriteStep first, std::uint32_t total) {
    auto lease = acts_->take(card::act::CardAct::write);
    if (!lease) return wire::write_started::Refused{refusal::Busy{}};
    WriteStep before;
    {
        std::lock_guard lock(step_lock_);
        before = step_;
        step_ = first;
    }
    auto body = [lease = std::move(*lease), work = std::move(work)](
                    jobs::Counter& counter, const std::atomic<bool>&) mutable -> jobs::WorkEnd<WriteState> {
        return work(counter);
    };
    auto started = jobs_.start(total, std::move(body), panicked());
    if (started) return wire::write_started::Started{*started};
    set_step(before);
    if (started.error() == jobs::StartRefusal::Busy) return wire::write_started::Refused{refusal::Busy{}};
    return wire::write_started::Refused{refusal::Failed{text::Detail::lossy("the job could not be started")}};
}

// A running job reports the domain-wide step together with its own progress counts; a cancelled
// job and an unknown number both read as `Unknown`.
WriteState WriteDomain::state_of(std::uint32_t number) const {
    const auto found = jobs_.status(number);
    if (!found) return wire_jobs::write_state::Unknown{};
    return std::visit(Overload{
                          [this](const jobs::Running& r) -> WriteState {
                              return wire_jobs::write_state::Working{step(), r.done, r.total};
                          },
                          [](const jobs::Finished<WriteState>& f) -> WriteState { return f.outcome; },
                          [](const jobs::Cancelled&) -> WriteState { return wire_jobs::write_state::Unknown{}; },
                      },
                      *found);
}

void WriteDomain::set_step(WriteStep step) {
    std::lock_guard lock(step_lock_);
    step_ = step;
}

WriteStep WriteDomain::step() const {
    std::lock_guard lock(step_lock_);
    return step_;
}

// Created on the first call and never deleted, so references to it in job closures stay valid
// until the process exits.
WriteDomain& DOMAIN() {
    static WriteDomain* domain = new WriteDomain();
    return *domain;
}

}  // namespace tessal_host::protocol::write::held
