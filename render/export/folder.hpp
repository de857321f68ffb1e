#pragma once
// Exporting a card set to a new folder laid out like a card's root: its slot
// files and, when a settings profile applies, a patched "options.txt". The
// folder is built in a locked staging folder beside the destination, read
// back, given a receipt beside the destination and moved into place by one
// rename that never replaces anything. A destination that exists is answered
// with the earlier folder when its receipt shows the same export, unchanged.
// Also the folder checks both exports share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "morphagene/settings/profile.hpp"
#include "render/export/error.hpp"
#include "render/export/exported_file.hpp"
#include "render/export/render_all.hpp"
#include "render/export/steps.hpp"
#include "render/output/cancel.hpp"

namespace tessal_render::export_ {

namespace settings {
// No profile: no "options.txt" is exported.
struct NoProfile {
    bool operator==(const NoProfile&) const = default;
};
// A profile, but no base "options.txt" to patch: nothing is written.
struct NotApplied {
    bool operator==(const NotApplied&) const = default;
};
// The base file patched with the profile's entries.
struct Patch {
    std::string base;
    tessal_morphagene::settings::profile::SettingsProfile profile;
};
struct Applied {
    std::string sha256;
    std::uint64_t bytes = 0;
    bool operator==(const Applied&) const = default;
};
}  // namespace settings

using ExportSettings = std::variant<settings::NoProfile, settings::NotApplied, settings::Patch>;
using SettingsOutcome = std::variant<settings::NoProfile, settings::NotApplied, settings::Applied>;

struct ExportReceipt {
    std::filesystem::path folder;  // the destination's resolved folder joined with its name
    std::vector<ExportedFile> files;
    SettingsOutcome settings;
    bool parent_synced = false;
    bool already_published = false;

    bool operator==(const ExportReceipt&) const = default;
};

}  // namespace tessal_render::export_

namespace tessal_render::export_::folder {

// Whether `folder` holds exactly `names`: StrayFile for the first other entry
// met, ReadbackMismatch for the smallest name missing, Io { Readback, .. }
// when it cannot be listed. Only names are compared.
std::expected<void, ExportError> check_names(const std::filesystem::path& folder, std::set<std::string> names);

// Flushes the folder's entries to the device. Io { Write, .. } on failure.
std::expected<void, ExportError> sync_folder(const std::filesystem::path& folder);

// Removes the folder and everything in it, never following a link; failures
// are ignored.
void remove(const std::filesystem::path& folder);

// Reports Staged, Rendered per slot, SettingsPatched (with Patch), Verified,
// Receipted, Published and ParentSynced (none when recognised); the cancel
// flag is honoured until just after Verified.
std::expected<ExportReceipt, ExportError> export_folder(std::vector<SlotJob> jobs, ExportSettings settings,
                                                        const std::filesystem::path& destination,
                                                        const std::string& identity, const output::CancelToken& cancel,
                                                        Steps& steps);

}  // namespace tessal_render::export_::folder
