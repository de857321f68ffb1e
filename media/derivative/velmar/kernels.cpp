// The converter's kernels, written once: foreach_target.h includes this file
// again for every target of the build, each pass compiling the code between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE for that instruction set.
#undef HWY_TARGET_INCLUDE
// Names this file so that foreach_target.h can include it again once per target.
#define HWY_TARGET_INCLUDE "media/derivative/velmar/kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "media/derivative/velmar/kernels.hpp"

// Code from here to HWY_AFTER_NAMESPACE is compiled with the instruction-set attributes of the
// current pass's target.
HWY_BEFORE_NAMESPACE();
namespace tessal_media::derivative::velmar::kernels {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// At most eight lanes, so that every length (a multiple of 8) is a whole
// number of vectors on every target, however wide its registers: no loop
// needs a partial vector.
using D = hn::CappedTag<double, 8>;
using V = hn::Vec<D>;

// x86 before AVX-512 has sixteen vector registers, too few to build two
// kernels and keep eight sums at once; the others have 32.
#if HWY_ARCH_X86 && HWY_TARGET > HWY_AVX3
constexpr bool kThirtyTwoRegisters = false;
#else
// Decides below whether CombineDot2x2 builds both frames' kernels in one pass or calls CombineDot2
// twice.
constexpr bool kThirtyTwoRegisters = true;
#endif

// SumOfLanes leaves the total in every lane, and GetLane reads lane 0.
HWY_INLINE double Total(D d, V v) { return hn::GetLane(hn::SumOfLanes(d, v)); }

// One vector of the combined kernel at tap j: w0 t[0][j] + w1 t[1][j] +
// w2 t[2][j] + w3 t[3][j], summed in that order.
HWY_INLINE V KernelAt(D d, const double* const* t, V w0, V w1, V w2, V w3, std::size_t j) {
  V k = hn::Mul(w0, hn::LoadU(d, t[0] + j));
  k = hn::MulAdd(w1, hn::LoadU(d, t[1] + j), k);
  k = hn::MulAdd(w2, hn::LoadU(d, t[2] + j), k);
  return hn::MulAdd(w3, hn::LoadU(d, t[3] + j), k);
}

// Stores one vector of the combined kernel per step. Lanes(d) is at most 8 and n a multiple of 8,
// so the loop ends exactly at n.
void Combine(double* kernel, const double* const* t, const double* w, std::size_t n) {
  const D d;
  const V w0 = hn::Set(d, w[0]), w1 = hn::Set(d, w[1]);
  const V w2 = hn::Set(d, w[2]), w3 = hn::Set(d, w[3]);
  for (std::size_t j = 0; j < n; j += hn::Lanes(d)) {
    hn::StoreU(KernelAt(d, t, w0, w1, w2, w3, j), d, kernel + j);
  }
}

double Dot(const double* a, const double* b, std::size_t n) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  // Four independent sums let consecutive multiply-adds overlap instead of each waiting for the
  // one before; they are joined only at the end.
  V s0 = hn::Zero(d), s1 = s0, s2 = s0, s3 = s0;
  std::size_t j = 0;
  for (; j + 4 * lanes <= n; j += 4 * lanes) {
    s0 = hn::MulAdd(hn::LoadU(d, a + j), hn::LoadU(d, b + j), s0);
    s1 = hn::MulAdd(hn::LoadU(d, a + j + lanes), hn::LoadU(d, b + j + lanes), s1);
    s2 = hn::MulAdd(hn::LoadU(d, a + j + 2 * lanes), hn::LoadU(d, b + j + 2 * lanes), s2);
    s3 = hn::MulAdd(hn::LoadU(d, a + j + 3 * lanes), hn::LoadU(d, b + j + 3 * lanes), s3);
  }
  // Takes what the four-vector steps leave, one vector at a time: with 8 lanes and n = 40, the
  // main loop covers 32 and this loop one vector of 8.
  for (; j < n; j += lanes) s0 = hn::MulAdd(hn::LoadU(d, a + j), hn::LoadU(d, b + j), s0);
  return Total(d, hn::Add(hn::Add(s0, s1), hn::Add(s2, s3)));
}

// Each kernel vector is loaded once and used against both a and b, so k is read once instead of
// once per history.
void Dot2(const double* k, const double* a, const double* b, std::size_t n, double* sums) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  V a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0;
  V b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  std::size_t j = 0;
  for (; j + 4 * lanes <= n; j += 4 * lanes) {
    const V k0 = hn::LoadU(d, k + j);
    const V k1 = hn::LoadU(d, k + j + lanes);
    const V k2 = hn::LoadU(d, k + j + 2 * lanes);
    const V k3 = hn::LoadU(d, k + j + 3 * lanes);
    a0 = hn::MulAdd(k0, hn::LoadU(d, a + j), a0);
    b0 = hn::MulAdd(k0, hn::LoadU(d, b + j), b0);
    a1 = hn::MulAdd(k1, hn::LoadU(d, a + j + lanes), a1);
    b1 = hn::MulAdd(k1, hn::LoadU(d, b + j + lanes), b1);
    a2 = hn::MulAdd(k2, hn::LoadU(d, a + j + 2 * lanes), a2);
    b2 = hn::MulAdd(k2, hn::LoadU(d, b + j + 2 * lanes), b2);
    a3 = hn::MulAdd(k3, hn::LoadU(d, a + j + 3 * lanes), a3);
    b3 = hn::MulAdd(k3, hn::LoadU(d, b + j + 3 * lanes), b3);
  }
  // Any leftover vectors go into the first pair of sums only; the others stay as the main loop
  // left them.
  for (; j < n; j += lanes) {
    const V k0 = hn::LoadU(d, k + j);
    a0 = hn::MulAdd(k0, hn::LoadU(d, a + j), a0);
    b0 = hn::MulAdd(k0, hn::LoadU(d, b + j), b0);
  }
  sums[0] = Total(d, hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)));
  sums[1] = Total(d, hn::Add(hn::Add(b0, b1), hn::Add(b2, b3)));
}

// One sum per stream and one vector per step: the eight streams already give eight independent
// chains, and each load of k serves all eight.
void Dot8(const double* k, const double* const* s, std::size_t n, double* sums) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const double *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const double *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7];
  V a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (std::size_t j = 0; j < n; j += lanes) {
    const V kv = hn::LoadU(d, k + j);
    a0 = hn::MulAdd(kv, hn::LoadU(d, s0 + j), a0);
    a1 = hn::MulAdd(kv, hn::LoadU(d, s1 + j), a1);
    a2 = hn::MulAdd(kv, hn::LoadU(d, s2 + j), a2);
    a3 = hn::MulAdd(kv, hn::LoadU(d, s3 + j), a3);
    a4 = hn::MulAdd(kv, hn::LoadU(d, s4 + j), a4);
    a5 = hn::MulAdd(kv, hn::LoadU(d, s5 + j), a5);
    a6 = hn::MulAdd(kv, hn::LoadU(d, s6 + j), a6);
    a7 = hn::MulAdd(kv, hn::LoadU(d, s7 + j), a7);
  }
  sums[0] = Total(d, a0);
  sums[1] = Total(d, a1);
  sums[2] = Total(d, a2);
  sums[3] = Total(d, a3);
  sums[4] = Total(d, a4);
  sums[5] = Total(d, a5);
  sums[6] = Total(d, a6);
  sums[7] = Total(d, a7);
}

// Builds each kernel vector with KernelAt and uses it at once against a and b, so no kernel buffer
// is written; two vectors per step give two sums per history.
void CombineDot2(const double* const* t, const double* w, const double* a, const double* b,
                 std::size_t n, double* sums) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const V w0 = hn::Set(d, w[0]), w1 = hn::Set(d, w[1]);
  const V w2 = hn::Set(d, w[2]), w3 = hn::Set(d, w[3]);
  V a0 = hn::Zero(d), a1 = a0, b0 = a0, b1 = a0;
  std::size_t j = 0;
  for (; j + 2 * lanes <= n; j += 2 * lanes) {
    const V k0 = KernelAt(d, t, w0, w1, w2, w3, j);
    const V k1 = KernelAt(d, t, w0, w1, w2, w3, j + lanes);
    a0 = hn::MulAdd(k0, hn::LoadU(d, a + j), a0);
    b0 = hn::MulAdd(k0, hn::LoadU(d, b + j), b0);
    a1 = hn::MulAdd(k1, hn::LoadU(d, a + j + lanes), a1);
    b1 = hn::MulAdd(k1, hn::LoadU(d, b + j + lanes), b1);
  }
  // With n a multiple of 8 and a step of 2 * lanes, at most one vector is left: with 8 lanes and n
  // = 24, the loop covers 16 and this covers 8.
  if (j < n) {
    const V k0 = KernelAt(d, t, w0, w1, w2, w3, j);
    a0 = hn::MulAdd(k0, hn::LoadU(d, a + j), a0);
    b0 = hn::MulAdd(k0, hn::LoadU(d, b + j), b0);
  }
  sums[0] = Total(d, hn::Add(a0, a1));
  sums[1] = Total(d, hn::Add(b0, b1));
}

void CombineDot2x2(const double* const* t, const double* w, const double* const* h,
                   std::size_t n, double* sums) {
  // With sixteen registers the frames run one after the other, the first writing sums[0..1] and
  // the second sums[2..3].
  if constexpr (!kThirtyTwoRegisters) {
    // Two frames one after the other: the tables are read twice.
    CombineDot2(t, w, h[0], h[1], n, sums);
    CombineDot2(t, w + 4, h[2], h[3], n, sums + 2);
    return;
  }
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  // u0 to u3 hold the first frame's weights and v0 to v3 the second's; both kernels are built from
  // the same table loads.
  const V u0 = hn::Set(d, w[0]), u1 = hn::Set(d, w[1]);
  const V u2 = hn::Set(d, w[2]), u3 = hn::Set(d, w[3]);
  const V v0 = hn::Set(d, w[4]), v1 = hn::Set(d, w[5]);
  const V v2 = hn::Set(d, w[6]), v3 = hn::Set(d, w[7]);
  const double *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3];
  const double *a = h[0], *b = h[1], *c = h[2], *e = h[3];
  V a0 = hn::Zero(d), a1 = a0, b0 = a0, b1 = a0;
  V c0 = a0, c1 = a0, e0 = a0, e1 = a0;
  // One vector of taps: both kernels from one load of each table, then each
  // kernel against its frame's two histories.
#define TESSAL_CHUNK(J, SA, SB, SC, SE)                   \
  do {                                                    \
    const V x0 = hn::LoadU(d, t0 + (J));                  \
    const V x1 = hn::LoadU(d, t1 + (J));                  \
    const V x2 = hn::LoadU(d, t2 + (J));                  \
    const V x3 = hn::LoadU(d, t3 + (J));                  \
    V k = hn::Mul(u0, x0);                                \
    V l = hn::Mul(v0, x0);                                \
    k = hn::MulAdd(u1, x1, k);                            \
    l = hn::MulAdd(v1, x1, l);                            \
    k = hn::MulAdd(u2, x2, k);                            \
    l = hn::MulAdd(v2, x2, l);                            \
    k = hn::MulAdd(u3, x3, k);                            \
    l = hn::MulAdd(v3, x3, l);                            \
    SA = hn::MulAdd(k, hn::LoadU(d, a + (J)), SA);        \
    SB = hn::MulAdd(k, hn::LoadU(d, b + (J)), SB);        \
    SC = hn::MulAdd(l, hn::LoadU(d, c + (J)), SC);        \
    SE = hn::MulAdd(l, hn::LoadU(d, e + (J)), SE);        \
  } while (false)
  // Same step and tail as CombineDot2: two chunks per step into separate sums, then at most one
  // chunk left over.
  std::size_t j = 0;
  for (; j + 2 * lanes <= n; j += 2 * lanes) {
    TESSAL_CHUNK(j, a0, b0, c0, e0);
    TESSAL_CHUNK(j + lanes, a1, b1, c1, e1);
  }
  if (j < n) TESSAL_CHUNK(j, a0, b0, c0, e0);
#undef TESSAL_CHUNK
  // Results in order: first frame against h[0] and h[1], then second frame against h[2] and h[3].
  sums[0] = Total(d, hn::Add(a0, a1));
  sums[1] = Total(d, hn::Add(b0, b1));
  sums[2] = Total(d, hn::Add(c0, c1));
  sums[3] = Total(d, hn::Add(e0, e1));
}

const Set* KernelSet() {
  // A constant table per target, returned by address; target records which pass compiled it.
  static constexpr Set kSet{HWY_TARGET, &Combine,      &Dot,          &Dot2,
                            &CombineDot2, &CombineDot2x2, &Dot8};
  return &kSet;
}

}  // namespace HWY_NAMESPACE
}  // namespace tessal_media::derivative::velmar::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessal_media::derivative::velmar::kernels {

// Builds the table of per-target KernelSet entry points that the dispatch macros below index.
HWY_EXPORT(KernelSet);

// The targets compiled into this build, masked by those the running processor supports.
std::int64_t runnable_targets() { return HWY_TARGETS & HWY_SUPPORTED_TARGETS; }

// Calls the KernelSet of the best target this processor supports and returns the table it points
// to.
const Set& best_set() { return *HWY_DYNAMIC_DISPATCH(KernelSet)(); }

const Set* set_for(std::int64_t target) {
  // Rejects zero and negative values, masks with more than one bit set (x & (x - 1) clears the
  // lowest set bit, so 0b0110 gives 0b0100), and targets not runnable here.
  if (target <= 0 || (target & (target - 1)) != 0 || (target & runnable_targets()) == 0) {
    return nullptr;
  }
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
  // With a single target compiled there is no dispatch table; the one static build is used, and
  // the check above has already confirmed it runs here.
  return HWY_STATIC_DISPATCH(KernelSet)();
#else
  // The entry of the dispatch table that Highway would choose if this
  // target were the only one the processor ran.
  hwy::ChosenTarget chosen;
  // Restricts the chosen-target state to this one bit, so GetIndex gives its slot in the dispatch
  // table.
  chosen.Update(target);
  return HWY_DISPATCH_TABLE(KernelSet)[chosen.GetIndex()]();
#endif
}

}  // namespace tessal_media::derivative::velmar::kernels
#endif  // HWY_ONCE
