#pragma once
// Streams one reel into a W1 file while it is rendered: header, samples block
// by block, then the cue chunk, hashing the file and its samples on the way.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "morphagene/write/error.hpp"
#include "morphagene/write/layout.hpp"
#include "morphagene/write/markers.hpp"
#include "morphagene/write/sink.hpp"
#include "platform/sha256.hpp"
#include "platform/sha256_pair_thread.hpp"

namespace tessal_morphagene::write::writer {

using error::WriteError;

// The facts of a reel file as written.
struct WrittenReel {
    std::uint64_t frames = 0;
    std::uint64_t cue_points = 0;
    std::uint64_t bytes = 0;
    tessal_platform::Sha256Bytes file_sha256{};
    tessal_platform::Sha256Bytes pcm_sha256{};
    float peak = 0.0f;
    std::uint64_t overs = 0;
    std::optional<std::uint64_t> first_over;
};

struct Finished {
    std::unique_ptr<sink::Sink> sink;  // everything written to the file, not yet synchronised
    WrittenReel reel;
};

class ReelWriter {
public:
    // Lays the reel out and writes its header.
    static std::expected<ReelWriter, WriteError> begin(std::unique_ptr<sink::Sink> sink,
                                                       markers::ReelMarkers markers);

    // Interleaved left, right, left, right … samples; any even count, none
    // included. A refused call writes nothing.
    std::expected<void, WriteError> append(std::span<const float> samples);

    // Writes the cue chunk and empties the sink's buffer into the file.
    static std::expected<Finished, WriteError> finish(ReelWriter writer);

    std::uint64_t frames_written() const { return frames_written_; }

private:
    ReelWriter(std::unique_ptr<sink::Sink> sink, markers::ReelMarkers markers, layout::RiffWaveLayout layout);

    std::unique_ptr<sink::Sink> sink_;
    markers::ReelMarkers markers_;
    layout::RiffWaveLayout layout_;
    std::uint64_t frames_written_ = 0;
    std::uint64_t bytes_written_ = 0;
    float peak_ = 0.0f;
    std::uint64_t overs_ = 0;
    std::optional<std::uint64_t> first_over_;
    // The file's digest first, the samples' second, computed while writing.
    tessal_platform::Sha256PairThread digests_;
    std::vector<std::uint8_t> scratch_;
    // Set once the sink failed: what the file holds is then unknown.
    bool failed_ = false;
};

}  // namespace tessal_morphagene::write::writer
