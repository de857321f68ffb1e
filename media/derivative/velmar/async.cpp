// One output frame from the filter bank, and the block loop around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/derivative/velmar.hpp"
#include "media/derivative/velmar/kernels.hpp"

namespace tessal_media::derivative::velmar {

namespace {

const kernels::Set& set_of(Backend backend) {
  switch (backend) {
    case Backend::Avx512Sample:
      return kernels::avx512_set();
    case Backend::AvxSample:
      return kernels::avx_set();
    case Backend::SseSample:
      break;
  }
  return kernels::sse_set();
}

}  // namespace

std::size_t phase_of(double index) {
  return static_cast<std::size_t>(std::floor((index - std::floor(index)) * 64.0));
}

InnerSinc::InnerSinc(std::size_t taps, float cutoff, Backend backend)
    : taps_(taps), backend_(backend), bank_(make_sincs(taps, cutoff)), kernel_(taps + 1) {}

InnerSinc::Place InnerSinc::place_of(double index) {
  const double scaled = index * 64.0;
  return {static_cast<std::int64_t>(std::floor(index)), static_cast<std::int64_t>(phase_of(index)),
          scaled - std::floor(scaled)};
}

void InnerSinc::sample(double index, const double* const* histories, std::size_t channels,
                       double* out) {
  const Place at = place_of(index);
  if (channels == 1) {
    sample_mono(at, histories[0], out);
  } else {
    sample_many(&at, 1, histories, channels, &out);
  }
}

void InnerSinc::sample_mono(const Place& at, const double* history, double* out) {
  ++frames_made_;
  const double x = at.x;
  // The four phases around the position, q - 1 to q + 2, each at its frame:
  // a phase below 0 is the last phase of the frame before, one of 64 or more
  // the first phases of the frame after.
  double y[4];
  for (int m = 0; m < 4; ++m) {
    std::int64_t phase = at.phase - 1 + m;
    std::int64_t frame = at.frame;
    if (phase < 0) {
      phase += 64;
      frame -= 1;
    } else if (phase >= 64) {
      phase -= 64;
      frame += 1;
    }
    const double* h = history + static_cast<std::int64_t>(2 * taps_) + frame;
    y[m] = set_of(backend_).dot(bank_[phase].data(), h, taps_);
  }
  out[0] = y[1] + x * (-y[0] / 3.0 - y[1] / 2.0 + y[2] - y[3] / 6.0) +
           x * x * ((y[0] + y[2]) / 2.0 - y[1]) +
           x * x * x * ((y[3] - y[0]) / 6.0 + (y[1] - y[2]) / 2.0);
}

InnerSinc::Combination InnerSinc::combination_of(const Place& at) const {
  Combination c;
  const double x = at.x;
  const double x2 = x * x;
  const double x3 = x2 * x;
  c.weights[0] = -x / 3.0 + x2 / 2.0 - x3 / 6.0;
  c.weights[1] = 1.0 - x / 2.0 - x2 + x3 / 2.0;
  c.weights[2] = x + x2 / 2.0 - x3 / 2.0;
  c.weights[3] = x3 / 6.0 - x / 6.0;
  // Each table at its offset (0 or 1 frame) from the earliest of the four
  // frames; a table one frame later is read one coefficient early, from the
  // zero before its start, and gives the kernel's last coefficient.
  for (int m = 0; m < 4; ++m) {
    const std::int64_t phase = at.phase - 1 + m;
    const bool later = at.phase == 0 ? m > 0 : phase >= 64;
    c.tables[m] = bank_[static_cast<std::size_t>((phase + 64) % 64)].data() - (later ? 1 : 0);
  }
  c.last = 0.0;
  for (int m = 0; m < 4; ++m) c.last += c.weights[m] * c.tables[m][taps_];
  return c;
}

void InnerSinc::build_kernel(const Place& at) {
  if (kernel_valid_ && kernel_phase_ == at.phase && kernel_x_ == at.x) return;
  const Combination c = combination_of(at);
  set_of(backend_).combine(kernel_.data(), c.tables, c.weights, taps_);
  kernel_[taps_] = c.last;
  kernel_valid_ = true;
  kernel_phase_ = at.phase;
  kernel_x_ = at.x;
  ++kernels_built_;
}

void InnerSinc::sample_many(const Place* places, std::size_t frames,
                            const double* const* histories, std::size_t channels,
                            double* const* outs) {
  const kernels::Set& set = set_of(backend_);
  frames_made_ += frames;
  const Place& first = places[0];
  const bool cached = kernel_valid_ && kernel_phase_ == first.phase && kernel_x_ == first.x;
  if (frames == 1 && channels == 2 && !cached) {
    // One stereo frame: the kernel is made and used in the same pass.
    const Combination c = combination_of(first);
    const std::int64_t earliest = first.frame - (first.phase == 0 ? 1 : 0);
    const std::int64_t offset = static_cast<std::int64_t>(2 * taps_) + earliest;
    const double* a = histories[0] + offset;
    const double* b = histories[1] + offset;
    double sums[2];
    set.combine_dot2(c.tables, c.weights, a, b, taps_, sums);
    outs[0][0] = sums[0] + c.last * a[taps_];
    outs[0][1] = sums[1] + c.last * b[taps_];
    ++kernels_built_;
    return;
  }
  build_kernel(first);
  const double* k = kernel_.data();
  const double last = k[taps_];
  // Every (frame, channel) pair is one dot product with the same kernel, from
  // the earliest of the four frames on; eight at a time share each load of
  // the kernel.
  const double* streams[kMaxStreams];
  double* targets[kMaxStreams];
  std::size_t count = 0;
  const auto flush = [&] {
    double sums[kMaxStreams];
    std::size_t s = 0;
    if (count == kMaxStreams) {
      set.dot8(k, streams, taps_, sums);
      s = count;
    }
    for (; s + 2 <= count; s += 2) set.dot2(k, streams[s], streams[s + 1], taps_, sums + s);
    if (s < count) sums[s] = set.dot(k, streams[s], taps_);
    for (std::size_t t = 0; t < count; ++t) *targets[t] = sums[t] + last * streams[t][taps_];
    count = 0;
  };
  for (std::size_t f = 0; f < frames; ++f) {
    const Place& at = places[f];
    const std::int64_t earliest = at.frame - (at.phase == 0 ? 1 : 0);
    const std::int64_t offset = static_cast<std::int64_t>(2 * taps_) + earliest;
    for (std::size_t c = 0; c < channels; ++c) {
      streams[count] = histories[c] + offset;
      targets[count] = outs[f] + c;
      if (++count == kMaxStreams) flush();
    }
  }
  if (count > 0) flush();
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
  const auto most = static_cast<std::size_t>(static_cast<double>(kBlockFrames) * ratio + 10.0);
  places_.assign(most, InnerSinc::Place{});
  order_.assign(most, 0);
  plan_next_block();
}

void Async::plan_next_block() {
  const double room = static_cast<double>(kBlockFrames) - static_cast<double>(taps_ + 1);
  const double frames = std::floor((room - last_index_) / step_);
  next_frames_ = frames > 0.0 ? static_cast<std::size_t>(frames) : 0;
}

Async::Made Async::process(std::span<const double> input, double* output,
                           std::size_t output_capacity) {
  if (input.size() != kBlockFrames * channels_ || next_frames_ > output_capacity ||
      next_frames_ > places_.size()) {
    return {0, 0};
  }
  const std::size_t keep = 2 * taps_;
  for (std::size_t c = 0; c < channels_; ++c) {
    double* h = histories_[c].data();
    std::memmove(h, h + kBlockFrames, keep * sizeof(double));
    for (std::size_t f = 0; f < kBlockFrames; ++f) h[keep + f] = input[f * channels_ + c];
  }
  const std::size_t made = next_frames_;
  // Every output frame depends only on its position, so the frames may be
  // made in any order: by phase (counting-sorted), so that the phase tables
  // they read stay in cache.
  std::size_t starts[kPhases + 1] = {};
  for (std::size_t m = 0; m < made; ++m) {
    last_index_ += step_;
    places_[m] = InnerSinc::place_of(last_index_);
    ++starts[places_[m].phase + 1];
  }
  for (std::size_t p = 1; p <= kPhases; ++p) starts[p] += starts[p - 1];
  for (std::size_t m = 0; m < made; ++m) {
    order_[starts[places_[m].phase]++] = static_cast<std::uint32_t>(m);
  }
  if (channels_ == 1) {
    for (std::size_t n = 0; n < made; ++n) {
      const std::size_t m = order_[n];
      inner_.sample_mono(places_[m], history_ptrs_[0], output + m);
    }
  } else {
    // Frames that share a kernel (same phase and fraction, as with a whole
    // number of input frames per output frame) are made together.
    const std::size_t group = std::max<std::size_t>(1, InnerSinc::kMaxStreams / channels_);
    InnerSinc::Place together[InnerSinc::kMaxStreams];
    double* outs[InnerSinc::kMaxStreams];
    std::size_t n = 0;
    while (n < made) {
      std::size_t count = 0;
      const InnerSinc::Place& first = places_[order_[n]];
      while (n < made && count < group &&
             (count == 0 || first.shares_kernel(places_[order_[n]]))) {
        const std::size_t m = order_[n++];
        together[count] = places_[m];
        outs[count++] = output + m * channels_;
      }
      inner_.sample_many(together, count, history_ptrs_.data(), channels_, outs);
    }
  }
  last_index_ -= static_cast<double>(kBlockFrames);
  plan_next_block();
  return {kBlockFrames, made};
}

}  // namespace tessal_media::derivative::velmar
