#pragma once
// The one document the window shows, kept beside the reel session for the
// life of the process: the untitled reel (`Kept`), a project folder held open
// with its lock (`Held`) or a recovery on offer (`Pending`). The reels and
// sources live in the reel domain's session; the project domain keeps the
// folder, its lock, the card sets, what was last saved and autosaved, how
// autosave went and how each source last checked. It owns the project job
// registry and the autosave thread.
#include "host/protocol/jobs.hpp"
#include "host/protocol/project/wire.hpp"
#include "host/protocol/reel/jobs.hpp"
#include "store/projects/open.hpp"
#include "store/projects/session.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessal_host::protocol::project::domain {

namespace fs = std::filesystem;
using reel::ReelDomain;
using reel::ReelSession;
using tessal_store::card_sets::CardSet;
using tessal_store::projects::PendingRecovery;
using tessal_store::projects::ProjectId;
using tessal_store::projects::ProjectSession;
using tessal_store::sources::SourceId;
using wire::sources::SourceCheck;

// The observer of project folder work that nobody watches: it always goes on.
inline tessal_store::projects::Unobserved quiet;

using Checks = std::map<SourceId, SourceCheck>;
using Found = std::map<SourceId, std::vector<fs::path>>;

// One reel of a mark: its id, its current revision id and its name.
struct MarkEntry {
    std::uint64_t reel = 0;
    std::uint64_t revision = 0;
    std::optional<std::string> name;
    bool operator==(const MarkEntry&) const = default;
};

// What the document looked like when it was saved or autosaved. A new reel
// session number makes every older mark differ.
struct Mark {
    std::vector<MarkEntry> reels;  // in shelf order
    std::uint64_t edits = 0;
    std::uint32_t session = 0;
    bool operator==(const Mark&) const = default;

    // Called with the reel session locked.
    static Mark of(const ReelSession& session, std::uint64_t edits);
};

// The untitled reel.
struct Kept {
    std::optional<ProjectSession> session;  // made by the first autosave
    std::optional<Mark> autosaved;
    std::optional<wire::Reason> failure;
    std::uint64_t autosaved_revision = 0;
    Checks checks;
    std::uint32_t failures = 0;  // saturating
    std::uint32_t skip = 0;

    // Removes the kept folder when it holds only this session's own files;
    // true when that was refused and the folder left as it was.
    static bool remove(Kept kept);
};

// A project held open.
struct Held {
    ProjectSession session;
    text::Label name;
    std::vector<CardSet> card_sets;  // in id order
    std::optional<Mark> saved;
    std::optional<Mark> autosaved;
    std::optional<wire::Reason> failure;
    std::uint64_t saved_revision = 0;
    ProjectId id;
    std::uint64_t autosaved_revision = 0;  // 0 when no autosave is newer than the save
    std::uint64_t edits = 0;
    Checks checks;
    Found found;
    std::uint32_t failures = 0;
    std::uint32_t skip = 0;
};

// A recovery on offer.
struct Pending {
    PendingRecovery recovery;
    text::Label name;  // empty for the untitled reel
    fs::path folder;
    wire::Previous previous = wire::Previous::closed;
    bool untitled = false;

    // Closes the recovery's session, leaving its files as they are.
    static void close(Pending pending);
};

using Now = std::variant<Kept, Held, Pending>;

// Releases a record just taken out of `Now`: a `Kept` is removed, a `Held`
// closed leaving its autosave, a `Pending` closed. Never fails.
void let_go(Now record);

// Whether the reel session holds work. Called with it locked.
bool holds_work(const ReelSession& session);
// Whether the document has unsaved work. Called with both locks held.
bool unsaved_in(const Now& now, const ReelSession& session);
// The counts of the checks over a document of `sources` sources.
wire::sources::SourceCounts counts(const Checks& checks, std::uint64_t sources);

struct Options {
    std::optional<fs::path> untitled;  // the untitled reel's folder
    std::chrono::milliseconds autosave{5000};
};

// The untitled folder a value of TESSAL_UNTITLED_REEL names: present, not
// empty, absolute and not reaching the volumes folder; else none.
std::optional<fs::path> untitled_folder_from(const char* value);

// Whether an export is running; takes no lock of this domain.
using Exporting = std::function<bool()>;

class ProjectDomain : public std::enable_shared_from_this<ProjectDomain> {
public:
    using Jobs = protocol::jobs::Jobs<wire::JobOutcome>;

    // A domain holding an empty untitled reel, with its autosave thread
    // started (without it when the thread cannot start).
    static std::shared_ptr<ProjectDomain> make(Options options, std::shared_ptr<ReelDomain> reel,
                                               Exporting exporting);

    ProjectDomain(const ProjectDomain&) = delete;
    ProjectDomain& operator=(const ProjectDomain&) = delete;

    const Options& options() const { return options_; }
    ReelDomain& reel() { return *reel_; }
    Jobs& jobs() { return jobs_; }
    bool exporting() const { return exporting_ ? exporting_() : false; }

    // Runs `f` on the document with the domain lock held.
    template <class F>
    decltype(auto) with_now(F&& f) {
        std::lock_guard lock(lock_);
        return std::forward<F>(f)(now_);
    }

    // Writes the autosave when the document differs from what was last saved
    // and autosaved; records how it went. Takes the domain lock.
    void autosave_now();
    // The same with the domain lock already held; the reason when a held
    // project's autosave was refused (building it or writing it).
    std::optional<wire::Reason> autosave_locked();
    // How the untitled reel's autosave fails now, with the domain lock held:
    // while another session holds its folder, that session, as the next
    // attempt would find it; else what the last attempt met. The backoff may
    // keep the next attempt minutes away while another host takes the folder.
    std::optional<wire::Reason> failing_now(const Kept& kept) const;
    // One tick of the autosave thread: nothing while a recovery is on offer,
    // a skipped tick while the backoff lasts, else `autosave_now`. Whether an
    // autosave was attempted.
    bool tick();
    // Puts the untitled reel kept at the last stop on offer as a recovery;
    // whether it did.
    bool start_up();
    // Autosaves once more (whatever the backoff) and releases the document,
    // leaving an empty untitled reel; every folder stays on disk, closed.
    void shut_down();

    // Starts a project job with `total` as its first total: `started` with
    // its number, `busy` while another project job runs, `stopped` when its
    // thread cannot start (the work and all it holds are then dropped).
    wire::JobStart start(std::uint32_t total, Jobs::Work work);

    // Test seams: a hook every job runs first on its thread, and starts whose
    // thread is refused.
    std::function<void()> before_job;
    bool refuse_threads = false;

private:
    ProjectDomain(Options options, std::shared_ptr<ReelDomain> reel, Exporting exporting);

    const Options options_;
    const std::shared_ptr<ReelDomain> reel_;
    Jobs jobs_{"tessal-project"};
    const Exporting exporting_;
    std::mutex lock_;
    Now now_ = Kept{};
};

// The process's project domain: made on first use, never replaced.
const std::shared_ptr<ProjectDomain>& DOMAIN();

}  // namespace tessal_host::protocol::project::domain

namespace tessal_host::protocol::project {
using domain::DOMAIN;
using domain::ProjectDomain;
}  // namespace tessal_host::protocol::project
