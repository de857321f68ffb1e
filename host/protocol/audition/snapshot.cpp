/*
 * Opens a returned-audio blob from a snapshot store and makes it the single source of a whole-reel
 * render plan. open_blob refuses stores that reach the volumes. It walks blobs/<first two hex
 * digits>/<hex> from the store root without following links or leaving the root's device, reads
 * the reel facts, and builds a plan from the audible side. The opened file becomes a
 * SnapshotSource, and each provider it makes gets a duplicate of its descriptor.
 */
#include "host/protocol/audition/snapshot.hpp"

#include "host/protocol/returns/playback.hpp"
#include "render/file_sources.hpp"
#include "store/returns/reel.hpp"
#include "store/volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <variant>

namespace tessal_host::protocol::audition::snapshot {

namespace {

using tessal_platform::UniqueFd;

// The named folder relative to `at`, on `device`, links not followed.
std::optional<UniqueFd> folder_at(int at, const std::string& name, dev_t device) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    UniqueFd folder(fd);
    struct stat st {};
    // A folder on another device, such as a mount inside the store, is refused.
    if (::fstat(folder.get(), &st) != 0 || st.st_dev != device) return std::nullopt;
    return folder;
}

std::optional<UniqueFd> open_blob_file(const std::filesystem::path& store, const std::string& hex) {
    const int root_fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0) return std::nullopt;
    UniqueFd root(root_fd);
    struct stat st {};
    if (::fstat(root.get(), &st) != 0) return std::nullopt;
    const dev_t device = st.st_dev;
    auto blobs = folder_at(root.get(), "blobs", device);
    if (!blobs) return std::nullopt;
    auto shard = folder_at(blobs->get(), hex.substr(0, 2), device);
    if (!shard) return std::nullopt;
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the fstat below then rejects
    // anything that is not a regular file.
    const int fd = ::openat(shard->get(), hex.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    UniqueFd file(fd);
    // The file must be regular, have exactly one link, and lie on the store's device.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != device)
        return std::nullopt;
    return file;
}

}  // namespace

std::unique_ptr<tessal_render::sources::SourceProvider> SnapshotSource::provider() const {
    auto sources = std::make_unique<tessal_render::file_sources::FileSources>();
    // Each provider gets its own descriptor numbered 3 or above. If the duplicate fails, the
    // provider is returned without any handle.
    const int copy = ::fcntl(file_.get(), F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) sources->insert_handle(tessal_reel::ContentHash{sha256_}, UniqueFd(copy));
    return sources;
}

std::expected<ReturnRender, RenderFailure> open_blob(const std::filesystem::path& store,
                                                     const tessal_platform::Sha256Bytes& sha256,
                                                     const tessal_render::output::CancelToken& cancel) {
    const auto unavailable = std::unexpected(RenderFailure{failure::SourceUnavailable{}});
    const auto invalid = std::unexpected(RenderFailure{failure::InvalidPlan{}});
    if (tessal_store::volumes::path_reaches_volumes(store.string())) return unavailable;
    auto file = open_blob_file(store, tessal_platform::to_hex(sha256));
    if (!file) return unavailable;

    // Reading stops early when the cancel flag is set. Any outcome that is not reel facts becomes
    // source_unavailable.
    auto read = tessal_store::returns::reel::read_reel_until(file->get(), [&] { return cancel.is_set(); });
    const auto* facts = std::get_if<tessal_store::returns::reel::ReelFacts>(&read);
    if (!facts) return unavailable;
    // The same judgement that told the client this side can be played.
    const auto audible = tessal_store::returns::reel::audible(*facts);
    if (!audible) return unavailable;
    // A plan that cannot be built is reported as invalid_plan rather than unavailable.
    auto plan = returns::playback::whole_reel(*audible, tessal_store::snapshots::Sha256{sha256});
    if (!plan) return invalid;
    // A file that the decoder refuses cannot be read as a source. Judged after
    // the plan, so that a file that gives no plan is an invalid plan however
    // its samples are coded.
    if (audible->decoder_refuses) return unavailable;
    return ReturnRender{*plan, std::make_shared<const SnapshotSource>(std::move(*file), sha256)};
}

}  // namespace tessal_host::protocol::audition::snapshot
