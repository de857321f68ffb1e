/*
 * Supplies render tests with sources. version_of_file decodes a file for its rate, channels and
 * frame count, and pairs them with the SHA-256 of the file's bytes. float_wav builds a RIFF WAVE
 * image of float samples from the audio fixture helpers. MemoryProvider::read hands out stored
 * interleaved samples in capped pieces and counts each call.
 */
#include "render/testing/sources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "media/decoding/stream_decoder.hpp"
#include "platform/sha256.hpp"

namespace tessal_render::testing {

namespace fx = tessal_media::testing::fixtures;

tessal_reel::SourceVersion version_of_file(const std::filesystem::path& path, std::uint64_t id) {
    auto decoder = tessal_media::decoding::StreamDecoder::open(path.string());
    if (!decoder) throw std::runtime_error("cannot decode " + path.string());
    const auto& p = decoder->properties();
    tessal_reel::ContentHash hash;
    hash.bytes = tessal_platform::sha256(fx::read_file(path));
    // A decoder that reports no frame count gives 0 frames. If SourceVersion::make refuses the
    // values, the check below throws.
    auto version = tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(id), hash, p.sample_rate,
                                                    p.channels, p.frames.value_or(0));
    if (!version) throw std::runtime_error("not a version: " + path.string());
    return *version;
}

Bytes float_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
    Bytes data(samples.size() * 4);
    std::memcpy(data.data(), samples.data(), data.size());
    Bytes chunks = fx::le_chunk("fmt ", fx::fmt_body(3, channels, rate, 32));
    fx::append(chunks, fx::le_chunk("data", data));
    return fx::riff("WAVE", chunks);
}

std::expected<std::uint64_t, sources::SourceError> MemoryProvider::read(const tessal_reel::SourceVersion& version,
                                                                       std::uint64_t start, std::uint64_t count,
                                                                       std::vector<double>& out) {
    // The count rises before the lookup, so failed reads count too.
    ++calls;
    auto it = samples_.find(version.id.get());
    if (it == samples_.end()) return std::unexpected(sources::SourceError{sources::source_error::Unknown{}});
    const std::uint64_t frames = it->second.size() / version.channels;
    if (start >= frames) return 0;
    // Example: 10 stereo frames stored, start 8, count 5 gives n = min(5, 2, max_per_read) = 2.
    // Then 4 samples are appended after whatever out already holds.
    const std::uint64_t n = std::min({count, frames - start, max_per_read});
    const auto first = it->second.begin() + static_cast<std::ptrdiff_t>(start * version.channels);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n * version.channels));
    return n;
}

}  // namespace tessal_render::testing
