#pragma once
// Sources read from files on this computer (or open descriptors of them, such
// as stored snapshot blobs), found by the content hash of the version they
// hold. A file is opened when first read, proven by the SHA-256 of its whole
// content before its first frame is handed out, and then kept open so that
// reads that follow on from each other never seek.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/decoding/stream_decoder.hpp"
#include "platform/unique_fd.hpp"
#include "reel/source.hpp"
#include "render/sources.hpp"

namespace tessal_render::file_sources {

using sources::SourceError;
using tessal_reel::ContentHash;

class FileSources final : public sources::SourceProvider {
public:
    FileSources() = default;
    FileSources(FileSources&&) noexcept = default;
    FileSources& operator=(FileSources&&) noexcept = default;

    // The file at `path` holds the content `hash`. Replaces whatever was
    // registered for it; the next read opens and proves the file anew.
    void insert(const ContentHash& hash, std::string path);
    // The same for a descriptor, owned from now on and closed with this object.
    void insert_handle(const ContentHash& hash, tessal_platform::UniqueFd fd);

    std::expected<std::uint64_t, SourceError> read(const tessal_reel::SourceVersion& version, std::uint64_t start,
                                                   std::uint64_t count, std::vector<double>& out) override;

    // How many reads had to move a decoder to another frame.
    std::uint64_t seeks() const { return seeks_; }

private:
    struct OpenSource {
        tessal_media::decoding::StreamDecoder decoder;
        std::vector<double> block;  // what the decoder last gave, interleaved
        std::size_t cursor = 0;     // samples of `block` already handed out
        std::uint64_t position = 0; // the source frame the next read continues from
    };

    std::expected<OpenSource*, SourceError> open(const tessal_reel::SourceVersion& version);

    std::map<ContentHash, std::string> paths_;
    std::map<ContentHash, tessal_platform::UniqueFd> handles_;
    std::map<ContentHash, OpenSource> open_;
    std::uint64_t seeks_ = 0;
};

}  // namespace tessal_render::file_sources
