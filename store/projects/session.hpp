#pragma once
// One project folder held open by this process: its lock, the project's
// identity, the highest revision seen, and the SHA-256 of each project file
// as this session last read or wrote it. Every write checks that the lock file
// is still the locked file and that the file about to be replaced still holds
// exactly the bytes the session knows, so a file changed by anyone else, or by
// a newer program, is never overwritten.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sha256.hpp"
#include "store/projects/error.hpp"
#include "store/projects/lock.hpp"
#include "store/projects/model.hpp"
#include "store/projects/observer.hpp"

namespace tessal_store::projects::session {

using tessal_platform::Sha256Bytes;

// The answer of a write or a save.
struct Saved {
    std::vector<ProjectFile> kept;  // files a save meant to remove but left in place
    std::uint64_t revision = 0;
    Sha256Bytes digest{};
    std::uint64_t bytes = 0;
    ProjectFile file = ProjectFile::Project;
    bool operator==(const Saved&) const = default;
};

// What the session knows of a file's content: the SHA-256 of the bytes it
// last read or wrote, and the revision they carry when they read as a project
// file (so that finding the next revision never decodes them again).
struct Known {
    Sha256Bytes digest{};
    std::optional<std::uint64_t> revision;
    bool operator==(const Known&) const = default;
};
using KnownFiles = std::array<std::optional<Known>, 3>;

struct Opened;
class ProjectSession;
struct Created;

class ProjectSession {
public:
    // Made by the open, with the lock already claimed.
    ProjectSession(std::filesystem::path folder, std::uint64_t revision, ProjectLock lock, ProjectId project,
                   KnownFiles known)
        : folder_(std::move(folder)), revision_(revision), lock_(std::move(lock)), project_(project),
          known_(std::move(known)) {}
    ProjectSession(ProjectSession&&) = default;
    ProjectSession& operator=(ProjectSession&&) = default;

    // Makes a new project folder at `path` (or takes an empty one, or one an
    // interrupted creation left with only its lock and partial files) and
    // writes the project's first save at revision 1.
    static std::expected<Created, ProjectError> create_by(const std::filesystem::path& path, const Project& project,
                                                          Transitions& observer);
    // Opens an existing project folder (see projects/open.hpp).
    static std::expected<std::unique_ptr<Opened>, ProjectError> open_judged(const std::filesystem::path& folder,
                                                                            Transitions& observer);

    // Writes `project.json` or `autosave.json` at `revision` after the checks.
    std::expected<Saved, ProjectError> write(ProjectFile file, const Project& project, std::uint64_t revision,
                                             Transitions& observer);
    // The revision the next write must carry.
    std::expected<std::uint64_t, ProjectError> next(const Project& project) const;
    // `next`, `write` of project.json, then removal of the autosaves it
    // supersedes; what could not be removed is listed in `kept`.
    std::expected<Saved, ProjectError> save(const Project& project, Transitions& observer);
    // Success when the file may be replaced: it is missing, or holds exactly
    // the bytes this session knows.
    std::expected<void, ProjectError> compare(ProjectFile file) const;
    // Renames autosave.json to discarded-autosave.json after the checks.
    std::expected<void, ProjectError> discard_autosave(Transitions& observer);
    // Ends the session with the clean-close mark; with `set_aside` it first
    // sets the autosave aside. The lock is released whatever happens.
    std::expected<void, ProjectError> close(bool set_aside, Transitions& observer) &&;
    // Deletes the folder when it holds only this session's own unchanged
    // files (the untitled reel's folder).
    std::expected<void, ProjectError> remove(Transitions& observer) &&;

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t revision() const { return revision_; }
    const ProjectId& project() const { return project_; }
    const std::optional<Known>& known(ProjectFile file) const { return known_[index(file)]; }
    const ProjectLock& lock() const { return lock_; }

    // For the open: what it learned about the files, and the revision raised
    // when a recovery is pending.
    void forget(ProjectFile file) { known_[index(file)].reset(); }
    void raise_revision(std::uint64_t revision) { revision_ = std::max(revision_, revision); }

private:
    static std::size_t index(ProjectFile file) { return static_cast<std::size_t>(file); }
    bool lock_holds() const;
    // `next`, optionally without looking at project.json.
    std::expected<std::uint64_t, ProjectError> next_after(const Project& project, bool with_project_file) const;
    // The clean-close mark, then unlock, then close the descriptor.
    std::expected<void, ProjectError> close_lock();

    std::filesystem::path folder_;
    std::uint64_t revision_;
    ProjectLock lock_;
    ProjectId project_;
    KnownFiles known_;
};

struct Created {
    ProjectSession session;
    Saved saved;
};

}  // namespace tessal_store::projects::session

namespace tessal_store::projects {
using session::Created;
using session::Known;
using session::ProjectSession;
using session::Saved;
}  // namespace tessal_store::projects
