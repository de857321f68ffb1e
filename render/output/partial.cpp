/*
 * Makes, reopens, removes and publishes the hidden partial file. create_partial names each attempt
 * from the process id and a process-wide counter and creates it exclusively, so an existing file
 * is never opened. discard, publish and finish take the Partial by value, so callers hand it over.
 * Publication hard-links the partial to the final name and then unlinks the partial, so the final
 * name appears only with complete contents.
 */
#include "render/output/partial.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace tessal_render::output {

namespace {

namespace re = error::render_error;
using tessal_platform::IoKind;

// Bound on attempts whose name is already taken; after that create_partial answers Io { Create,
// AlreadyExists }.
constexpr int create_attempts = 16;

// Maps an errno to the IoKind reported for the given stage.
RenderError io(IoStage stage, int err) { return re::Io{stage, tessal_platform::io_kind_of_errno(err)}; }

}  // namespace

}  // namespace tessal_render::output

namespace tessal_render::output::partial {

std::atomic<std::uint64_t> PARTIAL{0};

std::string partial_name(const std::string& name, long pid, std::uint64_t n) {
    return fmt::format(".{}.tessal-partial-{}-{}", name, pid, n);
}

}  // namespace tessal_render::output::partial

namespace tessal_render::output::destination {

std::expected<partial::Partial, RenderError> Destination::create_partial() const {
    using partial::Partial;
    using partial::partial_name;
    using partial::PARTIAL;
    const Destination& destination = *this;
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        // fetch_add hands each attempt its own n, even across threads; failed attempts use up
        // values too.
        const std::uint64_t n = PARTIAL.fetch_add(1);
        std::filesystem::path path = destination.folder() / partial_name(destination.name(), pid, n);
        // O_EXCL makes an existing name fail with EEXIST instead of being opened; the new file is
        // left empty.
        auto file = tessal_platform::open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (file) return Partial(std::move(path), destination.path());
        // Only a name collision is retried; any other error ends creation at once.
        if (file.error().code != EEXIST)
            return std::unexpected(io(IoStage::Create, file.error().code));
    }
    return std::unexpected(RenderError{re::Io{IoStage::Create, IoKind::AlreadyExists}});
}

}  // namespace tessal_render::output::destination

namespace tessal_render::output::partial {

std::expected<tessal_platform::UniqueFd, RenderError> Partial::open_for_writing() const {
    // O_TRUNC drops anything written by an earlier open; without O_CREAT, a partial removed
    // meanwhile is not made again.
    auto file = tessal_platform::open_file(path_, O_WRONLY | O_TRUNC);
    if (!file) return std::unexpected(io(IoStage::Write, file.error().code));
    return std::move(*file);
}

std::expected<ReadBack, RenderError> Partial::readback() const {
    auto file = tessal_platform::open_file(path_, O_RDONLY);
    if (!file) return std::unexpected(io(IoStage::Readback, file.error().code));
    // The length is the file's size, found by seeking to its end.
    const off_t end = ::lseek(file->get(), 0, SEEK_END);
    if (end < 0) return std::unexpected(io(IoStage::Readback, errno));
    return ReadBack{static_cast<std::uint64_t>(end), std::move(*file)};
}

void Partial::discard(Partial partial) { ::unlink(partial.path_.c_str()); }

std::expected<std::optional<std::filesystem::path>, RenderError> Partial::publish(Partial partial) {
    // A hard link never replaces what is at the final name.
    if (::link(partial.path_.c_str(), partial.final_path_.c_str()) != 0) {
        // Saved before discard and lstat can overwrite errno.
        const int err = errno;
        const std::filesystem::path final_path = partial.final_path_;
        discard(std::move(partial));
        struct stat st {};
        // Whatever the link's errno was, a file now at the final name is reported as
        // DestinationExists; otherwise the saved errno becomes Io { Publish, .. }.
        if (::lstat(final_path.c_str(), &st) == 0)
            return std::unexpected(RenderError{re::DestinationExists{}});
        return std::unexpected(io(IoStage::Publish, err));
    }
    // After a successful link the final name is complete, so a failed unlink is not an error; the
    // partial's path is answered as left over.
    if (::unlink(partial.path_.c_str()) != 0) return std::optional<std::filesystem::path>(partial.path_);
    return std::optional<std::filesystem::path>();
}

std::expected<Published, RenderError> Partial::finish(Partial partial,
                                                      std::expected<receipt::RenderReceipt, RenderError> outcome) {
    // A failed outcome discards the partial and passes the error through unchanged.
    if (!outcome) {
        discard(std::move(partial));
        return std::unexpected(std::move(outcome.error()));
    }
    auto published = publish(std::move(partial));
    if (!published) return std::unexpected(published.error());
    return Published{std::move(*outcome), std::move(*published)};
}

}  // namespace tessal_render::output::partial
