/*
 * Gives the spellings of project files and stages: file names on disk, and the names used in debug
 * text such as `PartialWritten(Project)`.
 */
#include "store/projects/observer.hpp"

#include <array>

namespace tessal_store::projects::observer {

std::string_view file_name(ProjectFile file) {
    switch (file) {
    case ProjectFile::Project: return "project.json";
    case ProjectFile::Autosave: return "autosave.json";
    case ProjectFile::DiscardedAutosave: return "discarded-autosave.json";
    }
    // Reached only when `file` holds a value outside the three enumerators; the project file's
    // name is the fallback.
    return "project.json";
}

std::string_view name(ProjectFile file) {
    switch (file) {
    case ProjectFile::Project: return "Project";
    case ProjectFile::Autosave: return "Autosave";
    case ProjectFile::DiscardedAutosave: return "DiscardedAutosave";
    }
    // Same fallback as `file_name`, for a value outside the enumerators.
    return "Project";
}

std::string_view name(Stage stage) {
    // Entries follow the order of `Stage` exactly, so a stage's number indexes its name; a new
    // stage needs its entry at the same position and a larger array size.
    static constexpr std::array<std::string_view, 19> names = {
        "FolderCreated",   "LockTaken",          "PartialWritten",        "PartialSynced",
        "PartialVerified", "Placed",             "FolderSynced",          "PartialsRemoved",
        "AutosaveRemoved", "AutosaveSetAside",   "FileRemoved",           "FolderRemoved",
        "CollectStaged",   "CollectSourceCopied", "CollectSourceVerified", "CollectManifestWritten",
        "CollectVerified", "CollectPlaced",      "CollectParentSynced",
    };
    return names[static_cast<std::size_t>(stage)];
}

std::string Transition::debug() const {
    std::string out(name(stage));
    // A transition that names nothing adds no parentheses, giving plain "LockTaken".
    if (const auto* file = std::get_if<ProjectFile>(&about)) out += "(" + std::string(name(*file)) + ")";
    if (const auto* source = std::get_if<sources::SourceId>(&about)) out += "(" + source->debug() + ")";
    return out;
}

}  // namespace tessal_store::projects::observer
