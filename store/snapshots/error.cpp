/*
 * Builds the snapshot store's error values and turns each kind into one lower-case phrase. `io`
 * wraps a failed step, its path and the platform error. `io_errno` first converts a raw errno, and
 * `text` visits the variant with one formatter per alternative.
 */
#include "store/snapshots/error.hpp"

#include "reel/overload.hpp"

#include <fmt/format.h>

namespace tessal_store::snapshots::error {

using tessal_reel::Overload;

StoreError StoreError::io(std::string_view op, const std::filesystem::path& path, tessal_platform::IoError error) {
    // The step name is copied into an owned string, so a temporary `op` text may be passed.
    return StoreError{Io{std::string(op), path, std::move(error)}};
}

StoreError StoreError::io_errno(std::string_view op, const std::filesystem::path& path, int err) {
    // `err` must be an errno value, since `IoError::from_errno` interprets it.
    return io(op, path, tessal_platform::IoError::from_errno(err));
}

std::string StoreError::text() const {
    // `Overload` merges the lambdas into one visitor. Adding a variant alternative without a
    // lambda here stops this from compiling.
    return std::visit(
        Overload{
            [](const Io& e) { return fmt::format("{} {}: {}", e.op, e.path.string(), e.error.text()); },
            [](const BlobMismatch& e) {
                // Digests format through their `fmt` formatter, which prints the lowercase hex
                // text.
                return fmt::format("blob bytes hash to {}, expected {}", e.actual, e.expected);
            },
            [](const CorruptBlob& e) { return fmt::format("stored blob {} is corrupt", e.digest); },
            [](const MissingBlob& e) { return fmt::format("blob {} is not in the store", e.digest); },
            [](const InvalidManifest& e) { return fmt::format("invalid manifest: {}", e.text); },
            [](const NewerSchema& e) {
                // The message names both the schema found and `supported_schema`.
                return fmt::format(
                    "this snapshot was taken by a newer Tessal (snapshot schema {}); this Tessal reads schema {} and "
                    "has not changed it",
                    e.found, supported_schema);
            },
            [](const TooLarge& e) { return fmt::format("manifest is larger than {} bytes", e.limit); },
            [](const IdMismatch&) { return std::string("manifest does not hash to the id it is stored under"); },
            [](const UnknownManifest&) { return std::string("no manifest has that id"); },
        },
        value);
}

}  // namespace tessal_store::snapshots::error
