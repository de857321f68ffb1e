// Built with -ffp-contract=off and without any vector target: a fused
// multiply-add or a reordered sum would change the sample files' bytes.
#include "host/protocol/reel/sample/synth.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#if defined(__FAST_MATH__)
#error "the sample sounds must not be built with fast-math"
#endif
// No wider intermediate precision and IEEE binary64 arithmetic: together these make each rounded
// double step below a fixed function of its inputs.
static_assert(FLT_EVAL_METHOD == 0, "doubles must be computed in double precision");
static_assert(std::numeric_limits<double>::is_iec559);

namespace tessal_host::protocol::reel::sample::synth {

namespace {

// The doubles nearest to ±1/n!.
constexpr double c3 = -0.16666666666666666;
constexpr double c5 = 0.008333333333333333;
constexpr double c7 = -0.0001984126984126984;
constexpr double c9 = 2.7557319223985893e-06;
constexpr double c11 = -2.505210838544172e-08;
constexpr double c13 = 1.6059043836821613e-10;
constexpr double c15 = -7.647163731819816e-13;
constexpr double c17 = 2.8114572543455206e-15;

}  // namespace

double sine(double x) {
    // floor is exact, so it is no platform approximation.
    const double k = std::floor((x + pi) / two_pi);
    // k is the number of whole turns to the nearest multiple of 2π, so r lands in [−π, π); sin(π −
    // r) = sin r then folds it into [−π/2, π/2]. For x = 10: k = floor(13.14 ÷ 6.28) = 2, r = 10 −
    // 12.566 = −2.566, folded to −π + 2.566 = −0.575.
    double r = x - (k * two_pi);
    if (r > half_pi)
        r = pi - r;
    else if (r < -half_pi)
        r = -pi - r;
    // Horner's scheme in r², from the r^17 term down, then one multiplication by r. The order is
    // fixed, and it gives the pinned bits.
    const double y = r * r;
    double p = c17 * y;
    p = (p + c15) * y;
    p = (p + c13) * y;
    p = (p + c11) * y;
    p = (p + c9) * y;
    p = (p + c7) * y;
    p = (p + c5) * y;
    p = (p + c3) * y;
    p = p + 1.0;
    return p * r;
}

double cosine(double x) { return sine(x + half_pi); }

double exponential(double w) {
    int n = 0;
    // Halve w until it is no longer below −0.5, at most 16 times. −4 is halved three times to
    // −0.5, and the result is squared three times, since e^w = (e^(w/8))^8.
    while (w < -0.5 && n < 16) {
        w = w * 0.5;
        n = n + 1;
    }
    double t = (w * w) * 0.5;
    double s = (w + 1.0) + t;
    // Each term is the previous one times w ÷ d, so the series runs to w^14 ÷ 14!. Dividing by 4
    // and 8 is written as multiplying by 0.25 and 0.125, which is exact.
    for (int d = 3; d <= 14; ++d) {
        if (d == 4)
            t = (t * w) * 0.25;
        else if (d == 8)
            t = (t * w) * 0.125;
        else
            t = (t * w) / static_cast<double>(d);
        s = s + t;
    }
    for (int i = 0; i < n; ++i) s = s * s;
    return s;
}

double smoothstep(double t) { return (3.0 - (t + t)) * (t * t); }

double least(double a, double b) { return b < a ? b : a; }
double most(double a, double b) { return a < b ? b : a; }

std::uint64_t index_of(double x) {
    // The negated test also sends NaN here, since any comparison with it fails. At or above 2^64
    // the conversion would be undefined.
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

Gains pan(double p) {
    const double q = least(1.0, most(-1.0, p));
    // a runs from 0 to π/2, with left = cos a and right = sin a, so left² + right² = 1; p = 0
    // gives a = π/4.
    const double a = (q + 1.0) * quarter_pi;
    return {sine(a + half_pi), sine(a)};
}

double Noise::uniform() {
    std::uint64_t x = state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    // The three shifts advance the state. The multiplication scrambles only the output, whose top
    // 53 bits are kept.
    const std::uint64_t scrambled = x * 0x2545F4914F6CDD1DULL;
    // 53 bits scaled by 2^−53: exact.
    return static_cast<double>(scrambled >> 11) * 0x1p-53;
}

double Noise::sample() {
    const double u = uniform();
    return (u + u) - 1.0;
}

Phasor::Phasor(double frequency, double phase) {
    re = cosine(phase);
    im = sine(phase);
    const double omega = (two_pi * frequency) / rate;
    c_ = cosine(omega);
    s_ = sine(omega);
}

void Phasor::turn() {
    double next_re = (c_ * re) - (s_ * im);
    double next_im = (c_ * im) + (re * s_);
    if (++turns_ == 256) {
        // One Newton step toward 1 ÷ |z|. A phasor of squared length 1 + ε is scaled by about 1 −
        // ε/2, which restores unit length to first order.
        const double k = (((next_im * next_im) + (next_re * next_re)) * -0.5) + 1.5;
        next_re = next_re * k;
        next_im = next_im * k;
        turns_ = 0;
    }
    re = next_re;
    im = next_im;
}

}  // namespace tessal_host::protocol::reel::sample::synth
