#!/usr/bin/env python3
"""Independent reference for the eight sample reel sounds.

Rebuilds every sound of the sample reel in plain IEEE-754 double arithmetic,
one rounded operation at a time, and prints digests that the host's recorded
table can be compared with. Standard library only; no platform sine, cosine or
exponential is used (the sounds define their own).

Output, one line per sound in table order, fields separated by a TAB:

    name<TAB>frames<TAB>samples_sha256<TAB>file_sha256

  name            the sound's name (its file is "<name>.wav")
  frames          seconds x 48000
  samples_sha256  SHA-256 (lowercase hex) of the interleaved little-endian
                  32-bit float samples: left, right, left, right ...
  file_sha256     SHA-256 (lowercase hex) of the whole reel file: 44-byte
                  RIFF/WAVE header, the samples, then a "cue " chunk holding
                  one point at the end of the reel

Each file is also checked as it is made (first and last frame zero, the peak
sample at the -3 dBFS level); a failed check goes to stderr and the exit
status is 1.

Options:
  --numbers         print the worked values of the building blocks and check
                    them (exit status 1 when one differs); no sounds are made
  --only NAME       make only the named sound (may be repeated)
  --write-dir DIR   also write each reel file as DIR/<name>.wav
  --detail          also print to stderr, per sound, the peak, the scale and
                    the left and right doubles after the edge fades at a few
                    frames (to find where another build starts to differ)
"""

import argparse
import hashlib
import math
import os
import struct
import sys
import time

RATE = 48000.0
PI = 3.141592653589793
TWO_PI = 6.283185307179586
HALF_PI = 1.5707963267948966
QUARTER_PI = 0.7853981633974483

PEAK_LEVEL = 0.7079457843841379
U64_MAX = (1 << 64) - 1
MASK64 = U64_MAX


def bits_to_double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def double_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


C3 = bits_to_double(0xBFC5555555555555)
C5 = bits_to_double(0x3F81111111111111)
C7 = bits_to_double(0xBF2A01A01A01A01A)
C9 = bits_to_double(0x3EC71DE3A556C734)
C11 = bits_to_double(0xBE5AE64567F544E4)
C13 = bits_to_double(0x3DE6124613A86D09)
C15 = bits_to_double(0xBD6AE7F3E733B81F)
C17 = bits_to_double(0x3CE952C77030AD4A)

COEFFICIENTS = [
    ("c3", C3, -0.16666666666666666),
    ("c5", C5, 0.008333333333333333),
    ("c7", C7, -0.0001984126984126984),
    ("c9", C9, 2.7557319223985893e-06),
    ("c11", C11, -2.505210838544172e-08),
    ("c13", C13, 1.6059043836821613e-10),
    ("c15", C15, -7.647163731819816e-13),
    ("c17", C17, 2.8114572543455206e-15),
]


# ---------------------------------------------------------------- building blocks

def to_index(x):
    """A time or frame position as an unsigned 64-bit index (toward zero)."""
    if x != x or x <= 0.0:
        return 0
    if x >= 18446744073709551616.0:
        return U64_MAX
    return int(x)


def sm(t):
    return (3.0 - (t + t)) * (t * t)


def S(x):
    k = float(math.floor((x + PI) / TWO_PI))
    r = x - (k * TWO_PI)
    if r > HALF_PI:
        r = PI - r
    elif r < -HALF_PI:
        r = -PI - r
    y = r * r
    p = C17 * y
    p = (p + C15) * y
    p = (p + C13) * y
    p = (p + C11) * y
    p = (p + C9) * y
    p = (p + C7) * y
    p = (p + C5) * y
    p = (p + C3) * y
    p = p + 1.0
    return p * r


def C(x):
    return S(x + HALF_PI)


def E(w):
    n = 0
    while w < -0.5 and n < 16:
        w = w * 0.5
        n = n + 1
    t = (w * w) * 0.5
    s = (w + 1.0) + t
    for d in (3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0):
        t = (t * w) / d
        s = s + t
    for _ in range(n):
        s = s * s
    return s


def pan(p):
    q = min(1.0, max(-1.0, p))
    a = (q + 1.0) * QUARTER_PI
    return S(a + HALF_PI), S(a)


class Noise:
    """xorshift64* draws."""

    def __init__(self, seed):
        self.x = seed & MASK64

    def draw(self):
        x = self.x
        x ^= x >> 12
        x ^= (x << 25) & MASK64
        x ^= x >> 27
        self.x = x
        return float(((x * 0x2545F4914F6CDD1D) & MASK64) >> 11) * (2.0 ** -53)

    def sample(self):
        u = self.draw()
        return (u + u) - 1.0


class Phasor:
    """An oscillator turned by rotation and renormalised every 256 turns."""

    __slots__ = ("re", "im", "c", "s", "count")

    def __init__(self, f, phase=0.0):
        self.re = C(phase)
        self.im = S(phase)
        w = (TWO_PI * f) / RATE
        self.c = C(w)
        self.s = S(w)
        self.count = 0

    @classmethod
    def with_step(cls, w):
        self = cls.__new__(cls)
        self.re = C(0.0)
        self.im = S(0.0)
        self.c = C(w)
        self.s = S(w)
        self.count = 0
        return self

    def rotate(self):
        """Turns one step and answers the sine value from before the turn."""
        c = self.c
        s = self.s
        re = self.re
        im = self.im
        nre = (c * re) - (s * im)
        nim = (c * im) + (re * s)
        self.count += 1
        if self.count == 256:
            k = (((nim * nim) + (nre * nre)) * -0.5) + 1.5
            nre = nre * k
            nim = nim * k
            self.count = 0
        self.re = nre
        self.im = nim
        return im


# ---------------------------------------------------------------- recipes

def glass_bells(left, right):
    frames = min(len(left), len(right))
    strikes = [(0.0, 659.255, -0.35), (1.6, 523.251, 0.0), (3.2, 783.991, 0.35)]
    partials = [(1.0, 1.0, 3.2), (2.756, 0.45, 1.8), (5.404, 0.25, 1.0), (8.933, 0.12, 0.6)]
    for start_s, fundamental, p in strikes:
        g_l, g_r = pan(p)
        start = to_index(start_s * RATE)
        if start >= frames:
            continue
        for ratio, amplitude, decay in partials:
            f_l = ratio * fundamental
            w_l = (f_l * TWO_PI) / RATE
            w_r = ((f_l * 1.0015) * TWO_PI) / RATE
            osc_l = Phasor.with_step(w_l)
            osc_r = Phasor.with_step(w_r)
            g = E(-6.907755278982137 / (decay * RATE))
            a = amplitude
            l = 0
            while start + l < frames:
                im_l = osc_l.rotate()
                im_r = osc_r.rotate()
                w = sm(min(1.0, float(l) / 96.0))
                j = start + l
                left[j] = left[j] + (((im_l * a) * w) * g_l)
                right[j] = right[j] + (((im_r * a) * w) * g_r)
                a = a * g
                if a < 0.000001:
                    break
                l += 1


def bowed_drone_amplitudes():
    return [(1.0 / float(k)) if k % 2 == 1 else (0.7 / float(k)) for k in range(1, 9)]


def bowed_drone(left, right):
    frames = min(len(left), len(right))
    amplitudes = bowed_drone_amplitudes()
    pairs = []
    for k in range(1, 9):
        f = 110.0 * float(k)
        osc_l = Phasor(f, 0.0)
        osc_r = Phasor(f + 0.4, float(k) * (PI / 8.0))
        pairs.append((osc_l, osc_r, amplitudes[k - 1]))
    w_t = (TWO_PI * 0.25) / RATE
    c_t = C(w_t)
    s_t = S(w_t)
    t0 = 0.0
    t1 = C(0.0)
    t_count = 0
    for i in range(frames):
        kept = t0
        n0 = (t0 * c_t) + (t1 * s_t)
        n1 = (t1 * c_t) - (t0 * s_t)
        t_count += 1
        if t_count == 256:
            k = (((n0 * n0) + (n1 * n1)) * -0.5) + 1.5
            n0 = n0 * k
            n1 = n1 * k
            t_count = 0
        t0 = n0
        t1 = n1
        sum_l = 0.0
        sum_r = 0.0
        for osc_l, osc_r, amplitude in pairs:
            im_l = osc_l.rotate()
            im_r = osc_r.rotate()
            sum_l = sum_l + (im_l * amplitude)
            sum_r = sum_r + (im_r * amplitude)
        env = sm(min(1.0, max(0.0, float(frames - i) / 48000.0))) * sm(min(1.0, float(i) / 72000.0))
        f = ((kept * 0.2) + 0.8) * env
        left[i] = left[i] + (f * sum_l)
        right[i] = right[i] + (sum_r * f)


def plucked_wire(left, right):
    frames = min(len(left), len(right))
    notes = [220.0, 261.626, 293.665, 329.628, 391.995, 440.0, 391.995, 329.628]
    noise = Noise(0x5A119E1E00000003)
    for r, f in enumerate(notes):
        start = to_index((float(r) * 0.5) * RATE)
        g_l, g_r = pan(-0.4 if r % 2 == 0 else 0.4)
        n = max(2, math.floor((RATE / f) + 0.5))
        cells = [noise.sample() for _ in range(n)]
        first = cells[0]
        for j in range(n - 1):
            cells[j] = (cells[j + 1] + cells[j]) * 0.5
        cells[n - 1] = (first + cells[n - 1]) * 0.5
        idx = 0
        for j in range(start, frames):
            v = cells[idx]
            nxt = idx + 1
            if nxt == n:
                nxt = 0
            cells[idx] = (cells[nxt] + v) * 0.498
            left[j] = left[j] + (v * g_l)
            right[j] = right[j] + (g_r * v)
            idx = nxt


def wind_noise(left, right):
    frames = min(len(left), len(right))
    noise_l = Noise(0x5A119E1E00000004)
    noise_r = Noise(0x5A119E1E00000040)
    low_l = band_l = 0.0
    low_r = band_r = 0.0
    half = 0.5 * float(frames)
    b = 0.0
    for i in range(frames):
        if i % 32 == 0:
            fi = float(i)
            if half > fi:
                g = fi / half
            else:
                g = max(0.0, float(frames - i) / half)
            g = min(1.0, g)
            fc = (sm(g) * 850.0) + 350.0
            w = (fc * PI) / RATE
            b = S(w) + S(w)
        n_l = noise_l.sample()
        n_r = noise_r.sample()
        q = band_l * 0.35
        low_l = low_l + (band_l * b)
        band_l = band_l + (((n_l - low_l) - q) * b)
        q = band_r * 0.35
        low_r = low_r + (band_r * b)
        band_r = band_r + (((n_r - low_r) - q) * b)
        m = sm(min(1.0, max(0.0, float(frames - i) / 48000.0))) * sm(min(1.0, float(i) / 38400.0))
        left[i] = left[i] + (m * band_l)
        right[i] = right[i] + (m * band_r)


def pulse_train(left, right):
    frames = min(len(left), len(right))
    noise = Noise(0x5A119E1E00000005)
    for e in range(16):
        start = to_index((float(e) * 0.25) * RATE)
        if e % 2 == 0:
            level = 1.0 if (e & 6) == 0 else 0.7
            phase = 0.0
            c = 1.0
            for j in range(start, min(start + 11520, frames)):
                v = S(phase * TWO_PI) * level
                left[j] = left[j] + v
                right[j] = right[j] + v
                inc = ((c * 102.0) + 48.0) / RATE
                phase = phase + inc
                phase = phase - float(math.floor(phase))
                level = level * 0.9995889086117663
                c = c * 0.9988014557593033
        else:
            g_l, g_r = pan(-0.3 if e % 4 == 1 else 0.3)
            level = 0.35
            prev = 0.0
            for j in range(start, min(start + 3840, frames)):
                n = noise.sample()
                h = (n - prev) * level
                left[j] = left[j] + (h * g_l)
                right[j] = right[j] + (g_r * h)
                level = level * 0.9971259067705325
                prev = n


def fifth_chord(left, right):
    frames = min(len(left), len(right))
    spec = [(220.0, 0.35, 1.0), (440.0, 0.5, 0.15), (330.0, 0.35, 0.8),
            (660.0, 0.5, 0.12), (440.0, 0.35, 0.6), (880.0, 0.5, 0.09)]
    pairs = [(Phasor(centre - spread), Phasor(centre + spread), amplitude)
             for centre, spread, amplitude in spec]
    for i in range(frames):
        sum_l = 0.0
        sum_r = 0.0
        for osc_l, osc_r, amplitude in pairs:
            im_l = osc_l.rotate()
            im_r = osc_r.rotate()
            sum_l = sum_l + (im_l * amplitude)
            sum_r = sum_r + (im_r * amplitude)
        env = sm(min(1.0, max(0.0, float(frames - i) / 96000.0))) * sm(min(1.0, float(i) / 96000.0))
        left[i] = left[i] + (env * sum_l)
        right[i] = right[i] + (sum_r * env)


def low_sweep(left, right):
    frames = min(len(left), len(right))
    phase_l = 0.0
    phase_r = 0.0
    ff = float(frames)
    for i in range(frames):
        x_l = S(phase_l * TWO_PI) * 1.6
        x_r = S(phase_r * TWO_PI) * 1.6
        y_l = x_l / (abs(x_l) + 1.0)
        y_r = x_r / (abs(x_r) + 1.0)
        env = sm(min(1.0, max(0.0, float(frames - i) / 19200.0))) * sm(min(1.0, float(i) / 2400.0))
        left[i] = left[i] + (y_l * env)
        right[i] = right[i] + (env * y_r)
        g = (((float(i) / ff) * 120.0) * (float(i) / ff)) + 40.0
        phase_l = phase_l + (g / RATE)
        phase_r = phase_r + ((g * 1.003) / RATE)
        phase_l = phase_l - float(math.floor(phase_l))
        phase_r = phase_r - float(math.floor(phase_r))


CHIRP_BED_COEFFICIENT = 0.31286893008046174
E_MINUS_4 = 0.018315638888734154


def chirps(left, right):
    frames = min(len(left), len(right))
    choices = Noise(0x5A119E1E00000008)
    for _ in range(24):
        u1 = choices.draw()
        u2 = choices.draw()
        u3 = choices.draw()
        u4 = choices.draw()
        start = to_index((u1 * 3.9) * RATE)
        f0 = (u2 * 1800.0) + 1200.0
        p = (u3 * 1.4) - 0.7
        level = (u4 * 0.5) + 0.5
        g_l, g_r = pan(p)
        slope = (f0 * 1.8) - f0
        phase = 0.0
        for j in range(2880):
            o = float(j) / 2880.0
            v = (S(phase * TWO_PI) * ((o * 4.0) * (1.0 - o))) * level
            k = start + j
            if k < frames:
                left[k] = left[k] + (v * g_l)
                right[k] = right[k] + (g_r * v)
            inc = ((slope * o) + f0) / RATE
            phase = (phase + inc) - float(math.floor(phase + inc))
    bed = Noise(0x5A119E1E00000080)
    low = 0.0
    band = 0.0
    b = CHIRP_BED_COEFFICIENT
    for i in range(frames):
        n = bed.sample()
        low = (band * b) + low
        band = (((band * -1.2) + (n - low)) * b) + band
        v = (band * E_MINUS_4) * 0.2
        left[i] = left[i] + v
        right[i] = right[i] + v


RECIPES = [
    ("Glass Bells", 5, glass_bells),
    ("Bowed Drone", 6, bowed_drone),
    ("Plucked Wire", 4, plucked_wire),
    ("Wind Noise", 5, wind_noise),
    ("Pulse Train", 4, pulse_train),
    ("Fifth Chord", 6, fifth_chord),
    ("Low Sweep", 3, low_sweep),
    ("Chirps", 4, chirps),
]


# ---------------------------------------------------------------- the file

def reel_header(frames):
    data = 8 * frames
    total = 44 + data + (0 if frames == 0 else 36)
    return (b"RIFF" + struct.pack("<I", total - 8) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, 48000, 384000, 8, 32)
            + b"data" + struct.pack("<I", data))


def reel_trailer(frames):
    if frames == 0:
        return b""
    point = struct.pack("<II", 0, frames) + b"data" + struct.pack("<III", 0, 0, frames)
    payload = struct.pack("<I", 1) + point
    return b"cue " + struct.pack("<I", len(payload)) + payload


def reel_file(frames, samples):
    return reel_header(frames) + samples + reel_trailer(frames)


DETAIL_FRAMES = (0, 1, 479, 480, 1000, 12345, 48000)


def make(seconds, routine, detail=None):
    """Answers (frames, sample bytes, problems)."""
    frames = seconds * 48000
    left = [0.0] * frames
    right = [0.0] * frames
    routine(left, right)
    for i in range(min(frames, 480)):
        g = sm(min(float(i) / 480.0, 1.0))
        left[i] = left[i] * g
        right[i] = right[i] * g
        left[frames - 1 - i] = left[frames - 1 - i] * g
        right[frames - 1 - i] = right[frames - 1 - i] * g
    peak = 0.0
    for buf in (left, right):
        for v in buf:
            a = abs(v)
            if a > peak:  # a NaN never compares greater
                peak = a
    scale = PEAK_LEVEL / peak if peak > 0.0 else 0.0
    if detail is not None:
        detail.append("peak %r scale %r" % (peak, scale))
        for i in DETAIL_FRAMES + (frames // 2, frames - 2, frames - 1):
            if 0 <= i < frames:
                detail.append("frame %d left %r right %r" % (i, left[i], right[i]))
    inter = [0.0] * (2 * frames)
    inter[0::2] = [v * scale for v in left]
    inter[1::2] = [v * scale for v in right]
    problems = []
    if not all(math.isfinite(v) for v in inter):
        problems.append("a sample is not finite (the writer refuses the file)")
    samples = struct.pack("<%df" % len(inter), *inter)
    floats = struct.unpack("<%df" % len(inter), samples)
    if frames > 0:
        if floats[0] != 0.0 or floats[1] != 0.0 or floats[-2] != 0.0 or floats[-1] != 0.0:
            problems.append("first or last frame is not zero")
        target = float32(PEAK_LEVEL)
        if not any(abs(v) == target for v in floats):
            problems.append("no sample sits at the peak level")
        if max(abs(v) for v in floats) != target:
            problems.append("a sample lies above the peak level")
    return frames, samples, problems


# ---------------------------------------------------------------- worked values

def numbers():
    failures = 0

    def show(label, got, want=None):
        nonlocal failures
        if want is None:
            print("%s\t%r" % (label, got))
            return
        ok = (got == want) and (not isinstance(got, float) or double_bits(got) == double_bits(want))
        if not ok:
            failures += 1
        print("%s\t%r\t%s" % (label, got, "ok" if ok else "DIFFERS, expected %r" % (want,)))

    for name, value, decimal in COEFFICIENTS:
        show("%s (0x%016X)" % (name, double_bits(value)), value, decimal)
    show("S(pi/2)", S(HALF_PI), 1.0000000000000435)
    show("C(0)", C(0.0), 1.0000000000000435)
    show("C(0) bits", "0x%016X" % double_bits(C(0.0)), "0x3FF00000000000C4")
    show("S(0)", S(0.0), 0.0)
    show("S(0) sign bit", double_bits(S(0.0)) >> 63, 0)
    show("S(10)", S(10.0), -0.5440211108893701)
    show("C(1)", C(1.0), 0.5403023058681397)
    show("E(-4)", E(-4.0), 0.018315638888734154)
    show("E(-1)", E(-1.0), 0.36787944117144217)
    gl, gr = pan(0.0)
    show("pan(0) gains equal", gl == gr, True)
    show("pan(0) gL", gl)
    gl, gr = pan(-0.35)
    show("pan(-0.35) gL > gR", gl > gr, True)
    show("pan(-0.35) (gL, gR)", (gl, gr))
    gl, gr = pan(-1.0)
    show("pan(-1) (gL, gR)", (gl, gr))
    gl, gr = pan(1.0)
    show("pan(1) (gL, gR)", (gl, gr))
    noise = Noise(0x5A119E1E00000003)
    u = noise.draw()
    show("seed ...03 draw 1 u", u, 0.5439916981107892)
    show("seed ...03 draw 1 noise", (u + u) - 1.0, 0.08798339622157836)
    show("seed ...03 draw 2 u", noise.draw(), 0.7157494360354796)
    show("bowed drone amplitudes", bowed_drone_amplitudes(),
         [1.0, 0.35, 0.3333333333333333, 0.175, 0.2, 0.11666666666666665,
          0.14285714285714285, 0.0875])
    w = (PI * 2400.0) / 48000.0
    show("2 S(pi x 2400 / 48000) as S(w) + S(w)", S(w) + S(w), CHIRP_BED_COEFFICIENT)
    show("2 x S(pi x 2400 / 48000)", 2.0 * S(w), CHIRP_BED_COEFFICIENT)
    show("E(-4) constant of the chirps' bed", E(-4.0), E_MINUS_4)
    show("peak level vs 10^(-3/20)", PEAK_LEVEL, 10.0 ** (-3.0 / 20.0))
    show("peak level as float32", float32(PEAK_LEVEL))
    show("sm(0), sm(0.5), sm(1)", (sm(0.0), sm(0.5), sm(1.0)), (0.0, 0.5, 1.0))
    show("index of -1.5, 2.9, 2^64", (to_index(-1.5), to_index(2.9), to_index(2.0 ** 64)),
         (0, 2, U64_MAX))
    one = reel_file(1, struct.pack("<2f", 0.5, -0.25))
    want = bytes.fromhex(
        "52 49 46 46 50 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 03 00 02 00"
        " 80 BB 00 00 00 DC 05 00 08 00 20 00 64 61 74 61 08 00 00 00"
        " 00 00 00 3F 00 00 80 BE"
        " 63 75 65 20 1C 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00"
        " 64 61 74 61 00 00 00 00 00 00 00 00 01 00 00 00")
    show("one-frame reel file bytes (88)", one == want and len(one) == 88, True)
    show("zero-frame reel file is 44 bytes", len(reel_file(0, b"")), 44)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--numbers", action="store_true")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--write-dir")
    parser.add_argument("--detail", action="store_true")
    args = parser.parse_args()
    if args.numbers:
        return 1 if numbers() else 0
    status = 0
    names = [r[0] for r in RECIPES]
    for name in args.only:
        if name not in names:
            print("no sound named %r" % name, file=sys.stderr)
            return 2
    for name, seconds, routine in RECIPES:
        if args.only and name not in args.only:
            continue
        began = time.monotonic()
        detail = [] if args.detail else None
        frames, samples, problems = make(seconds, routine, detail)
        data = reel_file(frames, samples)
        print("%s\t%d\t%s\t%s" % (name, frames, hashlib.sha256(samples).hexdigest(),
                                  hashlib.sha256(data).hexdigest()), flush=True)
        print("%s: %.1f s" % (name, time.monotonic() - began), file=sys.stderr)
        for line in detail or []:
            print("%s: %s" % (name, line), file=sys.stderr)
        for problem in problems:
            print("%s: %s" % (name, problem), file=sys.stderr)
            status = 1
        if args.write_dir:
            with open(os.path.join(args.write_dir, name + ".wav"), "wb") as out:
                out.write(data)
    return status


if __name__ == "__main__":
    sys.exit(main())
