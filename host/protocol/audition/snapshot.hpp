#pragma once
// One side of a returned reel as a thing to render: its blob in the snapshot
// store, opened without following links and proven a single-link regular
// file on the store's device, read as a reel and made a one-splice revision.
#include "host/protocol/audition/result.hpp"
#include "host/protocol/audition/stage.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "reel/plan.hpp"
#include "render/output/cancel.hpp"

#include <expected>
#include <filesystem>
#include <memory>

namespace tessal_host::protocol::audition::snapshot {

// The sources of a return render: the open blob under its SHA-256. Each
// provider reads its own duplicate of the descriptor.
class SnapshotSource final : public stage::SourceFactory {
public:
    SnapshotSource(tessal_platform::UniqueFd file, const tessal_platform::Sha256Bytes& sha256)
        : file_(std::move(file)), sha256_(sha256) {}

    std::unique_ptr<tessal_render::sources::SourceProvider> provider() const override;
    // A blob lies on this computer: no card act is ever needed.
    std::vector<std::string> paths() const override { return {}; }

private:
    tessal_platform::UniqueFd file_;
    tessal_platform::Sha256Bytes sha256_;
};

struct ReturnRender {
    tessal_reel::plan::SharedPlan plan;
    std::shared_ptr<const SnapshotSource> sources;
};

// The blob `sha256` of the store at `store`, opened and compiled for the
// module; the failure the job reports otherwise (`source_unavailable` or
// `invalid_plan`). A set cancel flag stops the reading.
std::expected<ReturnRender, RenderFailure> open_blob(const std::filesystem::path& store,
                                                     const tessal_platform::Sha256Bytes& sha256,
                                                     const tessal_render::output::CancelToken& cancel);

}  // namespace tessal_host::protocol::audition::snapshot
