/*
 * Helpers for tests that write reels. MemorySink appends into a buffer the caller owns and can be
 * told to fail. markers_of throws on a marker refusal. noise makes seeded samples, and
 * sample_bytes turns them into raw float bytes. write_reel drives ReelWriter through begin, append
 * in blocks and finish, then returns the file's bytes together with the writer's record of the
 * reel.
 */
#pragma once
// Writing reels in tests: a sink into a caller's buffer (with an optional
// failure), and reels written whole through the writer into memory.
#include <cmath>
#include <random>

#include "morphagene/testing/riff_fixture.hpp"
#include "morphagene/write/writer.hpp"

namespace tessal_morphagene::testing {

namespace mk = write::markers;
namespace wr = write::writer;

class MemorySink final : public write::sink::Sink {
public:
    explicit MemorySink(Bytes* out) : out_(out) {}
    std::expected<void, tessal_platform::IoError> write(std::span<const std::uint8_t> bytes) override {
        // With fail_after set, a write that would take the buffer past that many bytes is refused
        // whole with StorageFull and appends nothing. For example, with fail_after 10 and 8 bytes
        // held, a 4-byte write is refused but a 2-byte one lands.
        if (fail_after && out_->size() + bytes.size() > *fail_after)
            return std::unexpected(tessal_platform::IoError{tessal_platform::IoKind::StorageFull,
                                                            "No space left on device (os error 28)"});
        out_->insert(out_->end(), bytes.begin(), bytes.end());
        return {};
    }
    std::expected<void, tessal_platform::IoError> flush() override { return {}; }
    // Unset by default, so writes never fail unless a test sets it.
    std::optional<std::size_t> fail_after;

private:
    // Not owned: the buffer must outlive the sink.
    Bytes* out_;
};

inline mk::ReelMarkers markers_of(std::uint64_t frames, std::vector<std::uint64_t> boundaries) {
    auto m = mk::ReelMarkers::create(frames, std::move(boundaries));
    if (!m) throw std::runtime_error(m.error().debug());
    return *m;
}

// Finite samples in [-1.25, 1.25], the same for one seed.
inline std::vector<float> noise(std::uint64_t frames, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> d(-1.25f, 1.25f);
    // Two interleaved samples per frame, so a 3-frame reel gets 6 samples drawn in order from the
    // seeded generator.
    std::vector<float> s(frames * 2);
    for (auto& x : s) x = d(rng);
    return s;
}

inline Bytes sample_bytes(const std::vector<float>& samples) {
    Bytes b;
    for (float x : samples) put_f32(b, x);
    return b;
}

// Writes the reel into memory in blocks of `block` frames.
inline std::pair<Bytes, wr::WrittenReel> write_reel(const mk::ReelMarkers& markers, const std::vector<float>& samples,
                                                    std::size_t block = 4096) {
    auto w = wr::ReelWriter::begin(std::make_unique<write::sink::MemorySink>(), markers);
    if (!w) throw std::runtime_error(w.error().debug());
    // Each step covers 2*block samples, which is block stereo frames. The last step takes what
    // remains: 10,000 samples with block 4096 go as 8192, then 1808.
    for (std::size_t at = 0; at < samples.size(); at += 2 * block) {
        const std::size_t n = std::min(2 * block, samples.size() - at);
        if (auto a = w->append(std::span(samples).subspan(at, n)); !a) throw std::runtime_error(a.error().debug());
    }
    auto done = wr::ReelWriter::finish(std::move(*w));
    if (!done) throw std::runtime_error(done.error().debug());
    // The writer was begun with write::sink::MemorySink, not the MemorySink above, so the downcast
    // matches the sink's real type.
    return {static_cast<write::sink::MemorySink&>(*done->sink).take_bytes(), done->reel};
}

}  // namespace tessal_morphagene::testing
