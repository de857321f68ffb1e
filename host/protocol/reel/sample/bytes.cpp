// Built with -ffp-contract=off and without any vector target: the fades and
// the scaling are part of the sample files' bytes.
#include "host/protocol/reel/sample/bytes.hpp"

#include "host/protocol/reel/sample/synth.hpp"
#include "morphagene/write/markers.hpp"
#include "morphagene/write/sink.hpp"
#include "morphagene/write/writer.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#if defined(__FAST_MATH__)
#error "the sample sounds must not be built with fast-math"
#endif

namespace tessal_host::protocol::reel::sample {

namespace {

namespace mw = tessal_morphagene::write;

// 10^(−3/20): the peak every sample sound is brought to.
constexpr double target_peak = 0.7079457843841379;
// Frames of fade at each end; at the 48000 frames a second set in sound, that is 10 ms.
constexpr std::uint64_t fade_frames = 480;

// Scales the first n frames up from the start and the last n frames down to the end. The gain for
// frame i is smoothstep(i/480), so frame 0 and the last frame get the smallest gain. A sound
// shorter than 960 frames has overlapping fades, and some frames are scaled twice.
void edge_fades(recipe::Buffers& b) {
    const std::uint64_t frames = b.left.size();
    const std::uint64_t n = std::min(frames, fade_frames);
    for (std::uint64_t i = 0; i < n; ++i) {
        // least caps the ratio at 1; with n at most 480, i/480 stays below 1 anyway.
        const double g = synth::smoothstep(synth::least(static_cast<double>(i) / 480.0, 1.0));
        b.left[i] = b.left[i] * g;
        b.right[i] = b.right[i] * g;
        b.left[frames - 1 - i] = b.left[frames - 1 - i] * g;
        b.right[frames - 1 - i] = b.right[frames - 1 - i] * g;
    }
}

// The largest absolute value over both channels, starting from 0, so an all-zero sound has peak 0.
double peak_of(const recipe::Buffers& b) {
    double peak = 0.0;
    for (const auto* side : {&b.left, &b.right})
        for (const double v : *side) {
            const double a = std::fabs(v);
            if (a > peak) peak = a;  // not-a-number never wins
        }
    return peak;
}

}  // namespace

// Allocates seconds × 48000 zeroed frames for each channel, for example 240000 for 5 seconds, and
// lets the routine write the sound into them.
recipe::Buffers sound(Routine routine, std::uint64_t seconds) {
    const std::uint64_t frames = seconds * 48000;
    recipe::Buffers b{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    routine(b);
    return b;
}

// Fades first, then measures the peak, so the scaling brings the faded sound's peak to
// target_peak. The two channels are interleaved as 32-bit floats, left then right, and written as
// one complete WAV file in memory.
std::expected<std::vector<std::uint8_t>, SynthesisError> file_bytes(Routine routine, std::uint64_t seconds) {
    recipe::Buffers b = sound(routine, seconds);
    edge_fades(b);
    const double peak = peak_of(b);
    // A sound whose peak is 0 is multiplied by 0 rather than divided by 0, so it stays silent.
    const double scale = peak > 0.0 ? target_peak / peak : 0.0;
    const std::uint64_t frames = b.left.size();
    std::vector<float> samples(2 * frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<float>(b.left[i] * scale);
        samples[2 * i + 1] = static_cast<float>(b.right[i] * scale);
    }

    // Each writer failure is turned into a SynthesisError carrying its debug text, and no bytes
    // are returned.
    auto markers = mw::markers::ReelMarkers::create(frames, {});
    if (!markers) return std::unexpected(SynthesisError{markers.error().debug()});
    auto writer = mw::writer::ReelWriter::begin(std::make_unique<mw::sink::MemorySink>(), std::move(*markers));
    if (!writer) return std::unexpected(SynthesisError{writer.error().debug()});
    if (auto appended = writer->append(samples); !appended)
        return std::unexpected(SynthesisError{appended.error().debug()});
    auto done = mw::writer::ReelWriter::finish(std::move(*writer));
    if (!done) return std::unexpected(SynthesisError{done.error().debug()});
    // The sink given to begin above is a MemorySink, so the cast matches; its bytes are the whole
    // file.
    return static_cast<mw::sink::MemorySink&>(*done->sink).take_bytes();
}

}  // namespace tessal_host::protocol::reel::sample
