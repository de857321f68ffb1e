#pragma once
// Sources for render tests: versions that describe real files, hand-made
// float WAV files, and a provider that serves samples from memory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "media/testing/audio_fixtures.hpp"
#include "reel/source.hpp"
#include "render/error.hpp"
#include "render/sources.hpp"

namespace tessal_render::testing {

using tessal_media::testing::fixtures::Bytes;

// The version a file holds: its SHA-256 and what its decoder reports.
tessal_reel::SourceVersion version_of_file(const std::filesystem::path& path, std::uint64_t id);

// A WAVE file of 32-bit float samples (format tag 3), interleaved.
Bytes float_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples);

// Serves interleaved samples kept per version id; unknown versions are
// Unknown. A read gives at most `max_per_read` frames, so that callers must
// ask again.
class MemoryProvider final : public sources::SourceProvider {
public:
    void add(const tessal_reel::SourceVersion& version, std::vector<double> samples) {
        samples_[version.id.get()] = std::move(samples);
    }
    std::expected<std::uint64_t, sources::SourceError> read(const tessal_reel::SourceVersion& version,
                                                           std::uint64_t start, std::uint64_t count,
                                                           std::vector<double>& out) override;

    std::uint64_t max_per_read = 1'000'000;
    std::uint64_t calls = 0;

private:
    std::map<std::uint64_t, std::vector<double>> samples_;
};

}  // namespace tessal_render::testing

namespace tessal_render::error {
inline void PrintTo(const RenderError& e, std::ostream* os) { *os << e.debug(); }
}  // namespace tessal_render::error
namespace tessal_render::sources {
inline void PrintTo(const SourceError& e, std::ostream* os) { *os << e.debug(); }
}  // namespace tessal_render::sources
