#pragma once
// The one error type of the operations on project folders, with the small
// enumerations it carries: which project file, which kind of disk step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/sys_error.hpp"
#include "reel/ids.hpp"
#include "store/projects/manifest.hpp"
#include "store/projects/observer.hpp"
#include "store/sources/id.hpp"

namespace tessal_store::projects::error {

using tessal_platform::IoKind;
using observer::ProjectFile;
using observer::Transition;

// Where a system call failed. The numbers travel to the client as they are.
enum class DiskStage : std::uint8_t {
    Read,     // reading a file, its status or a folder listing
    Create,   // making a folder or a partial file
    Write,    // writing or truncating a file
    Sync,     // flushing a file or folder to the medium
    Replace,  // a rename over or onto an existing name
    Remove,   // removing a file or folder
    Lock,     // opening, taking or releasing the project's lock file
};
std::string_view name(DiskStage stage);

namespace problem {
// A reel uses a version that is not its source's current one.
struct OlderVersion {
    tessal_reel::ReelId reel;
    tessal_reel::SourceVersionId version;
    bool operator==(const OlderVersion&) const = default;
};
// The source's file is missing, unreadable or not a regular file.
struct Unavailable { sources::SourceId source; bool operator==(const Unavailable&) const = default; };
// The source's file has another length than its current version.
struct Changed { sources::SourceId source; bool operator==(const Changed&) const = default; };
}  // namespace problem

// One reason why a project cannot be collected yet.
struct CollectProblem {
    using OlderVersion = problem::OlderVersion;
    using Unavailable = problem::Unavailable;
    using Changed = problem::Changed;

    std::variant<OlderVersion, Unavailable, Changed> value;
    bool operator==(const CollectProblem&) const = default;
    // Unavailable { source: SourceId(3) }
    std::string debug() const;
};

namespace variant {
struct OutsideDataVolume { bool operator==(const OutsideDataVolume&) const = default; };
struct NotAFolder { bool operator==(const NotAFolder&) const = default; };
struct FolderExists { bool operator==(const FolderExists&) const = default; };
struct NoProject { bool operator==(const NoProject&) const = default; };
struct LockFileUnsafe { bool operator==(const LockFileUnsafe&) const = default; };
struct LockLost { bool operator==(const LockLost&) const = default; };
struct OpenElsewhere { std::optional<std::uint32_t> pid; bool operator==(const OpenElsewhere&) const = default; };
struct Unreadable {
    ManifestRefusal refusal;
    ProjectFile file;
    bool operator==(const Unreadable&) const = default;
};
struct Unwritable { ManifestRefusal refusal; bool operator==(const Unwritable&) const = default; };
struct ChangedOnDisk { ProjectFile file; bool operator==(const ChangedOnDisk&) const = default; };
struct WrongProject { bool operator==(const WrongProject&) const = default; };
struct RevisionsExhausted { bool operator==(const RevisionsExhausted&) const = default; };
struct VerifyFailed { ProjectFile file; bool operator==(const VerifyFailed&) const = default; };
struct DestinationExists { bool operator==(const DestinationExists&) const = default; };
struct NotCollectable {
    std::vector<CollectProblem> problems;
    bool operator==(const NotCollectable&) const = default;
};
struct SourceChanged { sources::SourceId source; bool operator==(const SourceChanged&) const = default; };
struct CopyMismatch { sources::SourceId source; bool operator==(const CopyMismatch&) const = default; };
struct Interrupted {
    Transition transition;
    IoKind kind;
    bool operator==(const Interrupted&) const = default;
};
struct Disk {
    DiskStage stage;
    IoKind kind;
    bool operator==(const Disk&) const = default;
};
}  // namespace variant

// Why an operation on a project folder failed. The project domain words it
// for the musician; `text()` is a plain sentence for logs and tests.
struct ProjectError {
    using OutsideDataVolume = variant::OutsideDataVolume;
    using NotAFolder = variant::NotAFolder;
    using FolderExists = variant::FolderExists;
    using NoProject = variant::NoProject;
    using LockFileUnsafe = variant::LockFileUnsafe;
    using LockLost = variant::LockLost;
    using OpenElsewhere = variant::OpenElsewhere;
    using Unreadable = variant::Unreadable;
    using Unwritable = variant::Unwritable;
    using ChangedOnDisk = variant::ChangedOnDisk;
    using WrongProject = variant::WrongProject;
    using RevisionsExhausted = variant::RevisionsExhausted;
    using VerifyFailed = variant::VerifyFailed;
    using DestinationExists = variant::DestinationExists;
    using NotCollectable = variant::NotCollectable;
    using SourceChanged = variant::SourceChanged;
    using CopyMismatch = variant::CopyMismatch;
    using Interrupted = variant::Interrupted;
    using Disk = variant::Disk;

    std::variant<OutsideDataVolume, NotAFolder, FolderExists, NoProject, LockFileUnsafe, LockLost, OpenElsewhere,
                 Unreadable, Unwritable, ChangedOnDisk, WrongProject, RevisionsExhausted, VerifyFailed,
                 DestinationExists, NotCollectable, SourceChanged, CopyMismatch, Interrupted, Disk>
        value;

    bool operator==(const ProjectError&) const = default;
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }

    // One sentence.
    std::string text() const;
    // The variant and its fields: Disk { stage: Sync, kind: StorageFull }
    std::string debug() const;
};

// A failed system call (its errno) as `Disk` at `stage`.
ProjectError io_error(DiskStage stage, int err);
ProjectError io_error(DiskStage stage, tessal_platform::SysError err);
// An observer's stop at `transition` as `Interrupted`.
ProjectError interrupted(const Transition& transition, IoKind kind);

}  // namespace tessal_store::projects::error

namespace tessal_store::projects {
using error::CollectProblem;
using error::DiskStage;
using error::interrupted;
using error::io_error;
using error::ProjectError;
}  // namespace tessal_store::projects
