#pragma once
// The hidden partial file a render is written into beside its final name,
// and its publication: a hard link to the final name that never replaces a
// file, made only once the partial is flushed, read back and verified.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"
#include "render/error.hpp"
#include "render/output/destination.hpp"
#include "render/receipt.hpp"

namespace tessal_render::output::partial {

// Counts attempts to create a partial, process-wide; with the process id it
// makes partial names unique within the host and across hosts.
extern std::atomic<std::uint64_t> PARTIAL;

// ".{name}.tessal-partial-{pid}-{n}"
std::string partial_name(const std::string& name, long pid, std::uint64_t n);

struct Published {
    receipt::RenderReceipt receipt;
    // The partial, when it could not be removed after linking.
    std::optional<std::filesystem::path> left_over;
};

struct ReadBack {
    std::uint64_t length;
    tessal_platform::UniqueFd fd;
};

class Partial {
public:
    // The partial opened for writing, emptied. Io { Write, .. } on failure.
    std::expected<tessal_platform::UniqueFd, RenderError> open_for_writing() const;
    // The partial opened read-only, with its length. Io { Readback, .. } on failure.
    std::expected<ReadBack, RenderError> readback() const;

    // A failed outcome removes the partial and is answered unchanged. A
    // receipt links the partial to the final name (DestinationExists when
    // that name is taken by then, never replacing it) and removes the partial.
    static std::expected<Published, RenderError> finish(Partial partial,
                                                        std::expected<receipt::RenderReceipt, RenderError> outcome);

    // The link and removal of `finish`, for any publication: answers the
    // partial's path when it could not be removed afterwards.
    static std::expected<std::optional<std::filesystem::path>, RenderError> publish(Partial partial);
    // Removes the partial, ignoring failure.
    static void discard(Partial partial);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& final_path() const { return final_path_; }

private:
    friend class destination::Destination;
    Partial(std::filesystem::path path, std::filesystem::path final_path)
        : path_(std::move(path)), final_path_(std::move(final_path)) {}
    std::filesystem::path path_;
    std::filesystem::path final_path_;
};

}  // namespace tessal_render::output::partial
