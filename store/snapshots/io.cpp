/*
 * Provides the file-system steps the snapshot store builds on, each reporting failure as a
 * `StoreError` or `IoError`. `make_folders` creates a folder and its parents. `write_all` keeps
 * writing to a descriptor until every byte is written, and `flush_folder` makes a folder's entries
 * durable under the caller's step name.
 */
#include "store/snapshots/io.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace tessal_store::snapshots::io {

std::expected<bool, StoreError> make_folders(const std::filesystem::path& folder) {
    std::error_code failed;
    const bool made = std::filesystem::create_directories(folder, failed);
    if (failed) return std::unexpected(StoreError::io_errno(error::op::create_directory, folder, failed.value()));
    // True if this call created the folder, false if it already existed.
    return made;
}

std::expected<void, tessal_platform::IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    // Caps each call at 2^31 − 1 bytes, so larger spans are written in several calls.
    constexpr std::size_t most_per_write = 2'147'483'647;
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), std::min(bytes.size(), most_per_write));
        if (wrote < 0) {
            // A write interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(tessal_platform::IoError::from_errno(errno));
        }
        // A write that makes no progress is reported as an error rather than retried forever.
        if (wrote == 0)
            return std::unexpected(
                tessal_platform::IoError{tessal_platform::IoKind::WriteZero, "failed to write whole buffer"});
        // A partial write advances past the bytes taken, and the loop sends the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
}

std::expected<void, StoreError> flush_folder(const std::filesystem::path& folder, std::string_view op) {
    if (auto flushed = tessal_platform::full_flush_folder(folder); !flushed)
        return std::unexpected(StoreError::io_errno(op, folder, flushed.error().code));
    return {};
}

}  // namespace tessal_store::snapshots::io
