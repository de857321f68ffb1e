/*
 * Computes two SHA-256 digests side by side, using the x86 SHA instructions when the processor has
 * them and Sha256Hasher otherwise; the check runs once per process and each State keeps its answer
 * for its whole life. On the instruction path each stream is a Lane. update first tops up a lane's
 * partial block through top_up, then compresses the whole blocks both streams have in one
 * interleaved compress<2> call, then the longer stream's extra blocks alone, and keeps the tails
 * in the lanes. end_lane pads a lane, writes the big-endian digest and resets the lane, so every
 * finish starts that stream afresh.
 */
#include "platform/sha256_pair.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Compiles the instruction path into the build at all; whether it runs is still decided at run
// time.
#define TESSAL_SHA_LANES 1
#endif

namespace tessal_platform {

namespace {

constexpr std::size_t block = 64;

// One stream: its chaining value (in the standard order a..h), the bytes of
// a block not yet complete, and how many bytes it was fed.
struct Lane {
    // The eight 32-bit chaining words, read and written as two 128-bit halves by load_state and
    // store_state.
    alignas(16) std::uint32_t h[8];
    std::uint8_t pending[block];
    // Bytes held in pending; always below block between calls, since a full block is compressed at
    // once.
    std::size_t buffered = 0;
    // Every byte fed since the last reset, including those compressed straight from the caller's
    // span; end_lane turns it into the bit length.
    std::uint64_t total = 0;

    Lane() { reset(); }
    // Puts back the initial chaining value and empties the lane, so end_lane leaves it ready for a
    // new stream.
    void reset() {
        static constexpr std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(h, initial, sizeof h);
        buffered = 0;
        total = 0;
    }
};

#ifdef TESSAL_SHA_LANES

// Constants for the 64 rounds, taken four at a time by compress with an aligned load, which the
// alignas makes valid.
alignas(16) constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Enables the SHA, SSE4.1 and SSSE3 intrinsics for these functions alone; they are reached only
// after has_sha_instructions has said yes.
#define TESSAL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The chaining value in the two registers the round instructions take.
TESSAL_SHA_TARGET inline void load_state(const std::uint32_t* h, __m128i& abef, __m128i& cdgh) {
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    dcba = _mm_shuffle_epi32(dcba, 0xB1);  // cdab
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);  // efgh
    // The round instruction takes the state split as a,b,e,f and c,d,g,h; the shuffles above put
    // each half in the order these two steps need.
    abef = _mm_alignr_epi8(dcba, hgfe, 8);
    cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
}

TESSAL_SHA_TARGET inline void store_state(std::uint32_t* h, __m128i abef, __m128i cdgh) {
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Compresses `count` blocks of each of `Lanes` streams, the streams' rounds
// interleaved.
template <int Lanes>
TESSAL_SHA_TARGET void compress(std::uint32_t* const* h, const std::uint8_t* const* data, std::size_t count) {
    // Shuffle mask that reverses the bytes within each 32-bit word, turning the block's big-endian
    // words into the integers the message instructions take.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // w is each lane's ring of the last 16 message words, four per register, indexed by i & 3.
    __m128i s0[Lanes], s1[Lanes], w[Lanes][4];
    const std::uint8_t* p[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        load_state(h[l], s0[l], s1[l]);
        p[l] = data[l];
    }
    for (std::size_t n = 0; n < count; ++n) {
        __m128i save0[Lanes], save1[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            save0[l] = s0[l];
            save1[l] = s1[l];
        }
#pragma GCC unroll 16
        // Each pass runs four rounds per lane: passes 0 to 3 load the block's sixteen words, later
        // passes derive the next four from the ring with msg1, alignr and msg2.
        for (int i = 0; i < 16; ++i) {
            const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * i));
#pragma GCC unroll 2
            // The lanes' rounds depend on nothing from each other, so alternating them lets the
            // processor overlap two chains of dependent round instructions.
            for (int l = 0; l < Lanes; ++l) {
                if (i < 4) {
                    w[l][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[l] + 16 * i)), swap);
                } else {
                    __m128i t = _mm_sha256msg1_epu32(w[l][(i - 4) & 3], w[l][(i - 3) & 3]);
                    t = _mm_add_epi32(t, _mm_alignr_epi8(w[l][(i - 1) & 3], w[l][(i - 2) & 3], 4));
                    w[l][i & 3] = _mm_sha256msg2_epu32(t, w[l][(i - 1) & 3]);
                }
                const __m128i m = _mm_add_epi32(w[l][i & 3], k);
                s1[l] = _mm_sha256rnds2_epu32(s1[l], s0[l], m);
                // sha256rnds2 uses only the low two words of its message input, so the high two
                // are shuffled down for the second pair of rounds; s0 and s1 swap roles between
                // the two calls.
                s0[l] = _mm_sha256rnds2_epu32(s0[l], s1[l], _mm_shuffle_epi32(m, 0x0E));
            }
        }
        for (int l = 0; l < Lanes; ++l) {
            s0[l] = _mm_add_epi32(s0[l], save0[l]);
            s1[l] = _mm_add_epi32(s1[l], save1[l]);
            p[l] += block;
        }
    }
    for (int l = 0; l < Lanes; ++l) store_state(h[l], s0[l], s1[l]);
}

void compress_one(Lane& lane, const std::uint8_t* data, std::size_t count) {
    // update often passes zero here for a lane with no blocks of its own; returning early skips a
    // needless load and store of the state.
    if (count == 0) return;
    std::uint32_t* h[1] = {lane.h};
    const std::uint8_t* d[1] = {data};
    compress<1>(h, d, count);
}

// Reads CPUID leaf 1 ECX bits 9 and 19 (SSSE3, SSE4.1) and leaf 7 EBX bit 29 (SHA); all three are
// needed by the TESSAL_SHA_TARGET code.
bool has_sha_instructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Takes bytes into the lane's pending block until it is full or the bytes
// run out; a full block is compressed. Answers the bytes left over.
std::span<const std::uint8_t> top_up(Lane& lane, std::span<const std::uint8_t> bytes) {
    // Counted before anything returns, so bytes that update later compresses straight from the
    // span or keeps as a tail are counted too.
    lane.total += bytes.size();
    if (lane.buffered == 0) return bytes;
    // With 50 bytes pending and 30 offered, take is 14: the block completes and is compressed, and
    // the last 16 bytes come back.
    const std::size_t take = std::min(block - lane.buffered, bytes.size());
    std::memcpy(lane.pending + lane.buffered, bytes.data(), take);
    lane.buffered += take;
    if (lane.buffered == block) {
        compress_one(lane, lane.pending, 1);
        lane.buffered = 0;
    }
    return bytes.subspan(take);
}

// Only given a tail that fits: either the lane's block was empty and the tail is under 64 bytes,
// or top_up took everything and the tail is empty.
void keep_tail(Lane& lane, std::span<const std::uint8_t> tail) {
    std::memcpy(lane.pending + lane.buffered, tail.data(), tail.size());
    lane.buffered += tail.size();
}

Sha256Bytes end_lane(Lane& lane) {
    const std::uint64_t bits = lane.total * 8;
    lane.pending[lane.buffered++] = 0x80;
    // The 8-byte length must sit in a block's last 8 bytes: 55 bytes buffered become 56 with the
    // 0x80 and still fit, while 56 become 57 and force an extra block of zeros.
    if (lane.buffered > block - 8) {
        std::memset(lane.pending + lane.buffered, 0, block - lane.buffered);
        compress_one(lane, lane.pending, 1);
        lane.buffered = 0;
    }
    std::memset(lane.pending + lane.buffered, 0, block - 8 - lane.buffered);
    for (int i = 0; i < 8; ++i) lane.pending[block - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress_one(lane, lane.pending, 1);
    Sha256Bytes out{};
    // Each chaining word becomes four output bytes, most significant first.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(lane.h[i] >> (24 - 8 * j));
    lane.reset();
    return out;
}

#else

bool has_sha_instructions() { return false; }

#endif

bool interleaving() {
    // A function-local static, so CPUID is asked once per process and its initialization is
    // thread-safe.
    static const bool yes = has_sha_instructions();
    return yes;
}

}  // namespace

struct Sha256Pair::State {
    // Fixed at construction, so a stream never moves between the lane path and the plain path.
    bool lanes = interleaving();
    Lane first, second;
    // Used where the processor cannot interleave.
    Sha256Hasher plain_first, plain_second;
};

Sha256Pair::Sha256Pair() : state_(std::make_unique<State>()) {}
Sha256Pair::~Sha256Pair() = default;
Sha256Pair::Sha256Pair(Sha256Pair&&) noexcept = default;
Sha256Pair& Sha256Pair::operator=(Sha256Pair&&) noexcept = default;

void Sha256Pair::update(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    State& s = *state_;
    if (!s.lanes) {
        s.plain_first.update(first);
        s.plain_second.update(second);
        return;
    }
#ifdef TESSAL_SHA_LANES
    first = top_up(s.first, first);
    second = top_up(s.second, second);
    // A lane whose pending block is still not full took every byte.
    const std::size_t a = s.first.buffered == 0 ? first.size() / block : 0;
    const std::size_t b = s.second.buffered == 0 ? second.size() / block : 0;
    // With empty lanes, 300 and 200 bytes give a = 4, b = 3, both = 3: three blocks of each go
    // through compress<2>, the first stream's fourth block goes alone, and tails of 44 and 8 bytes
    // are kept.
    const std::size_t both = std::min(a, b);
    if (both > 0) {
        std::uint32_t* h[2] = {s.first.h, s.second.h};
        const std::uint8_t* d[2] = {first.data(), second.data()};
        compress<2>(h, d, both);
    }
    // Blocks past the shorter stream's share go one stream at a time, starting where the
    // interleaved ones ended.
    compress_one(s.first, first.data() + both * block, a - both);
    compress_one(s.second, second.data() + both * block, b - both);
    keep_tail(s.first, first.subspan(a * block));
    keep_tail(s.second, second.subspan(b * block));
#endif
}

std::array<Sha256Bytes, 2> Sha256Pair::finish() {
    State& s = *state_;
    if (!s.lanes) return {s.plain_first.finish(), s.plain_second.finish()};
#ifdef TESSAL_SHA_LANES
    return {end_lane(s.first), end_lane(s.second)};
#else
    return {};
#endif
}

Sha256Bytes Sha256Pair::finish_first() {
    State& s = *state_;
    if (!s.lanes) return s.plain_first.finish();
#ifdef TESSAL_SHA_LANES
    return end_lane(s.first);
#else
    return {};
#endif
}

Sha256Bytes Sha256Pair::finish_second() {
    State& s = *state_;
    if (!s.lanes) return s.plain_second.finish();
#ifdef TESSAL_SHA_LANES
    return end_lane(s.second);
#else
    return {};
#endif
}

bool sha256_pair_interleaves() { return interleaving(); }

}  // namespace tessal_platform
