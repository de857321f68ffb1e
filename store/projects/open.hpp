#pragma once
// Opening a project folder: reading and judging its three project files,
// taking and claiming the lock, clearing what an interrupted save left, and
// deciding what becomes of an autosave. A newer autosave of the same project
// is never applied silently: the open ends with a pending recovery.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/sha256.hpp"
#include "store/projects/error.hpp"
#include "store/projects/lock.hpp"
#include "store/projects/manifest.hpp"
#include "store/projects/observer.hpp"
#include "store/projects/session.hpp"

namespace tessal_store::projects::open {

using tessal_platform::Sha256Bytes;

// The bytes of one project file, nothing when it does not exist; a file above
// 64 MiB is refused (`Unreadable` with `TooLarge`) before it is read.
std::expected<std::optional<std::string>, ProjectError> read_file(const std::filesystem::path& folder,
                                                                  ProjectFile file);
// A project file's SHA-256 and length, with its bytes when it is at most
// 64 MiB long; a longer file is hashed as a stream and never held in memory.
struct FileContent {
    Sha256Bytes digest{};
    std::uint64_t size = 0;
    std::optional<std::string> bytes;
};
// Nothing when the file does not exist.
std::expected<std::optional<FileContent>, ProjectError> read_content(const std::filesystem::path& folder,
                                                                     ProjectFile file);
// The SHA-256 of a project file of any length, read as a stream and never
// held whole; nothing when the file does not exist.
std::expected<std::optional<Sha256Bytes>, ProjectError> digest_file(const std::filesystem::path& folder,
                                                                    ProjectFile file);

// The manifest of the folder's project.json.
std::expected<Manifest, ProjectError> read_project(const std::filesystem::path& folder);

// An autosave or discarded autosave as judged: what it decoded to (or why
// not), and the SHA-256 of its bytes.
struct JudgedFile {
    std::expected<Manifest, ManifestRefusal> manifest;
    Sha256Bytes digest{};
};

struct Judgement {
    Manifest saved;
    std::string saved_bytes;
    Sha256Bytes saved_digest{};
    std::optional<JudgedFile> autosave;
    std::optional<JudgedFile> discarded;
};

// Reads and judges the three files. A newer program's autosave or discarded
// autosave stops the open; other refusals of those two are kept in the
// judgement. A file of either above 64 MiB is judged `TooLarge` with the
// digest of its whole content. `earlier` is a judgement of the same folder
// whose decoded files are reused when the bytes are the same.
std::expected<Judgement, ProjectError> judge(const std::filesystem::path& folder, Judgement* earlier = nullptr);

// What the open did about autosave.json.
namespace finding {
struct NoAutosave { bool operator==(const NoAutosave&) const = default; };
struct Superseded { std::uint64_t revision; bool operator==(const Superseded&) const = default; };
struct OtherProject { bool operator==(const OtherProject&) const = default; };
struct UnreadableAutosave { ManifestRefusal refusal; bool operator==(const UnreadableAutosave&) const = default; };
}  // namespace finding
using AutosaveFinding =
    std::variant<finding::NoAutosave, finding::Superseded, finding::OtherProject, finding::UnreadableAutosave>;

struct OpenReport {
    AutosaveFinding autosave;
    std::uint64_t partials_removed = 0;
    // Any record means the previous session ended without closing.
    lock::FoundRecord lock_record;
};

struct ReadyProject {
    ProjectSession session;
    Manifest saved;
};

// An open that waits for the musician to choose between the save and a newer
// autosave of the same project.
struct PendingRecovery {
    ProjectSession session;
    Manifest saved;
    Manifest autosaved;
    std::uint64_t autosave_revision = 0;
    OpenReport report;  // its finding is NoAutosave
    Sha256Bytes autosave_digest{};

    // Keeps the save: the autosave is set aside as discarded-autosave.json.
    // On failure the recovery is dropped (the lock released without the
    // clean-close mark).
    static std::expected<ReadyProject, ProjectError> keep_saved(PendingRecovery recovery, Transitions& observer);
};

struct Ready {
    ReadyProject project;
    OpenReport report;
};

// Removes a superseded autosave.json for an open.
std::expected<void, ProjectError> remove_stale(ProjectSession& session, Transitions& observer);

}  // namespace tessal_store::projects::open

namespace tessal_store::projects::session {
struct Opened {
    std::variant<open::Ready, open::PendingRecovery> value;
};
}  // namespace tessal_store::projects::session

namespace tessal_store::projects {
using open::AutosaveFinding;
using open::Judgement;
using open::OpenReport;
using open::PendingRecovery;
using open::Ready;
using open::ReadyProject;
using session::Opened;
}  // namespace tessal_store::projects
