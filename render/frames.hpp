#pragma once
// The frame reader the loudness analysis reads one source version through:
// frames from any provider, and the source's error of the last failed read
// kept for the caller.
#include <cstdint>
#include <optional>
#include <vector>

#include "media/suggest/analyze.hpp"
#include "reel/source.hpp"
#include "render/sources.hpp"

namespace tessal_render::frames {

class SourceFrames final : public tessal_media::suggest::analyze::FrameReader {
public:
    SourceFrames(sources::SourceProvider& provider, tessal_reel::SourceVersion version)
        : provider_(provider), version_(version) {}

    // The samples of up to `frames` frames from `first`, interleaved; none when
    // the read failed (its error is then `error()`).
    std::optional<std::uint64_t> read(std::uint64_t first, std::uint64_t frames, std::vector<double>& samples) override;

    // The error of the last read that failed.
    const std::optional<sources::SourceError>& error() const { return error_; }

private:
    sources::SourceProvider& provider_;
    tessal_reel::SourceVersion version_;
    std::optional<sources::SourceError> error_;
};

}  // namespace tessal_render::frames
