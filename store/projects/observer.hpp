#pragma once
// The numbered stages of the long operations on project folders, and the
// observer that each stage is reported to once its work is done. The
// observer may stop the operation there.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"
#include "store/sources/id.hpp"

namespace tessal_store::projects::observer {

// Which of the three project files of a folder. The numbers travel to the
// client as they are.
enum class ProjectFile : std::uint8_t { Project, Autosave, DiscardedAutosave };

// "project.json", "autosave.json", "discarded-autosave.json"
std::string_view file_name(ProjectFile file);
// Project, Autosave, DiscardedAutosave
std::string_view name(ProjectFile file);

enum class Stage : std::uint8_t {
    FolderCreated,
    LockTaken,
    PartialWritten,
    PartialSynced,
    PartialVerified,
    Placed,
    FolderSynced,
    PartialsRemoved,
    AutosaveRemoved,
    AutosaveSetAside,
    FileRemoved,
    FolderRemoved,
    CollectStaged,
    CollectSourceCopied,
    CollectSourceVerified,
    CollectManifestWritten,
    CollectVerified,
    CollectPlaced,
    CollectParentSynced,
};
std::string_view name(Stage stage);

// The stage an operation has just completed, with the file or source it
// concerns for the stages that name one.
struct Transition {
    Stage stage;
    std::variant<std::monostate, ProjectFile, sources::SourceId> about;

    static Transition of(Stage stage) { return {stage, std::monostate{}}; }
    static Transition of(Stage stage, ProjectFile file) { return {stage, file}; }
    static Transition of(Stage stage, sources::SourceId source) { return {stage, source}; }

    std::uint8_t number() const { return static_cast<std::uint8_t>(stage); }
    bool operator==(const Transition&) const = default;
    // PartialWritten(Project), CollectSourceCopied(SourceId(3)), LockTaken
    std::string debug() const;
};

// The observer's answer: go on, or stop with an error kind (by convention
// `Interrupted`).
using Reached = std::expected<void, tessal_platform::IoKind>;

class Transitions {
public:
    virtual ~Transitions() = default;
    // `path` is the file or folder the stage concerns.
    virtual Reached reached(const Transition& transition, const std::filesystem::path& path) = 0;
};

// Always goes on.
class Unobserved final : public Transitions {
public:
    Reached reached(const Transition&, const std::filesystem::path&) override { return {}; }
};

}  // namespace tessal_store::projects::observer

namespace tessal_store::projects {
using observer::ProjectFile;
using observer::Reached;
using observer::Stage;
using observer::Transition;
using observer::Transitions;
using observer::Unobserved;
}  // namespace tessal_store::projects
