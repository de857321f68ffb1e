/*
 * Renders each slot's reel into the export folder in slot order, and reads them all back before
 * reporting success. render_all sorts the jobs by slot number, rejects repeated slots and resolves
 * the folder through destination::data_volume_folder. render_each then calls render_slot for each
 * job, reports each Rendered step to steps, and collects ExportedFile rows. check_files hashes the
 * whole list again at the end. On failure, every file already collected is unlinked.
 */
#include "render/export/render_all.hpp"

#include <algorithm>

#include <unistd.h>

#include "render/export/receipt.hpp"
#include "render/output.hpp"
#include "render/output/destination.hpp"
#include "render/output/publish.hpp"

namespace tessal_render::export_::render_all {

namespace {

namespace re = error::render_error;

// One slot's file, published in `folder`.
std::expected<ExportedFile, RenderError> render_slot(SlotJob job, const std::filesystem::path& folder,
                                                     const output::CancelToken& token) {
    const std::string name = job.slot.file_name();
    const std::filesystem::path path = folder / name;
    // A missing plan means an empty reel. A plan without a provider is reported as an Unknown
    // source error instead of being rendered.
    if (!job.plan) {
        auto empty = output::write_empty_reel_file(path, token);
        if (!empty) return std::unexpected(empty.error());
        const auto& r = empty->receipt;
        // Both branches take size and hash from the render's own receipt and keep the whole
        // receipt in the row.
        return ExportedFile{job.slot, name, r.file_bytes, r.file_sha256, r};
    }
    if (!job.provider) return std::unexpected(RenderError{re::Source{{sources::source_error::Unknown{}}}});
    auto published = output::publish::render_reel_file(*job.plan, *job.provider, path, token, false);
    if (!published) return std::unexpected(published.error());
    const auto& r = published->receipt;
    return ExportedFile{job.slot, name, r.file_bytes, r.file_sha256, r};
}

// A Cancelled render error becomes export Cancelled, so cancelling mid-slot and cancelling between
// slots are reported alike; any other render error is wrapped together with its slot.
std::expected<void, ExportError> render_each(std::vector<SlotJob>& jobs, const std::filesystem::path& folder,
                                             const output::CancelToken& token, Steps& steps,
                                             std::vector<ExportedFile>& files) {
    for (auto& job : jobs) {
        if (token.is_set()) return std::unexpected(export_error::Cancelled{});
        // The slot is copied before job is moved into render_slot, because the error path still
        // needs it.
        const auto slot = job.slot;
        // The job's plan and provider go as soon as its file is done.
        auto file = render_slot(std::move(job), folder, token);
        if (!file) {
            if (file.error().is<re::Cancelled>()) return std::unexpected(export_error::Cancelled{});
            return std::unexpected(export_error::SlotRender{slot, file.error()});
        }
        // The row is stored before steps.reached is consulted, so a Stopped result still leaves
        // the file in files, and render_all unlinks it.
        files.push_back(std::move(*file));
        if (!steps.reached(Step::rendered(slot), folder / files.back().name))
            return std::unexpected(export_error::Stopped{Step::rendered(slot)});
    }
    // The readback runs only after every slot is done, so it also catches a file changed after its
    // own publish.
    return check_files(folder, files);
}

}  // namespace

std::expected<std::vector<ExportedFile>, ExportError> render_all(std::vector<SlotJob> jobs,
                                                                 const std::filesystem::path& folder,
                                                                 const output::CancelToken& token, Steps& steps) {
    // The loop below finds duplicates only as neighbours, which the sort by number makes them. For
    // example, slots 3, 1, 3 sort to 1, 3, 3 and fail at k = 2.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const SlotJob& a, const SlotJob& b) { return a.slot.number() < b.slot.number(); });
    for (std::size_t k = 1; k < jobs.size(); ++k)
        if (jobs[k].slot == jobs[k - 1].slot) return std::unexpected(export_error::DuplicateSlot{jobs[k].slot});
    // Every later path is built on the canonical folder, the cleanup included.
    auto canonical = output::destination::data_volume_folder(folder);
    if (!canonical) return std::unexpected(export_error::Destination{canonical.error()});

    std::vector<ExportedFile> files;
    if (auto done = render_each(jobs, *canonical, token, steps, files); !done) {
        // unlink results are ignored, and the original error is what gets returned.
        for (const auto& file : files) ::unlink((*canonical / file.name).c_str());
        return std::unexpected(done.error());
    }
    return files;
}

// Stops at the first failure, leaving later files unchecked; an empty span succeeds.
std::expected<void, ExportError> check_files(const std::filesystem::path& folder, std::span<const ExportedFile> files) {
    for (const auto& file : files) {
        auto hashed = receipt::hash_file(folder / file.name);
        if (!hashed) return std::unexpected(io_error(IoStage::Readback, hashed.error()));
        if (hashed->bytes != file.bytes || hashed->sha256 != file.sha256)
            return std::unexpected(export_error::ReadbackMismatch{file.name});
    }
    return {};
}

}  // namespace tessal_render::export_::render_all
