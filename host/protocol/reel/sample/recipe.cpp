// Built with -ffp-contract=off and without any vector target: every line
// below is part of the sample files' bytes.
#include "host/protocol/reel/sample/recipe.hpp"

#include "host/protocol/reel/sample/synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__FAST_MATH__)
#error "the sample sounds must not be built with fast-math"
#endif

namespace tessal_host::protocol::reel::sample::recipe {

namespace {

using namespace synth;

// Every routine limits its writes to this, which is how frame i is written only when it lies
// within both buffers.
std::uint64_t length(const Buffers& b) { return std::min(b.left.size(), b.right.size()); }

double as_double(std::uint64_t n) { return static_cast<double>(n); }

// sm(min(1, max(0, (frames − i) ÷ fall))) × sm(min(1, i ÷ rise)).
double envelope(std::uint64_t frames, std::uint64_t i, double fall, double rise) {
    // Callers pass i below frames, so frames − i never wraps. With frames = 192000, fall 48000 and
    // rise 72000, i = 0 gives in = smoothstep(0) = 0. i = 36000 gives in = smoothstep(0.5) = (3 −
    // 1) × 0.25 = 0.5, while out is already clamped to 1.
    const double out = smoothstep(least(1.0, most(0.0, as_double(frames - i) / fall)));
    const double in = smoothstep(least(1.0, as_double(i) / rise));
    return out * in;
}

}  // namespace

void glass_bells(Buffers& b) {
    struct Strike {
        double start, fundamental, pan;
    };
    struct Partial {
        double ratio, amplitude, decay;
    };
    // Three strikes, each of four partials at inharmonic ratios. A start of 1.6 s becomes frame
    // 76800 through index_of's truncation, and a strike starting beyond the buffer is skipped
    // entirely.
    constexpr std::array<Strike, 3> strikes = {{{0.0, 659.255, -0.35}, {1.6, 523.251, 0.0}, {3.2, 783.991, 0.35}}};
    constexpr std::array<Partial, 4> partials = {
        {{1.0, 1.0, 3.2}, {2.756, 0.45, 1.8}, {5.404, 0.25, 1.0}, {8.933, 0.12, 0.6}}};
    const std::uint64_t frames = length(b);
    for (const auto& strike : strikes) {
        const Gains g = pan(strike.pan);
        const std::uint64_t start = index_of(strike.start * rate);
        if (start >= frames) continue;
        for (const auto& partial : partials) {
            const double f = partial.ratio * strike.fundamental;
            Phasor left(f, 0.0);
            // The right channel runs 0.15% sharp, so the two sides drift apart in phase as the
            // bell rings.
            Phasor right(f * 1.0015, 0.0);
            // One multiplier per frame. The amplitude is scaled by it every frame, so the ring's
            // length in seconds follows partial.decay.
            const double decay = exponential(-6.907755278982137 / (partial.decay * rate));
            double a = partial.amplitude;
            for (std::uint64_t l = 0; start + l < frames; ++l) {
                const double im_left = left.im;
                const double im_right = right.im;
                left.turn();
                right.turn();
                // A smoothstep ramp over the first 96 frames (2 ms) softens the start. im is read
                // before turn, so l = 0 uses the starting phase, whose sine is 0.
                const double attack = smoothstep(least(1.0, as_double(l) / 96.0));
                b.left[start + l] = b.left[start + l] + (((im_left * a) * attack) * g.left);
                b.right[start + l] = b.right[start + l] + (((im_right * a) * attack) * g.right);
                a = a * decay;
                // Stopping below 1e-6 ends the partial early; later frames receive nothing from
                // it.
                if (a < 0.000001) break;
            }
        }
    }
}

void bowed_drone(Buffers& b) {
    const std::uint64_t frames = length(b);
    std::vector<Phasor> left, right;
    std::array<double, 8> amplitude{};
    for (int k = 1; k <= 8; ++k) {
        const double kk = static_cast<double>(k);
        left.emplace_back(110.0 * kk, 0.0);
        // Harmonic k of 110 Hz. The right side is 0.4 Hz higher and starts k·π/8 ahead. Odd
        // harmonics weigh 1/k and even ones 0.7/k, so k = 2 gets 0.35.
        right.emplace_back((110.0 * kk) + 0.4, kk * (pi / 8.0));
        amplitude[k - 1] = (k % 2 == 1 ? 1.0 : 0.7) / kk;
    }
    Phasor tremolo(0.25, 0.0);
    for (std::uint64_t i = 0; i < frames; ++i) {
        // Tremolo at 0.25 Hz: 0.8 + 0.2 × sine keeps the gain between 0.6 and 1.0 before the
        // envelope.
        const double t0 = tremolo.im;
        tremolo.turn();
        double sum_left = 0.0;
        double sum_right = 0.0;
        for (std::size_t k = 0; k < 8; ++k) {
            const double im_left = left[k].im;
            const double im_right = right[k].im;
            left[k].turn();
            right[k].turn();
            sum_left = sum_left + (im_left * amplitude[k]);
            sum_right = sum_right + (im_right * amplitude[k]);
        }
        // Fades in over 1.5 s and out over the last 1 s.
        const double env = envelope(frames, i, 48000.0, 72000.0);
        const double f = ((t0 * 0.2) + 0.8) * env;
        b.left[i] = b.left[i] + (f * sum_left);
        b.right[i] = b.right[i] + (sum_right * f);
    }
}

void plucked_wire(Buffers& b) {
    constexpr std::array<double, 8> notes = {220.0, 261.626, 293.665, 329.628, 391.995, 440.0, 391.995, 329.628};
    const std::uint64_t frames = length(b);
    Noise noise(0x5A119E1E00000003ULL);
    for (std::size_t r = 0; r < notes.size(); ++r) {
        const std::uint64_t start = index_of((static_cast<double>(r) * 0.5) * rate);
        const Gains g = pan(r % 2 == 0 ? -0.4 : 0.4);
        // The delay-line length is the period in frames, rounded to nearest: 48000 ÷ 220 = 218.18,
        // plus 0.5, floored, gives 218. At least 2, so the averaging below always has a neighbour.
        const std::uint64_t n = std::max<std::uint64_t>(2, index_of(std::floor((rate / notes[r]) + 0.5)));
        std::vector<double> cells(n);
        // All notes share one generator, so notes draw their noise in order, and a change to one
        // note's length shifts every later note's cells.
        for (auto& cell : cells) cell = noise.sample();
        // cells[0] is overwritten in the next loop, so its original value is kept for the
        // wrap-around average of the last cell.
        const double first = cells[0];
        for (std::uint64_t j = 0; j + 1 < n; ++j) cells[j] = (cells[j + 1] + cells[j]) * 0.5;
        cells[n - 1] = (first + cells[n - 1]) * 0.5;
        std::uint64_t idx = 0;
        // Each note plays to the end of the buffer and overlaps the notes started after it. Notes
        // start every 0.5 s and alternate between −0.4 and 0.4 pan.
        for (std::uint64_t j = start; j < frames; ++j) {
            const double v = cells[idx];
            const std::uint64_t next = idx + 1 == n ? 0 : idx + 1;
            // Each cell read is replaced by the average of itself and its successor, times 0.498,
            // just under a half. The string loses energy each pass, and its fastest wiggles are
            // smoothed away first.
            cells[idx] = (cells[next] + v) * 0.498;
            b.left[j] = b.left[j] + (v * g.left);
            b.right[j] = b.right[j] + (g.right * v);
            idx = next;
        }
    }
}

void wind_noise(Buffers& b) {
    const std::uint64_t frames = length(b);
    struct Side {
        Noise noise;
        double low = 0.0;
        double band = 0.0;
    };
    // Separate seeds give the two sides different noise.
    Side left{Noise(0x5A119E1E00000004ULL)};
    Side right{Noise(0x5A119E1E00000040ULL)};
    const double half = 0.5 * as_double(frames);
    double coefficient = 0.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        // The filter coefficient is recomputed only every 32 frames and held in between. Frame 0
        // falls here, so the coefficient is set before the first sample.
        if (i % 32 == 0) {
            const double at = as_double(i);
            // g climbs linearly from 0 to 1 over the first half and falls back over the second.
            // The cutoff therefore moves from 350 Hz up to 1200 Hz at the middle and back down.
            double g = half > at ? at / half : most(0.0, as_double(frames - i) / half);
            g = least(1.0, g);
            const double cutoff = (smoothstep(g) * 850.0) + 350.0;
            const double w = (cutoff * pi) / rate;
            // 2·sin(π·cutoff ÷ rate), written as a sum of two equal calls; at 350 Hz, w ≈ 0.0229.
            coefficient = sine(w) + sine(w);
        }
        const double n_left = left.noise.sample();
        const double n_right = right.noise.sample();
        // side is a pointer, so these updates reach left and right. The band state is damped by
        // 0.35 of itself and is what gets written.
        for (auto [side, n] : {std::pair{&left, n_left}, std::pair{&right, n_right}}) {
            const double q = side->band * 0.35;
            side->low = side->low + (side->band * coefficient);
            side->band = side->band + (((n - side->low) - q) * coefficient);
        }
        // Fades in over 0.8 s and out over the last 1 s.
        const double m = envelope(frames, i, 48000.0, 38400.0);
        b.left[i] = b.left[i] + (m * left.band);
        b.right[i] = b.right[i] + (m * right.band);
    }
}

void pulse_train(Buffers& b) {
    const std::uint64_t frames = length(b);
    Noise noise(0x5A119E1E00000005ULL);
    for (std::uint64_t e = 0; e < 16; ++e) {
        // Sixteen events 0.25 s (12000 frames) apart. Even ones are tonal hits and odd ones noise
        // ticks, and each stops at the buffer's end.
        const std::uint64_t start = index_of((static_cast<double>(e) * 0.25) * rate);
        if (e % 2 == 0) {
            // Among even events only e = 0 and e = 8 have bits 1 and 2 clear, so those two hit at
            // 1.0 and the rest at 0.7.
            double level = (e & 6) == 0 ? 1.0 : 0.7;
            double phase = 0.0;
            double c = 1.0;
            // At most 11520 frames, 0.24 s, per hit.
            for (std::uint64_t j = start; j < frames && j - start < 11520; ++j) {
                const double v = sine(phase * two_pi) * level;
                b.left[j] = b.left[j] + v;
                b.right[j] = b.right[j] + v;
                // Pitch starts at 102 + 48 = 150 Hz and slides toward 48 Hz as c decays each
                // frame. The phase is kept in [0, 1), so the argument to sine stays small.
                const double inc = ((c * 102.0) + 48.0) / rate;
                phase = phase + inc;
                phase = phase - std::floor(phase);
                level = level * 0.9995889086117663;
                c = c * 0.9988014557593033;
            }
        } else {
            // e = 1, 5, 9, 13 lean left and e = 3, 7, 11, 15 lean right. Only these events draw
            // from the noise generator, in event order.
            const Gains g = pan(e % 4 == 1 ? -0.3 : 0.3);
            double level = 0.35;
            double prev = 0.0;
            for (std::uint64_t j = start; j < frames && j - start < 3840; ++j) {
                const double n = noise.sample();
                // The difference of successive draws tilts the noise toward high frequencies. Each
                // tick lasts at most 3840 frames (80 ms).
                const double h = (n - prev) * level;
                b.left[j] = b.left[j] + (h * g.left);
                b.right[j] = b.right[j] + (g.right * h);
                level = level * 0.9971259067705325;
                prev = n;
            }
        }
    }
}

void fifth_chord(Buffers& b) {
    struct Pair {
        double centre, spread, amplitude;
    };
    // Root, fifth and octave at 220, 330 and 440 Hz, each with a quieter partner an octave up.
    constexpr std::array<Pair, 6> pairs = {{{220.0, 0.35, 1.0},
                                            {440.0, 0.5, 0.15},
                                            {330.0, 0.35, 0.8},
                                            {660.0, 0.5, 0.12},
                                            {440.0, 0.35, 0.6},
                                            {880.0, 0.5, 0.09}}};
    const std::uint64_t frames = length(b);
    std::vector<Phasor> left, right;
    for (const auto& p : pairs) {
        // Left sits spread below each centre and right spread above, so the channels differ by 2 ×
        // spread: 0.7 Hz or 1 Hz.
        left.emplace_back(p.centre - p.spread, 0.0);
        right.emplace_back(p.centre + p.spread, 0.0);
    }
    for (std::uint64_t i = 0; i < frames; ++i) {
        double sum_left = 0.0;
        double sum_right = 0.0;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const double im_left = left[k].im;
            const double im_right = right[k].im;
            left[k].turn();
            right[k].turn();
            sum_left = sum_left + (im_left * pairs[k].amplitude);
            sum_right = sum_right + (im_right * pairs[k].amplitude);
        }
        // Two-second fade at each end.
        const double env = envelope(frames, i, 96000.0, 96000.0);
        b.left[i] = b.left[i] + (env * sum_left);
        b.right[i] = b.right[i] + (sum_right * env);
    }
}

void low_sweep(Buffers& b) {
    const std::uint64_t frames = length(b);
    double phase_left = 0.0;
    double phase_right = 0.0;
    // x ÷ (|x| + 1) stays inside (−1, 1). At the drive of 1.6, a full-scale sine peaks at 1.6 ÷
    // 2.6 ≈ 0.615.
    const auto soft_clip = [](double x) { return x / (std::fabs(x) + 1.0); };
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double y_left = soft_clip(sine(phase_left * two_pi) * 1.6);
        const double y_right = soft_clip(sine(phase_right * two_pi) * 1.6);
        // Rises over 50 ms and fades over the last 0.4 s.
        const double env = envelope(frames, i, 19200.0, 2400.0);
        b.left[i] = b.left[i] + (y_left * env);
        b.right[i] = b.right[i] + (env * y_right);
        // Frequency grows quadratically from 40 Hz at frame 0 toward 160 Hz at the end; halfway it
        // is 40 + 120 × 0.25 = 70 Hz. Phases advance after the frame is written, so frame 0 uses
        // phase 0 on both sides.
        const double through = as_double(i) / as_double(frames);
        const double g = ((through * 120.0) * through) + 40.0;
        phase_left = phase_left + (g / rate);
        phase_right = phase_right + ((g * 1.003) / rate);
        phase_left = phase_left - std::floor(phase_left);
        phase_right = phase_right - std::floor(phase_right);
    }
}

void chirps(Buffers& b) {
    const std::uint64_t frames = length(b);
    Noise choices(0x5A119E1E00000008ULL);
    for (int chirp = 0; chirp < 24; ++chirp) {
        // Four draws per chirp in a fixed order, whether or not the chirp fits in the buffer, so
        // each chirp's values do not depend on the sound's length.
        const double u1 = choices.uniform();
        const double u2 = choices.uniform();
        const double u3 = choices.uniform();
        const double u4 = choices.uniform();
        // Each chirp starts somewhere in the first 3.9 s, with a base frequency of 1200 to 3000
        // Hz, a pan within ±0.7 and a level of 0.5 to 1.
        const std::uint64_t start = index_of((u1 * 3.9) * rate);
        const double f0 = (u2 * 1800.0) + 1200.0;
        const Gains g = pan((u3 * 1.4) - 0.7);
        const double level = (u4 * 0.5) + 0.5;
        // This is 0.8 × f0, so each chirp sweeps linearly from f0 up to 1.8 × f0.
        const double slope = (f0 * 1.8) - f0;
        double phase = 0.0;
        for (std::uint64_t j = 0; j < 2880; ++j) {
            const double o = as_double(j) / 2880.0;
            // 4·o·(1 − o) rises from 0 to 1 at the chirp's middle and falls back to 0, over 2880
            // frames (60 ms).
            const double v = (sine(phase * two_pi) * ((o * 4.0) * (1.0 - o))) * level;
            // A chirp running past the end is cut off there.
            if (start + j < frames) {
                b.left[start + j] = b.left[start + j] + (v * g.left);
                b.right[start + j] = b.right[start + j] + (g.right * v);
            }
            const double inc = ((slope * o) + f0) / rate;
            phase = (phase + inc) - std::floor(phase + inc);
        }
    }
    // The bed has its own generator, so its noise does not depend on how many draws the chirps
    // took.
    Noise bed(0x5A119E1E00000080ULL);
    constexpr double coefficient = 0.31286893008046174;
    double low = 0.0;
    double band = 0.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double n = bed.sample();
        low = (band * coefficient) + low;
        band = (((band * -1.2) + (n - low)) * coefficient) + band;
        // The first factor is the value synth_test pins for exponential(−4.0). Scaled by it and by
        // 0.2, the bed is added equally to both sides.
        const double v = (band * 0.018315638888734154) * 0.2;
        b.left[i] = b.left[i] + v;
        b.right[i] = b.right[i] + v;
    }
}

}  // namespace tessal_host::protocol::reel::sample::recipe
