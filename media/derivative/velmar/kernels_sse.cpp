// The SSE2 backend: two lanes, no fused multiply-add.
#include <emmintrin.h>

#include "media/derivative/velmar/kernels.hpp"

namespace tessal_media::derivative::velmar::kernels {
namespace {

// Adds the high lane into the low one and returns it.
double hsum(__m128d v) {
  return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v)));
}

// Two lanes per step, with a separate multiply and add for each table, since SSE2 has no fused
// multiply-add; rounding can therefore differ in the last bits from the fused backends.
void combine(double* kernel, const double* const* t, const double* w, std::size_t n) {
  const __m128d w0 = _mm_set1_pd(w[0]);
  const __m128d w1 = _mm_set1_pd(w[1]);
  const __m128d w2 = _mm_set1_pd(w[2]);
  const __m128d w3 = _mm_set1_pd(w[3]);
  const double* t0 = t[0];
  const double* t1 = t[1];
  const double* t2 = t[2];
  const double* t3 = t[3];
  for (std::size_t j = 0; j < n; j += 2) {
    __m128d v = _mm_mul_pd(w0, _mm_loadu_pd(t0 + j));
    v = _mm_add_pd(v, _mm_mul_pd(w1, _mm_loadu_pd(t1 + j)));
    v = _mm_add_pd(v, _mm_mul_pd(w2, _mm_loadu_pd(t2 + j)));
    v = _mm_add_pd(v, _mm_mul_pd(w3, _mm_loadu_pd(t3 + j)));
    _mm_storeu_pd(kernel + j, v);
  }
}

double dot(const double* a, const double* b, std::size_t n) {
  // Eight two-lane accumulators over 16 elements per step so that the adds of one step are
  // independent.
  __m128d acc[8];
  for (auto& v : acc) v = _mm_setzero_pd();
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    for (int u = 0; u < 8; ++u) {
      acc[u] = _mm_add_pd(acc[u], _mm_mul_pd(_mm_loadu_pd(a + j + 2 * u),
                                             _mm_loadu_pd(b + j + 2 * u)));
    }
  }
  // With n a multiple of 8, the 16-element steps leave 0 or 8, so this runs at most once, into the
  // first four accumulators.
  for (; j < n; j += 8) {
    for (int u = 0; u < 4; ++u) {
      acc[u] = _mm_add_pd(acc[u], _mm_mul_pd(_mm_loadu_pd(a + j + 2 * u),
                                             _mm_loadu_pd(b + j + 2 * u)));
    }
  }
  // All eight accumulators are joined pairwise before the final lane sum.
  const __m128d s = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3])),
      _mm_add_pd(_mm_add_pd(acc[4], acc[5]), _mm_add_pd(acc[6], acc[7])));
  return hsum(s);
}

void dot2(const double* k, const double* a, const double* b, std::size_t n, double* sums) {
  __m128d aa[4];
  __m128d bb[4];
  for (int u = 0; u < 4; ++u) aa[u] = bb[u] = _mm_setzero_pd();
  // Eight elements per step, in four two-lane pieces; each kernel piece is loaded once for both a
  // and b.
  for (std::size_t j = 0; j < n; j += 8) {
    for (int u = 0; u < 4; ++u) {
      const __m128d kv = _mm_loadu_pd(k + j + 2 * u);
      aa[u] = _mm_add_pd(aa[u], _mm_mul_pd(kv, _mm_loadu_pd(a + j + 2 * u)));
      bb[u] = _mm_add_pd(bb[u], _mm_mul_pd(kv, _mm_loadu_pd(b + j + 2 * u)));
    }
  }
  sums[0] = hsum(_mm_add_pd(_mm_add_pd(aa[0], aa[1]), _mm_add_pd(aa[2], aa[3])));
  sums[1] = hsum(_mm_add_pd(_mm_add_pd(bb[0], bb[1]), _mm_add_pd(bb[2], bb[3])));
}

void dot8(const double* k, const double* const* s, std::size_t n, double* sums) {
  __m128d acc[8];
  for (auto& v : acc) v = _mm_setzero_pd();
  // Two elements per step; one load of k serves all eight streams.
  for (std::size_t j = 0; j < n; j += 2) {
    const __m128d kv = _mm_loadu_pd(k + j);
    for (int u = 0; u < 8; ++u) acc[u] = _mm_add_pd(acc[u], _mm_mul_pd(kv, _mm_loadu_pd(s[u] + j)));
  }
  for (int u = 0; u < 8; ++u) sums[u] = hsum(acc[u]);
}

void combine_dot2(const double* const* t, const double* w, const double* a, const double* b,
                  std::size_t n, double* sums) {
  const __m128d w0 = _mm_set1_pd(w[0]);
  const __m128d w1 = _mm_set1_pd(w[1]);
  const __m128d w2 = _mm_set1_pd(w[2]);
  const __m128d w3 = _mm_set1_pd(w[3]);
  __m128d aa[4];
  __m128d bb[4];
  for (int u = 0; u < 4; ++u) aa[u] = bb[u] = _mm_setzero_pd();
  // Builds each two-lane piece of the kernel from the four tables and uses it at once against a
  // and b; nothing is stored.
  for (std::size_t j = 0; j < n; j += 8) {
    for (int u = 0; u < 4; ++u) {
      const std::size_t at = j + 2 * u;
      __m128d k = _mm_mul_pd(w0, _mm_loadu_pd(t[0] + at));
      k = _mm_add_pd(k, _mm_mul_pd(w1, _mm_loadu_pd(t[1] + at)));
      k = _mm_add_pd(k, _mm_mul_pd(w2, _mm_loadu_pd(t[2] + at)));
      k = _mm_add_pd(k, _mm_mul_pd(w3, _mm_loadu_pd(t[3] + at)));
      aa[u] = _mm_add_pd(aa[u], _mm_mul_pd(k, _mm_loadu_pd(a + at)));
      bb[u] = _mm_add_pd(bb[u], _mm_mul_pd(k, _mm_loadu_pd(b + at)));
    }
  }
  sums[0] = hsum(_mm_add_pd(_mm_add_pd(aa[0], aa[1]), _mm_add_pd(aa[2], aa[3])));
  sums[1] = hsum(_mm_add_pd(_mm_add_pd(bb[0], bb[1]), _mm_add_pd(bb[2], bb[3])));
}

// Two frames one after the other: the tables are read twice, which the
// wider backend avoids.
void combine_dot2x2_twice(const double* const* t, const double* w, const double* const* h,
                          std::size_t n, double* sums) {
  // The second frame's weights start at w + 4, and its two sums go to sums[2] and sums[3].
  combine_dot2(t, w, h[0], h[1], n, sums);
  combine_dot2(t, w + 4, h[2], h[3], n, sums + 2);
}

}  // namespace

// Built once on the first call; later calls return the same object.
const Set& sse_set() {
  static const Set set{combine, dot, dot2, combine_dot2, combine_dot2x2_twice, dot8};
  return set;
}

}  // namespace tessal_media::derivative::velmar::kernels
