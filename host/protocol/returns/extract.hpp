#pragma once
// `return.extract`: every splice of a returned reel, from its stored copy in
// the snapshot store, rendered to a reel file of its own in a new folder of
// the returns folder, each file flushed, read back and verified before it
// takes its name. Runs within the request; files published before a failure
// stay.
#include "host/protocol/returns/wire.hpp"
#include "render/receipt.hpp"
#include "render/sources.hpp"
#include "reel/plan.hpp"
#include "store/returns/extract.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_host::protocol::returns::extract {

// The renderer's view of the stored reel: its samples under the file's SHA-256.
class Provider final : public tessal_render::sources::SourceProvider {
public:
    Provider(tessal_store::returns::extract::ReelSamples& samples, tessal_store::snapshots::Sha256 file)
        : samples_(samples), file_(file) {}
    std::expected<std::uint64_t, tessal_render::sources::SourceError> read(const tessal_reel::SourceVersion& version,
                                                                          std::uint64_t start, std::uint64_t count,
                                                                          std::vector<double>& out) override;

private:
    tessal_store::returns::extract::ReelSamples& samples_;
    tessal_store::snapshots::Sha256 file_;
};

// Renders one plan to a new file at a path: its receipt, or the failure's
// debug form. The host renders and publishes; tests may stand in.
using PublishFile = std::function<std::expected<tessal_render::receipt::RenderReceipt, std::string>(
    const tessal_reel::RenderPlan& plan, tessal_render::sources::SourceProvider& provider,
    const std::filesystem::path& path)>;
PublishFile render_and_publish();

// The folder's name before a number is added: the label cleaned (or "Card"),
// a blank and the first 8 characters of the snapshot id.
std::string base_name(std::string_view label, std::string_view id);

// The prefix of the files' names: the slot file's name without its ".wav"
// or ".WAV", in lower case.
std::string prefix_of(std::string_view path);

struct Request {
    std::filesystem::path blob;
    tessal_store::snapshots::Sha256 recorded;  // what the snapshot records for the blob
    std::string prefix;
    std::vector<std::optional<std::string>> names;
    std::filesystem::path returns_folder;
    std::string label;
    std::string id;
};

wire::ExtractOutcome extract(const Request& request, const PublishFile& publish = render_and_publish());

// The handler: the comparison of the two snapshots, the slot's row, then `extract`.
wire::ExtractOutcome serve(const tessal_store::snapshots::SnapshotStore& store, const std::filesystem::path& returns_folder,
                           std::string_view before, std::string_view after, std::uint8_t slot);

}  // namespace tessal_host::protocol::returns::extract
