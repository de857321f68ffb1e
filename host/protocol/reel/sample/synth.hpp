#pragma once
// The arithmetic the sample sounds are made of: a sine, a cosine and an
// exponential of our own, the pan law, the noise generator and the phasor
// oscillator. Every result is a fixed function of its inputs on every machine:
// each step is one rounded double operation, in the order written, so the
// sample files hash the same wherever they are made. The platform's
// mathematics library is never called here.
#include <cstdint>

namespace tessal_host::protocol::reel::sample::synth {

inline constexpr double pi = 3.141592653589793;
inline constexpr double two_pi = 6.283185307179586;
inline constexpr double half_pi = 1.5707963267948966;
inline constexpr double quarter_pi = 0.7853981633974483;
inline constexpr double rate = 48000.0;

// A polynomial sine after reducing `x` to [−π/2, π/2].
double sine(double x);
// sine(x + π/2).
double cosine(double x);
// e^w for w ≤ 0: halvings, a series of 14 terms, then as many squarings.
double exponential(double w);
// (3 − 2t)·t², as written: (3 − (t + t)) × (t × t).
double smoothstep(double t);
// The smaller and the larger of two values, the first when neither is smaller.
double least(double a, double b);
double most(double a, double b);
// A time or frame position as an index: toward zero, negative values (and
// not-a-number) 0, values at or above 2^64 the largest index.
std::uint64_t index_of(double x);

struct Gains {
    double left = 0;
    double right = 0;
};
// Equal-power pan: −1 is left only, 0 both at about 0.7071, 1 right only.
Gains pan(double p);

// The xorshift64* generator.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    // A draw in [0, 1).
    double uniform();
    // A draw in [−1, 1): (u + u) − 1.
    double sample();

private:
    std::uint64_t state_;
};

// A unit phasor turned by a fixed step each frame, renormalised every 256
// turns. `im` is the oscillator's value for the frame before it turns.
class Phasor {
public:
    // At `frequency` Hz from phase `phase`.
    Phasor(double frequency, double phase);
    void turn();

    double re = 0;
    double im = 0;

private:
    double c_ = 0;
    double s_ = 0;
    int turns_ = 0;
};

}  // namespace tessal_host::protocol::reel::sample::synth
