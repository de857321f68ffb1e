#pragma once
// The slot files of a folder export: every slot's reel rendered (or an empty
// reel written) into the export folder and published crash-safely, then all
// read back; on any failure every file published by the call is removed
// again, so the folder holds all of them or none.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "morphagene/slot.hpp"
#include "reel/plan.hpp"
#include "render/export/error.hpp"
#include "render/export/exported_file.hpp"
#include "render/export/steps.hpp"
#include "render/output/cancel.hpp"
#include "render/sources.hpp"

namespace tessal_render::export_ {

struct SlotJob {
    tessal_morphagene::slot::Slot slot;
    // None for a slot that gets an empty reel; then no provider either.
    std::shared_ptr<const tessal_reel::RenderPlan> plan;
    std::unique_ptr<sources::SourceProvider> provider;
};

}  // namespace tessal_render::export_

namespace tessal_render::export_::render_all {

// The published files in slot order. Reports Rendered for each slot with the
// file's path; polls the token before each slot and throughout its render.
std::expected<std::vector<ExportedFile>, ExportError> render_all(std::vector<SlotJob> jobs,
                                                                 const std::filesystem::path& folder,
                                                                 const output::CancelToken& token, Steps& steps);

// Whether every file in `folder` still has the size and SHA-256 of its row:
// Io { Readback, .. } when one cannot be read, ReadbackMismatch when one differs.
std::expected<void, ExportError> check_files(const std::filesystem::path& folder, std::span<const ExportedFile> files);

}  // namespace tessal_render::export_::render_all
