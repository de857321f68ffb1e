// One output frame from the filter bank, and the block loop around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/derivative/velmar.hpp"
#include "media/derivative/velmar/kernels.hpp"

namespace tessal_media::derivative::velmar {

namespace {

const kernels::Set& set_of(Backend backend) {
  return backend == Backend::AvxSample ? kernels::avx_set() : kernels::sse_set();
}

}  // namespace

InnerSinc::InnerSinc(std::size_t taps, float cutoff, Backend backend)
    : taps_(taps), backend_(backend), bank_(make_sincs(taps, cutoff)), kernel_(taps + 1) {}

double InnerSinc::dot(const double* table, const double* history) const {
  return set_of(backend_).dot(table, history, taps_);
}

void InnerSinc::sample(double index, const double* const* histories, std::size_t channels,
                       double* out) {
  const kernels::Set& set = set_of(backend_);
  const double floor_index = std::floor(index);
  const auto i = static_cast<std::int64_t>(floor_index);
  const auto q = static_cast<std::int64_t>(std::floor((index - floor_index) * 64.0));
  const double scaled = index * 64.0;
  const double x = scaled - std::floor(scaled);

  // The four phases around the position, q - 1 to q + 2, each at its frame.
  std::int64_t phase[4];
  std::int64_t frame[4];
  for (int m = 0; m < 4; ++m) {
    phase[m] = q - 1 + m;
    frame[m] = i;
    if (phase[m] < 0) {
      phase[m] += 64;
      frame[m] = i - 1;
    } else if (phase[m] >= 64) {
      phase[m] -= 64;
      frame[m] = i + 1;
    }
  }
  const auto base = static_cast<std::int64_t>(2 * taps_);

  if (channels == 1) {
    double y[4];
    for (int m = 0; m < 4; ++m) {
      y[m] = set.dot(bank_[phase[m]].data(), histories[0] + base + frame[m], taps_);
    }
    out[0] = y[1] + x * (-y[0] / 3.0 - y[1] / 2.0 + y[2] - y[3] / 6.0) +
             x * x * ((y[0] + y[2]) / 2.0 - y[1]) +
             x * x * x * ((y[3] - y[0]) / 6.0 + (y[1] - y[2]) / 2.0);
    return;
  }

  // Several channels: one combined kernel of taps + 1 coefficients from the
  // earliest of the four frames on, then one dot product per channel.
  const std::int64_t earliest = std::min(frame[0], frame[3]);
  if (!kernel_valid_ || kernel_phase_ != q || kernel_x_ != x) {
    const double x2 = x * x;
    const double x3 = x2 * x;
    const double w[4] = {
        -x / 3.0 + x2 / 2.0 - x3 / 6.0,
        1.0 - x / 2.0 - x2 + x3 / 2.0,
        x + x2 / 2.0 - x3 / 2.0,
        x3 / 6.0 - x / 6.0,
    };
    // A table one frame later than the earliest is read one coefficient
    // early, from the zero before its start.
    const double* tables[4];
    for (int m = 0; m < 4; ++m) tables[m] = bank_[phase[m]].data() - (frame[m] - earliest);
    set.combine(kernel_.data(), tables, w, taps_);
    kernel_[taps_] = w[0] * tables[0][taps_] + w[1] * tables[1][taps_] +
                     w[2] * tables[2][taps_] + w[3] * tables[3][taps_];
    kernel_valid_ = true;
    kernel_phase_ = q;
    kernel_x_ = x;
    ++kernels_built_;
  }
  const double* k = kernel_.data();
  const double last = k[taps_];
  const std::int64_t at = base + earliest;
  std::size_t c = 0;
  for (; c + 2 <= channels; c += 2) {
    const double* a = histories[c] + at;
    const double* b = histories[c + 1] + at;
    double sums[2];
    set.dot2(k, a, b, taps_, sums);
    out[c] = sums[0] + last * a[taps_];
    out[c + 1] = sums[1] + last * b[taps_];
  }
  if (c < channels) {
    const double* a = histories[c] + at;
    out[c] = set.dot(k, a, taps_) + last * a[taps_];
  }
}

Async::Async(std::size_t taps, float cutoff, double ratio, std::size_t channels,
             Backend backend)
    : channels_(channels), taps_(taps), step_(1.0 / ratio), inner_(taps, cutoff, backend) {
  const auto delay = static_cast<double>(delay_frames(ratio, taps));
  last_index_ = -(static_cast<double>(taps / 2) - 1.0 + 1.0 / 64.0) - (delay + 1.0) / ratio;
  histories_.reserve(channels);
  history_ptrs_.reserve(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    histories_.emplace_back(2 * taps + kBlockFrames);
    history_ptrs_.push_back(histories_.back().data());
  }
  plan_next_block();
}

void Async::plan_next_block() {
  const double room = static_cast<double>(kBlockFrames) - static_cast<double>(taps_ + 1);
  const double frames = std::floor((room - last_index_) / step_);
  next_frames_ = frames > 0.0 ? static_cast<std::size_t>(frames) : 0;
}

Async::Made Async::process(std::span<const double> input, double* output,
                           std::size_t output_capacity) {
  if (input.size() != kBlockFrames * channels_ || next_frames_ > output_capacity) {
    return {0, 0};
  }
  const std::size_t keep = 2 * taps_;
  for (std::size_t c = 0; c < channels_; ++c) {
    double* h = histories_[c].data();
    std::memmove(h, h + kBlockFrames, keep * sizeof(double));
    for (std::size_t f = 0; f < kBlockFrames; ++f) h[keep + f] = input[f * channels_ + c];
  }
  const std::size_t made = next_frames_;
  for (std::size_t m = 0; m < made; ++m) {
    last_index_ += step_;
    inner_.sample(last_index_, history_ptrs_.data(), channels_, output + m * channels_);
  }
  last_index_ -= static_cast<double>(kBlockFrames);
  plan_next_block();
  return {kBlockFrames, made};
}

}  // namespace tessal_media::derivative::velmar
