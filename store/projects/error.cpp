/*
 * Turns project errors into text. name() gives each DiskStage its word, text() gives each
 * ProjectError alternative a plain sentence, and debug() gives a struct-like form naming the
 * variant and its fields. io_error and interrupted build the Disk and Interrupted alternatives
 * that the store's operations return.
 */
#include "store/projects/error.hpp"

#include <array>

#include <fmt/format.h>

namespace tessal_store::projects::error {

// The enumerator's value is the index into the array, so the array must follow DiskStage's
// declaration order, Read = 0 to Lock = 6, and must grow when a stage is added.
std::string_view name(DiskStage stage) {
    static constexpr std::array<std::string_view, 7> names = {"Read",    "Create", "Write", "Sync",
                                                               "Replace", "Remove", "Lock"};
    return names[static_cast<std::size_t>(stage)];
}

// std::visit needs an operator() for every alternative of the variant, so a new problem kind does
// not compile until it is added here.
std::string CollectProblem::debug() const {
    struct Debug {
        std::string operator()(const OlderVersion& p) const {
            // "{{" and "}}" are fmt's escapes for literal braces, giving for example "OlderVersion
            // { reel: ReelId(2), version: SourceVersionId(5) }".
            return fmt::format("OlderVersion {{ reel: {}, version: {} }}", p.reel.debug(), p.version.debug());
        }
        std::string operator()(const Unavailable& p) const {
            return fmt::format("Unavailable {{ source: {} }}", p.source.debug());
        }
        std::string operator()(const Changed& p) const {
            return fmt::format("Changed {{ source: {} }}", p.source.debug());
        }
    };
    return std::visit(Debug{}, value);
}

namespace {

// text() names the file by its file name, such as "project.json", while debug() uses
// observer::name, which gives "Autosave" or "DiscardedAutosave".
std::string file_text(ProjectFile file) { return std::string(observer::file_name(file)); }

}  // namespace

// One sentence per alternative, chosen by std::visit on the held alternative.
std::string ProjectError::text() const {
    struct Text {
        std::string operator()(const OutsideDataVolume&) const {
            return "the folder is not on this computer's own data volume";
        }
        std::string operator()(const NotAFolder&) const { return "the path is not a folder"; }
        std::string operator()(const FolderExists&) const { return "the folder already holds other files"; }
        std::string operator()(const NoProject&) const { return "the folder holds no project.json"; }
        std::string operator()(const LockFileUnsafe&) const {
            return "the project's lock file is a link, not a plain file, or was replaced";
        }
        std::string operator()(const LockLost&) const { return "the project's lock file is no longer this session's"; }
        std::string operator()(const OpenElsewhere& e) const {
            // The process number appears only when the optional holds one.
            if (e.pid) return fmt::format("the project is open in process {}", *e.pid);
            return "the project is open elsewhere";
        }
        std::string operator()(const Unreadable& e) const {
            return fmt::format("{} does not read as a project file ({})", file_text(e.file), e.refusal.debug());
        }
        std::string operator()(const Unwritable& e) const {
            return fmt::format("the project cannot be written ({})", e.refusal.debug());
        }
        std::string operator()(const ChangedOnDisk& e) const {
            return fmt::format("{} was changed by another program", file_text(e.file));
        }
        std::string operator()(const WrongProject&) const { return "the project is another than the session's"; }
        std::string operator()(const RevisionsExhausted&) const { return "no project revision number is left"; }
        std::string operator()(const VerifyFailed& e) const {
            return fmt::format("{} read back differently than written", file_text(e.file));
        }
        std::string operator()(const DestinationExists&) const { return "the destination already exists"; }
        std::string operator()(const NotCollectable& e) const {
            return fmt::format("the project's sources are not ready to collect ({} problems)", e.problems.size());
        }
        std::string operator()(const SourceChanged& e) const {
            return fmt::format("source {} changed while it was copied", e.source.text());
        }
        std::string operator()(const CopyMismatch& e) const {
            return fmt::format("the copy of source {} read back differently", e.source.text());
        }
        std::string operator()(const Interrupted& e) const {
            return fmt::format("stopped after {}", e.transition.debug());
        }
        std::string operator()(const Disk& e) const {
            // Example: Sync with StorageFull gives "a disk operation failed (Sync: StorageFull)".
            return fmt::format("a disk operation failed ({}: {})", name(e.stage), tessal_platform::debug(e.kind));
        }
    };
    return std::visit(Text{}, value);
}

// Each form begins with the variant's name; fields print as "name: value" inside braces.
std::string ProjectError::debug() const {
    struct Debug {
        std::string operator()(const OutsideDataVolume&) const { return "OutsideDataVolume"; }
        std::string operator()(const NotAFolder&) const { return "NotAFolder"; }
        std::string operator()(const FolderExists&) const { return "FolderExists"; }
        std::string operator()(const NoProject&) const { return "NoProject"; }
        std::string operator()(const LockFileUnsafe&) const { return "LockFileUnsafe"; }
        std::string operator()(const LockLost&) const { return "LockLost"; }
        std::string operator()(const OpenElsewhere& e) const {
            // The optional prints as Some(812) or None.
            return e.pid ? fmt::format("OpenElsewhere {{ pid: Some({}) }}", *e.pid) : "OpenElsewhere { pid: None }";
        }
        std::string operator()(const Unreadable& e) const {
            return fmt::format("Unreadable {{ refusal: {}, file: {} }}", e.refusal.debug(), observer::name(e.file));
        }
        std::string operator()(const Unwritable& e) const {
            return fmt::format("Unwritable {{ refusal: {} }}", e.refusal.debug());
        }
        std::string operator()(const ChangedOnDisk& e) const {
            return fmt::format("ChangedOnDisk {{ file: {} }}", observer::name(e.file));
        }
        std::string operator()(const WrongProject&) const { return "WrongProject"; }
        std::string operator()(const RevisionsExhausted&) const { return "RevisionsExhausted"; }
        std::string operator()(const VerifyFailed& e) const {
            return fmt::format("VerifyFailed {{ file: {} }}", observer::name(e.file));
        }
        std::string operator()(const DestinationExists&) const { return "DestinationExists"; }
        std::string operator()(const NotCollectable& e) const {
            std::string out = "NotCollectable { problems: [";
            // Problems are joined with ", ", and none precedes the first, giving "[A, B]", or "[]"
            // when the list is empty.
            for (std::size_t i = 0; i < e.problems.size(); ++i) out += (i ? ", " : "") + e.problems[i].debug();
            return out + "] }";
        }
        std::string operator()(const SourceChanged& e) const {
            return fmt::format("SourceChanged {{ source: {} }}", e.source.debug());
        }
        std::string operator()(const CopyMismatch& e) const {
            return fmt::format("CopyMismatch {{ source: {} }}", e.source.debug());
        }
        std::string operator()(const Interrupted& e) const {
            return fmt::format("Interrupted {{ transition: {}, kind: {} }}", e.transition.debug(),
                               tessal_platform::debug(e.kind));
        }
        std::string operator()(const Disk& e) const {
            return fmt::format("Disk {{ stage: {}, kind: {} }}", name(e.stage), tessal_platform::debug(e.kind));
        }
    };
    return std::visit(Debug{}, value);
}

// The errno is mapped to an IoKind by the platform. For example, ENOSPC at Sync gives Disk {
// stage: Sync, kind: StorageFull }.
ProjectError io_error(DiskStage stage, int err) {
    return ProjectError{ProjectError::Disk{stage, tessal_platform::io_kind_of_errno(err)}};
}

// This overload passes on only the error's code.
ProjectError io_error(DiskStage stage, tessal_platform::SysError err) { return io_error(stage, err.code); }

ProjectError interrupted(const Transition& transition, IoKind kind) {
    return ProjectError{ProjectError::Interrupted{transition, kind}};
}

}  // namespace tessal_store::projects::error
