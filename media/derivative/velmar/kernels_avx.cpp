// The AVX backend: four lanes with fused multiply-add. Only called on a
// processor that has both; the rest of the program is built without them.
#include <immintrin.h>

#include "media/derivative/velmar/kernels.hpp"

// Marks single functions to compile with AVX and FMA, while the file as a whole is built without
// them.
#define TESSAL_AVX __attribute__((target("avx,fma")))

namespace tessal_media::derivative::velmar::kernels {
namespace {

// Adds the upper 128-bit half to the lower, then the two lanes that remain: the result is (v0 +
// v2) + (v1 + v3).
TESSAL_AVX double hsum(__m256d v) {
  const __m128d lo = _mm256_castpd256_pd128(v);
  const __m128d hi = _mm256_extractf128_pd(v, 1);
  const __m128d s = _mm_add_pd(lo, hi);
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// Eight taps per step as two four-lane vectors, so n must be a multiple of 8; each vector sums w0
// t0 first and then fuses w1, w2 and w3 in turn.
TESSAL_AVX void combine(double* kernel, const double* const* t, const double* w,
                        std::size_t n) {
  const __m256d w0 = _mm256_set1_pd(w[0]);
  const __m256d w1 = _mm256_set1_pd(w[1]);
  const __m256d w2 = _mm256_set1_pd(w[2]);
  const __m256d w3 = _mm256_set1_pd(w[3]);
  const double* t0 = t[0];
  const double* t1 = t[1];
  const double* t2 = t[2];
  const double* t3 = t[3];
  for (std::size_t j = 0; j < n; j += 8) {
    __m256d v = _mm256_mul_pd(w0, _mm256_loadu_pd(t0 + j));
    __m256d u = _mm256_mul_pd(w0, _mm256_loadu_pd(t0 + j + 4));
    v = _mm256_fmadd_pd(w1, _mm256_loadu_pd(t1 + j), v);
    u = _mm256_fmadd_pd(w1, _mm256_loadu_pd(t1 + j + 4), u);
    v = _mm256_fmadd_pd(w2, _mm256_loadu_pd(t2 + j), v);
    u = _mm256_fmadd_pd(w2, _mm256_loadu_pd(t2 + j + 4), u);
    v = _mm256_fmadd_pd(w3, _mm256_loadu_pd(t3 + j), v);
    u = _mm256_fmadd_pd(w3, _mm256_loadu_pd(t3 + j + 4), u);
    _mm256_storeu_pd(kernel + j, v);
    _mm256_storeu_pd(kernel + j + 4, u);
  }
}

// Four accumulators over 16 elements per step, so the multiply-adds of one step do not wait on one
// another.
TESSAL_AVX double dot(const double* a, const double* b, std::size_t n) {
  __m256d acc0 = _mm256_setzero_pd();
  __m256d acc1 = _mm256_setzero_pd();
  __m256d acc2 = _mm256_setzero_pd();
  __m256d acc3 = _mm256_setzero_pd();
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    acc0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j), _mm256_loadu_pd(b + j), acc0);
    acc1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 4), _mm256_loadu_pd(b + j + 4), acc1);
    acc2 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 8), _mm256_loadu_pd(b + j + 8), acc2);
    acc3 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 12), _mm256_loadu_pd(b + j + 12), acc3);
  }
  // With n a multiple of 8, the 16-element steps leave either nothing or exactly 8, which two
  // vectors cover: n = 24 leaves 8 at j = 16.
  if (j < n) {
    acc0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j), _mm256_loadu_pd(b + j), acc0);
    acc1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 4), _mm256_loadu_pd(b + j + 4), acc1);
  }
  // The accumulators are joined pairwise, then summed across lanes.
  return hsum(_mm256_add_pd(_mm256_add_pd(acc0, acc1), _mm256_add_pd(acc2, acc3)));
}

// Same blocking as dot; each kernel vector is loaded once and multiplied into both the a and the b
// sums.
TESSAL_AVX void dot2(const double* k, const double* a, const double* b, std::size_t n,
                     double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  __m256d b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256d k0 = _mm256_loadu_pd(k + j);
    const __m256d k1 = _mm256_loadu_pd(k + j + 4);
    const __m256d k2 = _mm256_loadu_pd(k + j + 8);
    const __m256d k3 = _mm256_loadu_pd(k + j + 12);
    a0 = _mm256_fmadd_pd(k0, _mm256_loadu_pd(a + j), a0);
    b0 = _mm256_fmadd_pd(k0, _mm256_loadu_pd(b + j), b0);
    a1 = _mm256_fmadd_pd(k1, _mm256_loadu_pd(a + j + 4), a1);
    b1 = _mm256_fmadd_pd(k1, _mm256_loadu_pd(b + j + 4), b1);
    a2 = _mm256_fmadd_pd(k2, _mm256_loadu_pd(a + j + 8), a2);
    b2 = _mm256_fmadd_pd(k2, _mm256_loadu_pd(b + j + 8), b2);
    a3 = _mm256_fmadd_pd(k3, _mm256_loadu_pd(a + j + 12), a3);
    b3 = _mm256_fmadd_pd(k3, _mm256_loadu_pd(b + j + 12), b3);
  }
  // The 8 elements that may be left after the 16-element steps, as two vectors into the first two
  // pairs of sums.
  if (j < n) {
    const __m256d k0 = _mm256_loadu_pd(k + j);
    const __m256d k1 = _mm256_loadu_pd(k + j + 4);
    a0 = _mm256_fmadd_pd(k0, _mm256_loadu_pd(a + j), a0);
    b0 = _mm256_fmadd_pd(k0, _mm256_loadu_pd(b + j), b0);
    a1 = _mm256_fmadd_pd(k1, _mm256_loadu_pd(a + j + 4), a1);
    b1 = _mm256_fmadd_pd(k1, _mm256_loadu_pd(b + j + 4), b1);
  }
  sums[0] = hsum(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)));
  sums[1] = hsum(_mm256_add_pd(_mm256_add_pd(b0, b1), _mm256_add_pd(b2, b3)));
}

// One four-lane vector of k per step shared by eight streams, each with its own accumulator.
TESSAL_AVX void dot8(const double* k, const double* const* s, std::size_t n, double* sums) {
  const double *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const double *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7];
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (std::size_t j = 0; j < n; j += 4) {
    const __m256d kv = _mm256_loadu_pd(k + j);
    a0 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s0 + j), a0);
    a1 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s1 + j), a1);
    a2 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s2 + j), a2);
    a3 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s3 + j), a3);
    a4 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s4 + j), a4);
    a5 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s5 + j), a5);
    a6 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s6 + j), a6);
    a7 = _mm256_fmadd_pd(kv, _mm256_loadu_pd(s7 + j), a7);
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

// Builds the kernel eight taps at a time in registers and uses it at once against a and b, never
// storing it; n must be a multiple of 8.
TESSAL_AVX void combine_dot2(const double* const* t, const double* w, const double* a,
                             const double* b, std::size_t n, double* sums) {
  const __m256d w0 = _mm256_set1_pd(w[0]);
  const __m256d w1 = _mm256_set1_pd(w[1]);
  const __m256d w2 = _mm256_set1_pd(w[2]);
  const __m256d w3 = _mm256_set1_pd(w[3]);
  const double* t0 = t[0];
  const double* t1 = t[1];
  const double* t2 = t[2];
  const double* t3 = t[3];
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, b0 = a0, b1 = a0;
  for (std::size_t j = 0; j < n; j += 8) {
    // Two kernel vectors, for taps j to j + 3 and j + 4 to j + 7, are built side by side so their
    // chains interleave.
    __m256d k0 = _mm256_mul_pd(w0, _mm256_loadu_pd(t0 + j));
    __m256d k1 = _mm256_mul_pd(w0, _mm256_loadu_pd(t0 + j + 4));
    k0 = _mm256_fmadd_pd(w1, _mm256_loadu_pd(t1 + j), k0);
    k1 = _mm256_fmadd_pd(w1, _mm256_loadu_pd(t1 + j + 4), k1);
    k0 = _mm256_fmadd_pd(w2, _mm256_loadu_pd(t2 + j), k0);
    k1 = _mm256_fmadd_pd(w2, _mm256_loadu_pd(t2 + j + 4), k1);
    k0 = _mm256_fmadd_pd(w3, _mm256_loadu_pd(t3 + j), k0);
    k1 = _mm256_fmadd_pd(w3, _mm256_loadu_pd(t3 + j + 4), k1);
    a0 = _mm256_fmadd_pd(k0, _mm256_loadu_pd(a + j), a0);
    b0 = _mm256_fmadd_pd(k0, _mm256_loadu_pd(b + j), b0);
    a1 = _mm256_fmadd_pd(k1, _mm256_loadu_pd(a + j + 4), a1);
    b1 = _mm256_fmadd_pd(k1, _mm256_loadu_pd(b + j + 4), b1);
  }
  sums[0] = hsum(_mm256_add_pd(a0, a1));
  sums[1] = hsum(_mm256_add_pd(b0, b1));
}

// Two frames one after the other: the tables are read twice, which the
// wider backend avoids.
TESSAL_AVX void combine_dot2x2_twice(const double* const* t, const double* w, const double* const* h,
                          std::size_t n, double* sums) {
  // The second frame's weights start at w + 4, and its two sums go to sums[2] and sums[3].
  combine_dot2(t, w, h[0], h[1], n, sums);
  combine_dot2(t, w + 4, h[2], h[3], n, sums + 2);
}

}  // namespace

// Built once on the first call; later calls return the same object.
const Set& avx_set() {
  static const Set set{combine, dot, dot2, combine_dot2, combine_dot2x2_twice, dot8};
  return set;
}

}  // namespace tessal_media::derivative::velmar::kernels
