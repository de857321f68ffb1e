/*
 * Exports one rendered reel as a single WAV file in a destination folder, going through a staging
 * folder next to it. export_reel_file_with_headroom first checks the destination. If the name is
 * taken, it clears stale staging and tries to recognise an earlier export with the same identity
 * from its reel receipt. Otherwise it stages, and Fresh renders into the staging folder, verifies
 * bytes and listing, writes the receipt and renames the file into place without overwriting. Each
 * stage is reported to the Steps observer, which can stop the export; the published file is then
 * hashed again and the parent folder synced.
 */
#include "render/export/file.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/rename.hpp"
#include "platform/utf8.hpp"
#include "render/export/folder.hpp"
#include "render/export/leaf.hpp"
#include "render/export/receipt.hpp"
#include "render/export/reel_receipt.hpp"
#include "render/export/staging.hpp"
#include "render/output/destination.hpp"
#include "render/output/publish.hpp"

namespace tessal_render::export_::file {

namespace {

namespace re = error::render_error;
using output::destination::Destination;

ExportError destination_error(RenderError error) { return export_error::Destination{std::move(error)}; }

// A plain, visible name of valid UTF-8 ending in ".wav" in any case.
bool fit_reel_name(const std::string& name) {
    if (!tessal_platform::utf8::valid(name)) return false;
    // The size check comes before substr, so a name shorter than ".wav" never reads before its
    // start.
    if (name.empty() || name[0] == '.' || name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // Only ASCII letters are lowered, so "Take.Wav" gives the tail ".wav" and passes.
    for (char& ch : tail)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return tail == ".wav";
}

ExportError render_failure(RenderError error) {
    // A render stopped by cancellation is reported as the export being cancelled, not as a reel
    // render failure.
    if (error.is<re::Cancelled>()) return export_error::Cancelled{};
    return export_error::ReelRender{std::move(error)};
}

// The steps from the staged folder to the file in place. Any failure here is
// answered after the caller removed the staging folder.
struct Fresh {
    // Every field is a reference, so a Fresh must not outlive the arguments and locals of the call
    // that builds it.
    const tessal_reel::RenderPlan& plan;
    sources::SourceProvider& provider;
    const RevisionNumbers& revision;
    const output::CancelToken& cancel;
    Steps& steps;
    bool headroom;
    const std::string& identity;
    const std::filesystem::path& folder;  // F, resolved
    const std::string& name;              // N
    const std::filesystem::path& staged;  // S

    // From the staged folder to the file at its name: answers the render receipt.
    std::expected<tessal_render::receipt::RenderReceipt, ExportError> stage_and_publish() const {
        const std::filesystem::path target = folder / name;
        const std::filesystem::path staged_file = staged / name;
        // A failed reached() ends the export with Stopped at that step; the observer's own error
        // is dropped.
        if (!steps.reached(Step::staged(), staged)) return std::unexpected(export_error::Stopped{Step::staged()});

        auto published = output::publish::render_reel_file(plan, provider, staged_file, cancel, headroom);
        if (!published) return std::unexpected(render_failure(published.error()));
        tessal_render::receipt::RenderReceipt render = std::move(published->receipt);
        if (!steps.reached(Step::rendered_reel(), staged_file))
            return std::unexpected(export_error::Stopped{Step::rendered_reel()});

        auto hashed = receipt::hash_file(staged_file);
        if (!hashed) return std::unexpected(io_error(IoStage::Readback, hashed.error()));
        // The staged file is read back and its size and hash compared with what the renderer
        // reported before anything is published.
        if (hashed->bytes != render.file_bytes || hashed->sha256 != render.file_sha256)
            return std::unexpected(export_error::ReadbackMismatch{name});
        // The staging folder must hold exactly the lock file and the reel: an extra entry is a
        // StrayFile, a missing one a ReadbackMismatch.
        if (auto names = folder::check_names(staged, {std::string(staging::lock_name), name}); !names)
            return std::unexpected(names.error());
        if (!steps.reached(Step::verified(), staged)) return std::unexpected(export_error::Stopped{Step::verified()});
        // This is the last cancellation check; once past it, the receipt and rename go ahead.
        if (cancel.is_set()) return std::unexpected(export_error::Cancelled{});
        if (auto synced = folder::sync_folder(staged); !synced) return std::unexpected(synced.error());

        // The receipt is written beside the destination before the rename, so whenever the named
        // file exists its receipt is already there.
        if (auto written = reel_receipt::write(folder, name, identity, revision, render); !written)
            return std::unexpected(written.error());
        if (!steps.reached(Step::receipted(), receipt::path(folder, name))) {
            // The receipt just written is removed, so none is left for a file that never appeared.
            receipt::remove(folder, name);
            return std::unexpected(export_error::Stopped{Step::receipted()});
        }
        // rename_exclusive fails rather than replace a file; EEXIST means the name was taken after
        // the check and becomes DestinationExists, any other error an IO failure at Publish, in
        // both cases after the receipt is removed.
        if (auto moved = tessal_platform::rename_exclusive(staged_file, target); !moved) {
            receipt::remove(folder, name);
            if (moved.error().code == EEXIST) return std::unexpected(destination_error(re::DestinationExists{}));
            return std::unexpected(io_error(IoStage::Publish, moved.error()));
        }
        return render;
    }
};

std::string lowercase_hex(const tessal_reel::plan::Digest& digest) { return tessal_render::receipt::hex(digest); }

}  // namespace

std::string identity(const RevisionNumbers& revision, const tessal_reel::RenderPlan& plan, bool headroom) {
    // With session 1, reel 2, revision 3 and no headroom this gives "tessal.reel-export/1:1:2:3:"
    // followed by the plan digest; headroom appends ":float", and recognise is handed this string.
    return fmt::format("tessal.reel-export/1:{}:{}:{}:{}{}", revision.session, revision.reel, revision.revision,
                       lowercase_hex(plan.plan_digest()), headroom ? ":float" : "");
}

std::expected<ReelExport, ExportError> export_reel_file_with_headroom(
    const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider, const RevisionNumbers& revision,
    const std::filesystem::path& destination, const output::CancelToken& cancel, Steps& steps, bool headroom) {
    // Checking the destination: nothing is made until it is known to be free.
    if (leaf::under_volumes(destination.native())) return std::unexpected(destination_error(re::OutsideDataVolume{}));
    // A destination without a leaf or with an unfit name is refused as DestinationInvalid before
    // anything on disk is touched.
    const auto leaf = leaf::of(destination.native());
    if (!leaf || !fit_reel_name(leaf->name)) return std::unexpected(destination_error(re::DestinationInvalid{}));
    const std::string export_identity = identity(revision, plan, headroom);
    auto checked = Destination::check(leaf->path);
    if (!checked) {
        // Only DestinationExists leads to recognition; any other check failure is returned wrapped
        // as Destination.
        if (!checked.error().is<re::DestinationExists>()) return std::unexpected(destination_error(checked.error()));
        // Taken: perhaps by this very export, unchanged.
        auto resolved = leaf::resolve(leaf->parent);
        if (!resolved) return std::unexpected(destination_error(re::DestinationInvalid{}));
        // Stale staging folders in the parent are cleared first, then recognise answers from the
        // receipt without rendering again.
        staging::reclaim(*resolved);
        return reel_receipt::recognise(*resolved, leaf->name, export_identity);
    }
    const std::filesystem::path& folder_path = checked->folder();
    const std::string& name = checked->name();
    const std::filesystem::path target = checked->path();

    staging::reclaim(folder_path);
    // The name is free, so any receipt already under it describes no file here and is removed
    // before staging.
    receipt::remove(folder_path, name);
    auto staging = staging::stage(folder_path, name);
    if (!staging) return std::unexpected(staging.error());

    const Fresh fresh{plan, provider, revision, cancel, steps, headroom, export_identity, folder_path, name,
                      staging->path};
    auto render = fresh.stage_and_publish();
    if (!render) {
        // Any failure inside Fresh removes the whole staging folder before the error is returned.
        folder::remove(staging->path);
        return std::unexpected(render.error());
    }
    // The observer's answer to Published is only recorded and cannot stop the export, since the
    // file is already in place.
    const bool published_accepted = steps.reached(Step::published(), target).has_value();
    ::unlink((staging->path / staging::lock_name).c_str());
    ::rmdir(staging->path.c_str());
    // The lock is released only after the lock file and the emptied staging folder are gone.
    staging->lock.reset();

    auto hashed = receipt::hash_file(target);
    if (!hashed) return std::unexpected(io_error(IoStage::Readback, hashed.error()));
    // On a mismatch the receipt is removed, but the published file stays at its name.
    if (hashed->bytes != render->file_bytes || hashed->sha256 != render->file_sha256) {
        receipt::remove(folder_path, name);
        return std::unexpected(export_error::ReadbackMismatch{name});
    }
    bool parent_synced = false;
    // The parent is synced only if Published was accepted, and ParentSynced is reported only after
    // a successful sync; parent_synced records whether both held.
    if (published_accepted && folder::sync_folder(folder_path))
        parent_synced = steps.reached(Step::parent_synced(), folder_path).has_value();

    ReelExport result{std::nullopt,
                      target,
                      name,
                      std::move(hashed->sha256),
                      render->plan_digest,
                      render->audio_digest,
                      hashed->bytes,
                      revision,
                      parent_synced,
                      false};
    // The receipt is moved out of render only after the fields above were read from it.
    result.receipt = std::move(*render);
    return result;
}

}  // namespace tessal_render::export_::file
