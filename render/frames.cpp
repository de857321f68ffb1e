/*
 * Reads one version's frames from a provider. It empties samples first so they hold only the
 * current read, and it keeps the error of a failed read.
 */
#include "render/frames.hpp"

namespace tessal_render::frames {

std::optional<std::uint64_t> SourceFrames::read(std::uint64_t first, std::uint64_t frames,
                                                std::vector<double>& samples) {
    samples.clear();
    auto got = provider_.read(version_, first, frames, samples);
    if (!got) {
        error_ = got.error();
        return std::nullopt;
    }
    return *got;
}

}  // namespace tessal_render::frames
