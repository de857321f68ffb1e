#pragma once
// The converter's vector kernels, written once and built by Highway for every
// instruction set of the build's architecture (SSSE3, SSE4, AVX2, AVX-512 on
// x86; NEON and SVE on arm64; a one-lane fallback everywhere). Lengths are
// multiples of 8; pointers need no particular alignment.

#include <cstddef>
#include <cstdint>

namespace tessal_media::derivative::velmar::kernels {

struct Set {
  // The Highway target (its bit in the target mask) these kernels are built for.
  std::int64_t target;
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

// The targets that were built and that this processor runs, as a mask.
std::int64_t runnable_targets();

// The kernels of the best target this processor runs.
const Set& best_set();

// The kernels of one target (a single bit of the mask), or nullptr when that
// target was not built or this processor does not run it.
const Set* set_for(std::int64_t target);

}  // namespace tessal_media::derivative::velmar::kernels
