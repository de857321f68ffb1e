#pragma once
// Exporting one reel to a new WAV file on this computer, crash-safely: it is
// rendered into a locked staging folder beside the destination, read back,
// given a receipt beside the destination and moved into place with a rename
// that never replaces anything. A destination that is taken is answered with
// the earlier file when its receipt shows it is this very export, unchanged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "reel/plan.hpp"
#include "render/export/error.hpp"
#include "render/export/steps.hpp"
#include "render/output/cancel.hpp"
#include "render/receipt.hpp"
#include "render/sources.hpp"

namespace tessal_render::export_::file {

// The reel domain's numbers of the revision exported.
struct RevisionNumbers {
    std::uint32_t session = 0;
    std::uint32_t reel = 0;
    std::uint32_t revision = 0;
    bool operator==(const RevisionNumbers&) const = default;
};

struct ReelExport {
    // The render receipt of the file rendered now; none when recognised.
    std::optional<tessal_render::receipt::RenderReceipt> receipt;
    std::filesystem::path path;  // the destination's resolved folder joined with its name
    std::string name;            // UTF-8
    std::string sha256;          // as read back after publishing (or hashed when recognised)
    std::string plan_digest;
    std::string audio_digest;
    std::uint64_t bytes = 0;
    RevisionNumbers revision;
    bool parent_synced = false;
    bool already_exported = false;

    bool operator==(const ReelExport&) const = default;
};

// "tessal.reel-export/1:{session}:{reel}:{revision}:{plan digest}", and
// ":float" when headroom is allowed.
std::string identity(const RevisionNumbers& revision, const tessal_reel::RenderPlan& plan, bool headroom);

// Reports Staged, RenderedReel, Verified, Receipted, Published and
// ParentSynced to `steps` (none when an earlier export is recognised); the
// cancel token is honoured until just after Verified.
std::expected<ReelExport, ExportError> export_reel_file_with_headroom(
    const tessal_reel::RenderPlan& plan, sources::SourceProvider& provider, const RevisionNumbers& revision,
    const std::filesystem::path& destination, const output::CancelToken& cancel, Steps& steps, bool headroom);

}  // namespace tessal_render::export_::file
