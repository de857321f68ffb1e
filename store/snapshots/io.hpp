#pragma once
// The file steps that blobs and manifests share, with the store's errors.
#include "platform/io_error.hpp"
#include "store/snapshots/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

namespace tessal_store::snapshots::io {

// Creates the folder and every missing parent, mode 0777 before the mask; an
// existing folder is fine. Answers whether the folder itself was made. A
// failure is the `Io` error "create directory" on the folder.
std::expected<bool, StoreError> make_folders(const std::filesystem::path& folder);

// Writes every byte, at most 2,147,483,647 per system write, retrying
// interrupted writes; a write that takes no bytes fails with "failed to write
// whole buffer".
std::expected<void, tessal_platform::IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

// Makes the entries of the folder durable; a failure is the `Io` error `op`
// on the folder.
std::expected<void, StoreError> flush_folder(const std::filesystem::path& folder, std::string_view op);

}  // namespace tessal_store::snapshots::io
