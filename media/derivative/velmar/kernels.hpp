#pragma once
// Vector kernels of the converter, one set per backend. Lengths are multiples
// of 8; pointers need no particular alignment.

#include <cstddef>

namespace tessal_media::derivative::velmar::kernels {

struct Set {
  // kernel[j] = w[0] t[0][j] + w[1] t[1][j] + w[2] t[2][j] + w[3] t[3][j], j < n.
  void (*combine)(double* kernel, const double* const* tables, const double* weights,
                  std::size_t n);
  // The sum of a[j] b[j] over j < n.
  double (*dot)(const double* a, const double* b, std::size_t n);
  // The sums of k[j] a[j] and of k[j] b[j] over j < n, in one pass over k.
  void (*dot2)(const double* k, const double* a, const double* b, std::size_t n,
               double* sums);
  // dot2 with the kernel that combine would make, without storing it.
  void (*combine_dot2)(const double* const* tables, const double* weights, const double* a,
                       const double* b, std::size_t n, double* sums);
  // combine_dot2 for two frames at once over the same tables: weights[0..3]
  // and histories[0..1] for the first, weights[4..7] and histories[2..3] for
  // the second.
  void (*combine_dot2x2)(const double* const* tables, const double* weights,
                         const double* const* histories, std::size_t n, double* sums);
  // The sums of k[j] s[i][j] over j < n for eight streams s[0] to s[7].
  void (*dot8)(const double* k, const double* const* streams, std::size_t n, double* sums);
};

const Set& sse_set();
const Set& avx_set();
const Set& avx512_set();

}  // namespace tessal_media::derivative::velmar::kernels
