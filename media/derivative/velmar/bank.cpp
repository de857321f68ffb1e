// The filter bank and its aligned storage.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

#include "media/derivative/velmar.hpp"

namespace tessal_media::derivative::velmar {

namespace {
// Byte alignment of every buffer; aligned_alloc also needs the size to be a whole multiple of it.
constexpr std::size_t kAlign = 64;
}

AlignedBuf::AlignedBuf(std::size_t len) : len_(len) {
  const std::size_t count = len + 2 * kPad;
  std::size_t bytes = count * sizeof(double);
  // Rounds the size up to a multiple of kAlign, as aligned_alloc requires: 25 doubles (200 bytes)
  // become 256 bytes.
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  base_ = static_cast<double*>(std::aligned_alloc(kAlign, bytes));
  if (base_ == nullptr) throw std::bad_alloc();
  // Zeroes the whole block, including the kPad elements on each side and the rounding slack, so
  // reads past either end give 0.
  std::memset(base_, 0, bytes);
}

// The source is left with a null base and zero length, so its destructor's free does nothing.
AlignedBuf::AlignedBuf(AlignedBuf&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), len_(std::exchange(other.len_, 0)) {}

AlignedBuf& AlignedBuf::operator=(AlignedBuf&& other) noexcept {
  if (this != &other) {
    // Frees the buffer this object already holds before taking the other's; the self-move check
    // above keeps it from freeing its own incoming block.
    std::free(base_);
    base_ = std::exchange(other.base_, nullptr);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

AlignedBuf::~AlignedBuf() { std::free(base_); }

// Builds one prototype of kPhases * taps points, then deals it out into kPhases tables of taps
// coefficients each.
std::vector<AlignedBuf> make_sincs(std::size_t taps, float cutoff) {
  const std::size_t n = kPhases * taps;
  const double c = static_cast<double>(cutoff);
  const double pi = std::numbers::pi;
  const double nd = static_cast<double>(n);
  const double half = static_cast<double>(n / 2);
  std::vector<double> y(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double id = static_cast<double>(i);
    // Four-term Blackman-Harris window over the n points, squared on the next line to narrow it
    // further.
    double w = 0.35875 - 0.48829 * std::cos(2.0 * pi * id / nd) +
               0.14128 * std::cos(4.0 * pi * id / nd) - 0.01168 * std::cos(6.0 * pi * id / nd);
    w *= w;
    // Sinc argument measured from the centre sample, scaled by cutoff over 64.
    const double x = (id - half) * c / 64.0;
    // At the centre x is 0, and the sinc's limit 1 is used instead of 0/0.
    const double s = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
    y[i] = w * s;
    total += y[i];
  }
  // Dividing by total / 64 makes the prototype sum to 64, so a table that takes every 64th point
  // sums to about 1.
  const double scale = total / 64.0;
  std::vector<AlignedBuf> bank;
  bank.reserve(kPhases);
  for (std::size_t p = 0; p < kPhases; ++p) {
    AlignedBuf table(taps);
    // Table p takes every 64th point starting at 63 - p: p = 0 reads 63, 127, ...; p = 63 reads 0,
    // 64, ...
    for (std::size_t j = 0; j < taps; ++j) table[j] = y[64 * j + 63 - p] / scale;
    bank.push_back(std::move(table));
  }
  return bank;
}

std::uint64_t delay_frames(double ratio, std::size_t taps) {
  // Half the filter length scaled by ratio, truncated toward zero: ratio 1.5 with 32 taps gives
  // 24.
  return static_cast<std::uint64_t>(ratio * static_cast<double>(taps) / 2.0);
}

}  // namespace tessal_media::derivative::velmar
