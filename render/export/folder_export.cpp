/*
 * Exports a folder. export_folder first checks the destination's leaf. A destination that already
 * exists goes to recognise::earlier_export. Otherwise it clears leftovers and stale receipts,
 * creates a locked staging folder and passes it to fill. fill renders the slots, may write a
 * patched options.txt, checks the files and the name list, syncs the folder and writes the receipt
 * beside the destination. After that, rename_exclusive moves the staging folder into place, the
 * lock file is unlinked, and the parent is synced. A failure before the rename removes the staging
 * folder; a failed rename also removes the receipt.
 */
#include <fcntl.h>
#include <unistd.h>

#include "morphagene/options/digest.hpp"
#include "morphagene/options/patch.hpp"
#include "morphagene/settings/catalog.hpp"
#include "morphagene/settings/diff.hpp"
#include "platform/files.hpp"
#include "platform/rename.hpp"
#include "platform/sha256.hpp"
#include "platform/utf8.hpp"
#include "render/export/folder.hpp"
#include "render/export/folder_recognise.hpp"
#include "render/export/io.hpp"
#include "render/export/leaf.hpp"
#include "render/export/receipt.hpp"
#include "render/export/staging.hpp"
#include "render/output/destination.hpp"

namespace tessal_render::export_::folder {

namespace {

namespace re = error::render_error;
namespace mo = tessal_morphagene::options;
using tessal_morphagene::settings::catalog::MG204;

constexpr std::string_view options_name = "options.txt";

// Writes the base "options.txt" patched with the profile into the staging
// folder and reads it back: the Applied outcome, or why not.
std::expected<settings::Applied, ExportError> write_patched(const settings::Patch& patch,
                                                            const std::filesystem::path& staged, Steps& steps) {
    // The digest of the base text is passed to both preview and apply, so both work against this
    // exact base.
    const auto pin = mo::digest::Sha256Digest::of(patch.base);
    const auto& entries = patch.profile.entries;
    // A refused preview ends the export as SettingsRefused. If apply fails after the preview has
    // passed, that is reported as ReadbackMismatch on options.txt.
    if (auto preview = tessal_morphagene::settings::diff::preview(patch.base, pin, entries, MG204); !preview)
        return std::unexpected(export_error::SettingsRefused{std::move(preview.error())});
    std::vector<mo::patch::Change> changes;
    for (const auto& entry : entries) changes.push_back({entry.key, entry.value});
    auto patched = mo::patch::apply(patch.base, pin, changes, MG204);
    if (!patched) return std::unexpected(export_error::ReadbackMismatch{std::string(options_name)});

    const std::filesystem::path path = staged / options_name;
    {
        // O_EXCL makes the create fail, rather than overwrite, when an entry with this name is
        // already in the staging folder.
        auto file = tessal_platform::open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!file) return std::unexpected(io_error(IoStage::Create, file.error()));
        if (auto written = io::write_all(file->get(), patched->bytes); !written)
            return std::unexpected(export_error::Io{written.error(), IoStage::Write});
        if (auto flushed = tessal_platform::full_flush(file->get()); !flushed)
            return std::unexpected(io_error(IoStage::Write, flushed.error()));
    }
    // The step is reported after the write has been flushed and its handle closed, but before the
    // read-back. Any change a step hook makes to the file therefore shows up as a mismatch.
    if (!steps.reached(Step::settings_patched(), path))
        return std::unexpected(export_error::Stopped{Step::settings_patched()});

    auto file = tessal_platform::open_file(path, O_RDONLY);
    if (!file) return std::unexpected(io_error(IoStage::Readback, file.error()));
    // The read limit is one byte over the expected size. A file that grew reads back longer and
    // fails the comparison instead of being cut to a match.
    auto back = io::read_open_file(file->get(), patched->bytes.size() + 1);
    if (!back) return std::unexpected(io_error(IoStage::Readback, {errno}));
    if (*back != patched->bytes) return std::unexpected(export_error::ReadbackMismatch{std::string(options_name)});
    // The hash and size come from the bytes read back, not from the buffer that was written.
    return settings::Applied{tessal_platform::sha256_hex(*back), back->size()};
}

struct Staged {
    std::vector<ExportedFile> files;
    SettingsOutcome outcome;
};

// Everything that happens inside the staging folder, up to the
// receipt beside the destination. The caller removes the folder on failure.
std::expected<Staged, ExportError> fill(std::vector<SlotJob> jobs, const ExportSettings& settings,
                                        const std::filesystem::path& staged, const std::filesystem::path& folder_path,
                                        const std::string& name, const std::string& identity,
                                        const output::CancelToken& cancel, Steps& steps) {
    if (!steps.reached(Step::staged(), staged)) return std::unexpected(export_error::Stopped{Step::staged()});
    auto files = render_all::render_all(std::move(jobs), staged, cancel, steps);
    if (!files) return std::unexpected(files.error());

    // The outcome starts as NoProfile. NotApplied is carried across as it is, and Patch is
    // replaced by the Applied result of the write.
    Staged result{std::move(*files), settings::NoProfile{}};
    if (std::holds_alternative<settings::NotApplied>(settings)) result.outcome = settings::NotApplied{};
    if (const auto* patch = std::get_if<settings::Patch>(&settings)) {
        auto applied = write_patched(*patch, staged, steps);
        if (!applied) return std::unexpected(applied.error());
        result.outcome = std::move(*applied);
    }
    const auto* applied = std::get_if<settings::Applied>(&result.outcome);

    if (auto checked = render_all::check_files(staged, result.files); !checked) return std::unexpected(checked.error());
    // The lock file is still in the staging folder at this point, so it belongs in the expected
    // names. options.txt is expected only when it was written.
    std::set<std::string> names{std::string(staging::lock_name)};
    for (const auto& f : result.files) names.insert(f.name);
    if (applied) names.insert(std::string(options_name));
    if (auto checked = check_names(staged, std::move(names)); !checked) return std::unexpected(checked.error());
    if (!steps.reached(Step::verified(), staged)) return std::unexpected(export_error::Stopped{Step::verified()});
    // Cancel is checked for the last time here, after Verified has been reported. Once past this
    // check, the export goes on to the receipt and the rename.
    if (cancel.is_set()) return std::unexpected(export_error::Cancelled{});
    // The staging folder's entries are flushed before the receipt is written.
    if (auto synced = sync_folder(staged); !synced) return std::unexpected(synced.error());

    std::optional<receipt::SettingsRecord> record;
    if (applied) record = receipt::SettingsRecord{applied->bytes, applied->sha256};
    // The receipt goes beside the destination, not inside the staging folder, so it exists before
    // the renamed folder appears.
    if (auto written = receipt::write(folder_path, name, identity, result.files, record); !written)
        return std::unexpected(written.error());
    // When Receipted is refused, the receipt is removed here. The staging folder is left for the
    // caller to remove.
    if (!steps.reached(Step::receipted(), receipt::path(folder_path, name))) {
        receipt::remove(folder_path, name);
        return std::unexpected(export_error::Stopped{Step::receipted()});
    }
    return result;
}

}  // namespace

std::expected<ExportReceipt, ExportError> export_folder(std::vector<SlotJob> jobs, ExportSettings settings,
                                                        const std::filesystem::path& destination,
                                                        const std::string& identity, const output::CancelToken& cancel,
                                                        Steps& steps) {
    const auto leaf = leaf::of(destination.native());
    if (!leaf) return std::unexpected(export_error::Destination{re::DestinationInvalid{}});
    // shown is the lossy UTF-8 form of the leaf name. It is used for the dot check and for
    // recognition.
    const std::string shown = tessal_platform::utf8::lossy(leaf->name);
    // A leaf starting with "." is refused, so "." and ".." are refused as well.
    if (shown.starts_with('.')) return std::unexpected(export_error::Destination{re::DestinationInvalid{}});
    auto checked = output::destination::Destination::check(leaf->path);
    if (!checked) {
        // A destination that is taken creates nothing. recognise::earlier_export either answers
        // with the earlier export or returns its own error.
        if (checked.error().is<re::DestinationExists>()) return recognise::earlier_export(*leaf, shown, identity);
        return std::unexpected(export_error::Destination{checked.error()});
    }
    // This runs after the destination checks, so a bad destination is reported before
    // NothingToExport. NotApplied with no jobs is also nothing to export.
    if (jobs.empty() && !std::holds_alternative<settings::Patch>(settings))
        return std::unexpected(export_error::NothingToExport{});

    const std::filesystem::path& folder_path = checked->folder();
    const std::string& name = checked->name();
    const std::filesystem::path target = checked->path();
    // Leftovers from earlier exports and any stale receipt under this name are cleared before the
    // new staging folder is created.
    staging::reclaim(folder_path);
    receipt::remove(folder_path, name);
    auto staging = staging::stage(folder_path, name);
    if (!staging) return std::unexpected(staging.error());

    auto staged = fill(std::move(jobs), settings, staging->path, folder_path, name, identity, cancel, steps);
    if (!staged) {
        folder::remove(staging->path);
        return std::unexpected(staged.error());
    }
    // The rename never replaces anything. EEXIST or ENOTEMPTY means something appeared at the
    // target during the export; this is reported as DestinationExists after both the receipt and
    // the staging folder have been removed.
    if (auto moved = tessal_platform::rename_exclusive(staging->path, target); !moved) {
        receipt::remove(folder_path, name);
        folder::remove(staging->path);
        const int err = moved.error().code;
        if (err == EEXIST || err == ENOTEMPTY) return std::unexpected(export_error::Destination{re::DestinationExists{}});
        return std::unexpected(io_error(IoStage::Publish, moved.error()));
    }
    // A refused Published step cannot undo the rename. It only skips the parent sync, so
    // parent_synced stays false.
    const bool published_accepted = steps.reached(Step::published(), target).has_value();
    ::unlink((target / staging::lock_name).c_str());
    bool parent_synced = false;
    // parent_synced is true only when the parent folder was flushed and the ParentSynced step was
    // accepted. A failed flush is not an error.
    if (published_accepted && sync_folder(folder_path))
        parent_synced = steps.reached(Step::parent_synced(), folder_path).has_value();
    // already_published is false here because this path always produces a new folder.
    return ExportReceipt{target, std::move(staged->files), std::move(staged->outcome), parent_synced, false};
}

}  // namespace tessal_render::export_::folder
