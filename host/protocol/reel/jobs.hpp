#pragma once
// The reel domain: the one reel session behind its lock, the slot in which
// one import-like job runs at a time, and the routing of the `reel`
// operations. One per process (`REEL`, domain.hpp).
#include "host/protocol/card/act.hpp"
#include "host/protocol/frames.hpp"
#include "host/protocol/reel/export.hpp"
#include "host/protocol/reel/import.hpp"
#include "host/protocol/reel/import_read.hpp"
#include "host/protocol/reel/jobs/gesture_job.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/reel/read_card_copy.hpp"
#include "host/protocol/reel/result.hpp"
#include "host/protocol/reel/sample.hpp"
#include "host/protocol/reel/session.hpp"
#include "platform/move_only_function.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::reel::jobs {

namespace phase {
struct Reading {};
struct Committing {};
struct Finished {
    import::ImportRows rows;
    wire::ReelSummary summary;
};
struct Cancelled {};
}  // namespace phase
// Where an import-like job is.
using Phase = std::variant<phase::Reading, phase::Committing, phase::Finished, phase::Cancelled>;

// What a job shares with its worker thread.
struct JobCell {
    std::atomic<std::uint32_t> done{0};
    std::atomic<bool> cancel{false};
    std::mutex phase_lock;
    Phase phase = phase::Reading{};
};

// Sets the cell's last phase, under its lock.
void settle(JobCell& cell, Phase final_phase);

// The slot's record of its last job.
struct Job {
    std::shared_ptr<JobCell> cell;
    std::uint32_t number = 0;
    std::uint32_t total = 0;
};

// Starts a detached thread of the given name running the body; false when the
// thread could not be made (the body is then dropped).
using Launcher = bool (*)(std::string_view name, tessal_platform::MoveOnlyFunction<void()> body);

struct ReelDomainTestSeam;

class ReelDomain : public std::enable_shared_from_this<ReelDomain> {
public:
    // Reads TESSAL_SAMPLE_REEL once and makes the process's session.
    static std::shared_ptr<ReelDomain> from_environment();
    // A domain over the given session, with no sample folder.
    static std::shared_ptr<ReelDomain> over(ReelSession session);

    ReelDomain(const ReelDomain&) = delete;
    ReelDomain& operator=(const ReelDomain&) = delete;

    // Serves every `reel` operation but `reel.import`: its result, or a refusal.
    std::expected<OperationResult, Refusal> dispatch(Operation operation);

    // Starts an import of files. `sources_folder` is the open project's
    // `sources` folder, when a project is open.
    import::ImportStart start(const import::ImportPaths& files, std::optional<std::filesystem::path> sources_folder);
    // Starts the copy of a card reel, which dispatch has checked. The
    // `untitled` mark says that the untitled reel without a folder of its own
    // is open: then a copy replaces the untouched starter reel. The refusal is
    // `stale_revision`, when `at` is not the current revision.
    std::expected<import::ImportStart, Refusal> start_card_copy(import::read_card_copy::CardReel reel,
                                                                std::optional<std::filesystem::path> sources_folder,
                                                                bool untitled, const wire::RevisionRef& at);
    // Starts adding the sample reel; the domain has a sample folder.
    import::ImportStart start_sample();
    // Starts the gesture job of a return import against the revision `at`:
    // `read` takes an `Against` and gives a `GestureRead<V>` or the caller's
    // error E; `finish` takes a `Committed<V, E>`. Gives the job's number.
    template <gesture_job::RowValue V, class E, class ReadStep, class FinishStep>
    std::expected<std::uint32_t, gesture_job::StartRefusal> start_gesture(const wire::RevisionRef& at,
                                                                          text::Label row_name, ReadStep read,
                                                                          FinishStep finish) {
        return start_gesture_work(at, std::move(row_name),
                                  std::make_shared<gesture_job::Typed<V, E, ReadStep, FinishStep>>(std::move(read),
                                                                                                  std::move(finish)));
    }
    // Whether an import-like job is reading or committing.
    bool importing() const;
    // Runs `f` with the import slot locked, so that no import-like job starts
    // meanwhile; `f` is told whether one is reading or committing.
    template <class F>
    decltype(auto) with_slot(F&& f) {
        std::lock_guard slot(slot_lock_);
        return std::forward<F>(f)(slot_busy());
    }
    import::JobState job_state(std::uint32_t number) const;
    // Asks the job to stop while it reads; whether it was asked.
    bool cancel(std::uint32_t number);

    // Runs `f` on the session with the session lock held.
    template <class F>
    decltype(auto) with_session(F&& f) {
        std::lock_guard lock(session_lock_);
        return std::forward<F>(f)(session_);
    }

    const std::optional<std::filesystem::path>& sample_folder() const { return sample_folder_; }
    // The export registry and what its starts use.
    export_::Exports& exports() { return exports_; }

private:
    friend struct ReelDomainTestSeam;

    // The card act the worker holds, released once the job's phase is final.
    using LeaseBox = std::shared_ptr<std::optional<card::act::Lease>>;
    // What an import-like worker takes from the session and the request.
    struct Inputs {
        LeaseBox lease;
        std::vector<import::Prepared> entries;
        std::optional<std::filesystem::path> sources_folder;
        tessal_store::sources::SourceRegistry registry;
        std::uint32_t session = 0;
        // The copy of a card reel reads this reel instead of the entries, and
        // commits only onto the revision it was asked at.
        std::optional<import::read_card_copy::CardReel> card_reel;
        std::optional<wire::RevisionRef> expected;
        bool starter_check = false;  // a pristine starter reel gives way to the new reel
        // The sample reel: its folder, whose files the worker provides first.
        std::optional<std::filesystem::path> sample_folder;
        bool allow_new_reels = true;
        // Whether the reel had no splices at the start, for the sample reel,
        // whose first import into an empty reel starts the undo history.
        bool mark_history = false;
    };
    ReelDomain(ReelSession session, std::optional<std::filesystem::path> sample_folder);
    std::uint32_t draw_number();
    // With the slot locked: whether its job is reading or committing.
    bool slot_busy() const;
    // The slot's start over the job's paths (for the card act), with the
    // worker's inputs: busy, card_busy, recovery_pending or started.
    import::ImportStart admit(const std::vector<std::string>& paths, std::uint32_t total, Inputs inputs);
    // The worker: reads, then commits what it read, and always leaves the
    // job's phase final.
    void begin_read(const std::shared_ptr<JobCell>& cell, Inputs inputs);
    // Under the session lock: the commit of what the reading gave.
    void finish(const std::shared_ptr<JobCell>& cell, import::ReadResult read, Inputs& inputs);

    // The gesture job's start and worker, whatever the caller's types.
    std::expected<std::uint32_t, gesture_job::StartRefusal> start_gesture_work(const wire::RevisionRef& at,
                                                                               text::Label row_name,
                                                                               std::shared_ptr<gesture_job::Work> work);
    struct GestureInputs {
        gesture_job::Against against;
        wire::RevisionRef expected;
        text::Label row_name;
        std::shared_ptr<gesture_job::Work> work;
    };
    void run_gesture(const std::shared_ptr<JobCell>& cell, GestureInputs inputs);

    std::optional<std::filesystem::path> sample_folder_;
    mutable std::mutex session_lock_;
    ReelSession session_;
    mutable std::mutex slot_lock_;
    std::optional<Job> slot_;
    std::atomic<std::uint32_t> counter_{0};
    std::shared_ptr<card::act::CardActs> acts_;
    Launcher launch_;
    import::BeforeEntry before_entry_;  // a test's; empty in the host
    sample::StepHook sample_hook_;      // a test's; empty in the host
    export_::Exports exports_{acts_};
};

// The sample folder that TESSAL_SAMPLE_REEL names, joined with its own
// folder's name; none when the value is unset, empty, not absolute or on
// another volume.
std::optional<std::filesystem::path> sample_folder_from(const char* value);

}  // namespace tessal_host::protocol::reel::jobs

namespace tessal_host::protocol::reel {
using jobs::ReelDomain;
}  // namespace tessal_host::protocol::reel
