#pragma once
// Crash-safe output of rendered files. Callers run, in this order:
// Destination::check, Destination::create_partial, Partial::open_for_writing,
// the reel writer over a buffered file, sync, Partial::readback, the reel
// verifier over the read-back descriptor, RenderReceipt::make, and
// Partial::finish. A crash at any point leaves at most a hidden partial file;
// the final name appears only complete and verified, and never replaces a file.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "morphagene/write/sink.hpp"
#include "render/error.hpp"
#include "render/output/cancel.hpp"
#include "render/output/destination.hpp"
#include "render/output/partial.hpp"
#include "render/receipt.hpp"

namespace tessal_render::output {

// Empties the writer's buffer into the file, flushes the file to the device
// and closes it; Io { Write, .. } when either fails. The file is closed in
// every case.
std::expected<void, RenderError> sync(std::unique_ptr<tessal_morphagene::write::sink::FileSink> writer);

struct EmptyReelPublished {
    receipt::EmptyReelReceipt receipt;
    std::optional<std::filesystem::path> left_over;  // a partial that could not be removed
};

// Publishes a reel with no audio and no splices at `path`, crash-safely.
std::expected<EmptyReelPublished, RenderError> write_empty_reel_file(const std::filesystem::path& path,
                                                                     const CancelToken& token);

}  // namespace tessal_render::output
