// The AVX-512 backend: eight lanes with fused multiply-add. Only called on a
// processor that has it; the rest of the program is built without it.
#include <immintrin.h>

#include "media/derivative/velmar/kernels.hpp"

// Marks single functions to compile with AVX-512F, while the file as a whole is built without it.
#define TESSAL_AVX512 __attribute__((target("avx512f")))

namespace tessal_media::derivative::velmar::kernels {
namespace {

// Stores the lanes and adds them in a fixed tree: halves first (lane i with lane i + 4), then
// pairs, then the last two.
TESSAL_AVX512 double hsum(__m512d v) {
  alignas(64) double lanes[8];
  // The aligned store needs a 64-byte address, which alignas gives the array.
  _mm512_store_pd(lanes, v);
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
         ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// One eight-lane vector per step; with n a multiple of 8 the loop ends exactly at n.
TESSAL_AVX512 void combine(double* kernel, const double* const* t, const double* w,
                           std::size_t n) {
  const __m512d w0 = _mm512_set1_pd(w[0]);
  const __m512d w1 = _mm512_set1_pd(w[1]);
  const __m512d w2 = _mm512_set1_pd(w[2]);
  const __m512d w3 = _mm512_set1_pd(w[3]);
  const double* t0 = t[0];
  const double* t1 = t[1];
  const double* t2 = t[2];
  const double* t3 = t[3];
  for (std::size_t j = 0; j < n; j += 8) {
    __m512d v = _mm512_mul_pd(w0, _mm512_loadu_pd(t0 + j));
    v = _mm512_fmadd_pd(w1, _mm512_loadu_pd(t1 + j), v);
    v = _mm512_fmadd_pd(w2, _mm512_loadu_pd(t2 + j), v);
    v = _mm512_fmadd_pd(w3, _mm512_loadu_pd(t3 + j), v);
    _mm512_storeu_pd(kernel + j, v);
  }
}

// Four accumulators over 32 elements per step so that the fused multiply-adds can overlap.
TESSAL_AVX512 double dot(const double* a, const double* b, std::size_t n) {
  __m512d acc0 = _mm512_setzero_pd();
  __m512d acc1 = _mm512_setzero_pd();
  __m512d acc2 = _mm512_setzero_pd();
  __m512d acc3 = _mm512_setzero_pd();
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    acc0 = _mm512_fmadd_pd(_mm512_loadu_pd(a + j), _mm512_loadu_pd(b + j), acc0);
    acc1 = _mm512_fmadd_pd(_mm512_loadu_pd(a + j + 8), _mm512_loadu_pd(b + j + 8), acc1);
    acc2 = _mm512_fmadd_pd(_mm512_loadu_pd(a + j + 16), _mm512_loadu_pd(b + j + 16), acc2);
    acc3 = _mm512_fmadd_pd(_mm512_loadu_pd(a + j + 24), _mm512_loadu_pd(b + j + 24), acc3);
  }
  // Whatever the 32-element steps leave, one vector at a time into acc0: n = 40 covers 32 in the
  // main loop and one vector of 8 here.
  for (; j < n; j += 8) {
    acc0 = _mm512_fmadd_pd(_mm512_loadu_pd(a + j), _mm512_loadu_pd(b + j), acc0);
  }
  return hsum(
      _mm512_add_pd(_mm512_add_pd(acc0, acc1), _mm512_add_pd(acc2, acc3)));
}

// Same blocking as dot; each kernel vector is loaded once and used for both the a and the b sums.
TESSAL_AVX512 void dot2(const double* k, const double* a, const double* b, std::size_t n,
                        double* sums) {
  __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  __m512d b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m512d k0 = _mm512_loadu_pd(k + j);
    const __m512d k1 = _mm512_loadu_pd(k + j + 8);
    const __m512d k2 = _mm512_loadu_pd(k + j + 16);
    const __m512d k3 = _mm512_loadu_pd(k + j + 24);
    a0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(a + j), a0);
    b0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(b + j), b0);
    a1 = _mm512_fmadd_pd(k1, _mm512_loadu_pd(a + j + 8), a1);
    b1 = _mm512_fmadd_pd(k1, _mm512_loadu_pd(b + j + 8), b1);
    a2 = _mm512_fmadd_pd(k2, _mm512_loadu_pd(a + j + 16), a2);
    b2 = _mm512_fmadd_pd(k2, _mm512_loadu_pd(b + j + 16), b2);
    a3 = _mm512_fmadd_pd(k3, _mm512_loadu_pd(a + j + 24), a3);
    b3 = _mm512_fmadd_pd(k3, _mm512_loadu_pd(b + j + 24), b3);
  }
  // Leftover vectors of 8 go into the first pair of sums only.
  for (; j < n; j += 8) {
    const __m512d k0 = _mm512_loadu_pd(k + j);
    a0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(a + j), a0);
    b0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(b + j), b0);
  }
  sums[0] = hsum(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)));
  sums[1] = hsum(_mm512_add_pd(_mm512_add_pd(b0, b1), _mm512_add_pd(b2, b3)));
}

// One vector of k per step shared by all eight streams, each with its own accumulator.
TESSAL_AVX512 void dot8(const double* k, const double* const* s, std::size_t n,
                        double* sums) {
  const double *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const double *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7];
  __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (std::size_t j = 0; j < n; j += 8) {
    const __m512d kv = _mm512_loadu_pd(k + j);
    a0 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s0 + j), a0);
    a1 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s1 + j), a1);
    a2 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s2 + j), a2);
    a3 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s3 + j), a3);
    a4 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s4 + j), a4);
    a5 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s5 + j), a5);
    a6 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s6 + j), a6);
    a7 = _mm512_fmadd_pd(kv, _mm512_loadu_pd(s7 + j), a7);
  }
  sums[0] = hsum(a0);
  sums[1] = hsum(a1);
  sums[2] = hsum(a2);
  sums[3] = hsum(a3);
  sums[4] = hsum(a4);
  sums[5] = hsum(a5);
  sums[6] = hsum(a6);
  sums[7] = hsum(a7);
}

// Builds the kernel in registers and uses it at once against a and b, never storing it; two kernel
// vectors per 16-tap step.
TESSAL_AVX512 void combine_dot2(const double* const* t, const double* w, const double* a,
                                const double* b, std::size_t n, double* sums) {
  const __m512d w0 = _mm512_set1_pd(w[0]);
  const __m512d w1 = _mm512_set1_pd(w[1]);
  const __m512d w2 = _mm512_set1_pd(w[2]);
  const __m512d w3 = _mm512_set1_pd(w[3]);
  const double* t0 = t[0];
  const double* t1 = t[1];
  const double* t2 = t[2];
  const double* t3 = t[3];
  __m512d a0 = _mm512_setzero_pd(), a1 = a0, b0 = a0, b1 = a0;
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m512d k0 = _mm512_mul_pd(w0, _mm512_loadu_pd(t0 + j));
    __m512d k1 = _mm512_mul_pd(w0, _mm512_loadu_pd(t0 + j + 8));
    k0 = _mm512_fmadd_pd(w1, _mm512_loadu_pd(t1 + j), k0);
    k1 = _mm512_fmadd_pd(w1, _mm512_loadu_pd(t1 + j + 8), k1);
    k0 = _mm512_fmadd_pd(w2, _mm512_loadu_pd(t2 + j), k0);
    k1 = _mm512_fmadd_pd(w2, _mm512_loadu_pd(t2 + j + 8), k1);
    k0 = _mm512_fmadd_pd(w3, _mm512_loadu_pd(t3 + j), k0);
    k1 = _mm512_fmadd_pd(w3, _mm512_loadu_pd(t3 + j + 8), k1);
    a0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(a + j), a0);
    b0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(b + j), b0);
    a1 = _mm512_fmadd_pd(k1, _mm512_loadu_pd(a + j + 8), a1);
    b1 = _mm512_fmadd_pd(k1, _mm512_loadu_pd(b + j + 8), b1);
  }
  // With n a multiple of 8 and a 16-tap step, at most one vector of 8 is left: n = 24 runs one
  // step and then this block at j = 16.
  if (j < n) {
    __m512d k0 = _mm512_mul_pd(w0, _mm512_loadu_pd(t0 + j));
    k0 = _mm512_fmadd_pd(w1, _mm512_loadu_pd(t1 + j), k0);
    k0 = _mm512_fmadd_pd(w2, _mm512_loadu_pd(t2 + j), k0);
    k0 = _mm512_fmadd_pd(w3, _mm512_loadu_pd(t3 + j), k0);
    a0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(a + j), a0);
    b0 = _mm512_fmadd_pd(k0, _mm512_loadu_pd(b + j), b0);
  }
  sums[0] = hsum(_mm512_add_pd(a0, a1));
  sums[1] = hsum(_mm512_add_pd(b0, b1));
}

// Both frames' kernels come from the same four table loads, so the tables are read once. Eight
// weight, eight sum, four table and two kernel vectors fit in the 32 AVX-512 registers.
TESSAL_AVX512 void combine_dot2x2(const double* const* t, const double* w,
                                  const double* const* h, std::size_t n, double* sums) {
  const __m512d u0 = _mm512_set1_pd(w[0]), u1 = _mm512_set1_pd(w[1]);
  const __m512d u2 = _mm512_set1_pd(w[2]), u3 = _mm512_set1_pd(w[3]);
  const __m512d v0 = _mm512_set1_pd(w[4]), v1 = _mm512_set1_pd(w[5]);
  const __m512d v2 = _mm512_set1_pd(w[6]), v3 = _mm512_set1_pd(w[7]);
  const double *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3];
  const double *a = h[0], *b = h[1], *c = h[2], *d = h[3];
  __m512d a0 = _mm512_setzero_pd(), a1 = a0, b0 = a0, b1 = a0;
  __m512d c0 = a0, c1 = a0, d0 = a0, d1 = a0;
  // One chunk of eight taps: both kernels from one load of each table, then
  // each kernel against its frame's two histories.
#define TESSAL_CHUNK(J, SA, SB, SC, SD)                     \
  do {                                                      \
    const __m512d x0 = _mm512_loadu_pd(t0 + (J));           \
    const __m512d x1 = _mm512_loadu_pd(t1 + (J));           \
    const __m512d x2 = _mm512_loadu_pd(t2 + (J));           \
    const __m512d x3 = _mm512_loadu_pd(t3 + (J));           \
    __m512d k = _mm512_mul_pd(u0, x0);                      \
    __m512d l = _mm512_mul_pd(v0, x0);                      \
    k = _mm512_fmadd_pd(u1, x1, k);                         \
    l = _mm512_fmadd_pd(v1, x1, l);                         \
    k = _mm512_fmadd_pd(u2, x2, k);                         \
    l = _mm512_fmadd_pd(v2, x2, l);                         \
    k = _mm512_fmadd_pd(u3, x3, k);                         \
    l = _mm512_fmadd_pd(v3, x3, l);                         \
    SA = _mm512_fmadd_pd(k, _mm512_loadu_pd(a + (J)), SA);  \
    SB = _mm512_fmadd_pd(k, _mm512_loadu_pd(b + (J)), SB);  \
    SC = _mm512_fmadd_pd(l, _mm512_loadu_pd(c + (J)), SC);  \
    SD = _mm512_fmadd_pd(l, _mm512_loadu_pd(d + (J)), SD);  \
  } while (false)
  std::size_t j = 0;
  // Two chunks per step write separate sums (the 0 and the 1 sets), so neither waits on the other;
  // they are joined at the end.
  for (; j + 16 <= n; j += 16) {
    TESSAL_CHUNK(j, a0, b0, c0, d0);
    TESSAL_CHUNK(j + 8, a1, b1, c1, d1);
  }
  // At most one chunk of 8 is left, since n is a multiple of 8.
  if (j < n) TESSAL_CHUNK(j, a0, b0, c0, d0);
#undef TESSAL_CHUNK
  // Results in order: first frame against h[0] and h[1], then second frame against h[2] and h[3].
  sums[0] = hsum(_mm512_add_pd(a0, a1));
  sums[1] = hsum(_mm512_add_pd(b0, b1));
  sums[2] = hsum(_mm512_add_pd(c0, c1));
  sums[3] = hsum(_mm512_add_pd(d0, d1));
}

}  // namespace

// Built once on the first call; later calls return the same object.
const Set& avx512_set() {
  static const Set set{combine, dot, dot2, combine_dot2, combine_dot2x2, dot8};
  return set;
}

}  // namespace tessal_media::derivative::velmar::kernels
